#pragma once
// What happens in the program that others may want to know: the server's starts, ends and
// troubles, the backups and restores, updates of the program and of the game server, players
// coming and going. One typed stream carries them all; the history records the ones it keeps,
// the backup view refreshes its list on the backup ones, and the notifications send the ones
// the owner chose. A new event is one line in ProgramEventKind; readers that do not know it
// pass it by.

#include <string>

#include "core/clock.h"
#include "core/event_stream.h"

namespace vq {

enum class ProgramEventKind {
    ServerStarted,
    ServerStopped,
    ServerCrashed,  // ended by itself with an error
    ServerRestarted,
    BackupMade,
    BackupFailed,
    BackupRestored,
    BackupRestoreFailed,
    UpdateFound,  // detail: the version found
    // Restarted by itself after ServerCrashed (a requested restart is ServerRestarted).
    ServerRestartedAfterCrash,
    CrashLoop,              // crashed too often: no more automatic restarts
    ServerHung,             // detail: the minutes without an answer; a restart follows
    ServerUpdateFound,      // detail: the game server's new build
    ServerUpdateInstalled,  // detail: the build now installed
    ServerUpdateFailed,     // detail: what went wrong
    ProgramUpdated,         // detail: the program's version now running
    PlayerJoined,           // detail: the player's name
    PlayerLeft,             // detail: the player's name
};

struct ProgramEvent {
    ProgramEventKind kind = ProgramEventKind::ServerStarted;
    // When it happened on the program's clock; readers see it later, at the interface thread's turn.
    Clock::time_point time{};
    std::string detail{};
};

using ProgramEvents = EventStream<ProgramEvent>;

}  // namespace vq
