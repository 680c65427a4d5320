#include "server/server_intents.h"

namespace vq {
namespace {

using P = ServerPhase;
constexpr auto RUN = DesiredState::Run;
constexpr auto STOPPED = DesiredState::Stopped;

Decision decide_start(ServerPhase phase, bool held) {
    if (held) {
        return {Action::Refuse, MAINTENANCE_TEXT, RUN};  // started when the last lease ends
    }
    switch (phase) {
        case P::Stopped:
        case P::HeldForMaintenance:  // the last hold has just gone
        case P::WaitingToRestart:    // the crash restart's wait is cut short
        case P::Restarting:          // in the pause: this start replaces the restart's own
            return {Action::Launch, nullptr, RUN};
        case P::Starting:
            return {Action::AlreadyThere, ALREADY_STARTING_TEXT, RUN};
        case P::Running:
            return {Action::AlreadyThere, ALREADY_RUNNING_TEXT, RUN};
        case P::Stopping:
            return {Action::Refuse, STOP_RUNNING_TEXT, std::nullopt};
    }
    return {};
}

Decision decide_stop(ServerPhase phase, Origin origin) {
    if (phase == P::Stopping) {
        if (is_person(origin)) {
            return {Action::ForceStop, nullptr, STOPPED};
        }
        return {Action::JoinStop, STOP_JOINED_TEXT, STOPPED};
    }
    // Also with nothing of ours running: the stop still ends what is left of the server.
    return {Action::BeginStop, nullptr, STOPPED};
}

Decision decide_restart(ServerPhase phase, bool held) {
    if (held) {
        return {Action::Refuse, MAINTENANCE_TEXT, std::nullopt};
    }
    if (phase == P::Stopping) {
        return {Action::Refuse, STOP_RUNNING_TEXT, std::nullopt};
    }
    return {Action::BeginRestart, nullptr, RUN};
}

Decision decide_service_restart(ServerPhase phase, bool held, DesiredState desired) {
    if (held) {
        return {Action::Refuse, RESTART_HELD_TEXT, std::nullopt};
    }
    if (phase == P::Stopping) {
        return {Action::Refuse, RESTART_STOPPING_TEXT, std::nullopt};
    }
    if (desired != RUN) {
        return {Action::Refuse, RESTART_NOT_WANTED_TEXT, std::nullopt};
    }
    if (phase != P::Running) {
        return {Action::Refuse, RESTART_NOT_RUNNING_TEXT, std::nullopt};
    }
    return {Action::BeginRestart, nullptr, std::nullopt};
}

Decision decide_lease(ServerPhase phase) {
    switch (phase) {
        case P::Starting:
        case P::Running:
        case P::Restarting:
            return {Action::StopForLease, nullptr, std::nullopt};
        case P::Stopping:
            return {Action::JoinForLease, nullptr, std::nullopt};
        case P::Stopped:
        case P::WaitingToRestart:
        case P::HeldForMaintenance:
            return {Action::HoldOnly, nullptr, std::nullopt};
    }
    return {};
}

}  // namespace

bool is_person(Origin origin) {
    return origin == Origin::Window || origin == Origin::Tray;
}

std::string_view origin_name(Origin origin) {
    switch (origin) {
        case Origin::Window:
            return "window";
        case Origin::Tray:
            return "tray";
        case Origin::Web:
            return "web";
        case Origin::Timetable:
            return "timetable";
        case Origin::AutoStart:
            return "auto start";
        case Origin::DailyRestart:
            return "daily restart";
        case Origin::HangRestart:
            return "hang restart";
        case Origin::CrashRestart:
            return "crash restart";
        case Origin::AutoUpdate:
            return "automatic update";
        case Origin::Install:
            return "install";
        case Origin::Restore:
            return "restore";
        case Origin::SelfUpdate:
            return "self-update";
        case Origin::Adoption:
            return "adoption";
        case Origin::Unattended:
            return "unattended";
    }
    return "unknown";
}

std::string_view intent_name(Intent intent) {
    switch (intent) {
        case Intent::Start:
            return "start";
        case Intent::Stop:
            return "stop";
        case Intent::Restart:
            return "restart";
        case Intent::ServiceRestart:
            return "service restart";
        case Intent::Lease:
            return "lease";
    }
    return "unknown";
}

Decision decide(ServerPhase phase, bool held, DesiredState desired, Intent intent, Origin origin) {
    switch (intent) {
        case Intent::Start:
            return decide_start(phase, held);
        case Intent::Stop:
            return decide_stop(phase, origin);
        case Intent::Restart:
            return decide_restart(phase, held);
        case Intent::ServiceRestart:
            return decide_service_restart(phase, held, desired);
        case Intent::Lease:
            return decide_lease(phase);
    }
    return {};
}

}  // namespace vq
