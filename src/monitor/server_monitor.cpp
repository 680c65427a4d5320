#include "monitor/server_monitor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/interruptible_sleep.h"
#include "core/white_space.h"
#include "net/bounded_json.h"
#include "platform/system_load.h"

namespace vq {
namespace {

constexpr const char* QUERY_BODY = R"({"function": "QueryServerState", "data": {}})";

// numConnectedPlayers of a state; 0 when absent or null.
int player_count_of(const ServerGameState& state) {
    if (!state.is_object()) {
        throw std::runtime_error("服务器状态不是 JSON 对象: " + state.dump());
    }
    const auto it = state.find("numConnectedPlayers");
    if (it == state.end() || it->is_null()) {
        return 0;
    }
    if (!it->is_number()) {
        throw std::runtime_error("numConnectedPlayers 不是数字: " + it->dump());
    }
    const double count = it->get<double>();
    return static_cast<int>(std::clamp(std::trunc(count), 0.0, double(std::numeric_limits<int>::max())));
}

}  // namespace

std::optional<ServerGameState> state_from_answer(long status, const std::string& body) {
    if (status != 200) {
        return std::nullopt;
    }
    ServerGameState answer;
    try {
        answer = net::parse_bounded_json(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto data = answer.find("data");
    if (data == answer.end()) {
        return ServerGameState::object();
    }
    if (!data->is_object()) {
        return std::nullopt;
    }
    const auto state = data->find("serverGameState");
    if (state == data->end()) {
        return ServerGameState::object();
    }
    if (state->is_null()) {
        return std::nullopt;
    }
    return *state;
}

ServerMonitor::ServerMonitor(const Services& services, const FormVars& vars, ServerStatus& status)
    : services_(services), vars_(vars), status_(status) {}

std::optional<ServerGameState> ServerMonitor::query_server_players() const {
    try {
        std::string host = vars_.get<Setting::MonitorHost>();
        if (host.empty()) {
            host = "127.0.0.1";
        }
        const auto port = vars_.find<Setting::GamePort>();
        if (!port) {
            return std::nullopt;
        }
        net::PostOptions options;
        options.timeout = services_.timings.monitor_query_timeout;
        // The game server's certificate is one it made for itself; nothing could verify it.
        options.verify_tls = false;
        const std::string token(trim_white_space(vars_.get<Setting::ApiToken>()));
        if (!token.empty()) {
            options.headers.emplace_back("Authorization", "Bearer " + token);
        }
        const auto url = "https://" + host + ":" + std::to_string(*port) + "/api/v1";
        const auto response = http_.post_json(url, QUERY_BODY, options);
        return state_from_answer(response.status, response.body);
    } catch (...) {
        return std::nullopt;  // a server that cannot be asked counts as a stopped one
    }
}

void ServerMonitor::monitor_pass() {
    try {
        auto state = query_server_players();
        if (on_query_) {
            on_query_(state.has_value());
        }
        if (!state) {
            status_.set_server_state(ServerGameState::object());
            status_.player_count = 0;
            status_.players_known = false;
            return;
        }
        status_.set_server_state(*state);
        status_.player_count = player_count_of(*state);
        status_.players_known = true;
        status_.cpu_usage = platform::cpu_percent(services_.timings.cpu_sample_interval);
        status_.memory_usage = platform::memory_percent();
    } catch (const std::exception& error) {
        status_.players_known = false;
        services_.log.log_message(std::string("监控出错: ") + error.what());
    } catch (...) {
        status_.players_known = false;
        services_.log.log_message("监控出错: 未知错误");
    }
}

void ServerMonitor::monitor_server(std::stop_token stop) {
    while (!stop.stop_requested()) {
        monitor_pass();
        if (!sleep_unless_stopped(stop, services_.timings.monitor_pause)) {
            return;
        }
    }
}

}  // namespace vq
