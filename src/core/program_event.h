#pragma once
// What happens in the program that others may want to know: the server's starts and ends, the
// backups and restores, an update of the program found. One typed stream carries them all; the
// history records the ones it keeps, the backup view refreshes its list on the backup ones, and
// any later reader (notifications) subscribes the same way instead of another hook. A new event
// is one line in ProgramEventKind; readers that do not know it pass it by.

#include <string>

#include "core/clock.h"
#include "core/event_stream.h"

namespace vq {

enum class ProgramEventKind {
    ServerStarted,
    ServerStopped,
    ServerCrashed,  // ended by itself with an error
    ServerRestarted,
    ServerHung,  // its API stopped answering while its process ran; a restart follows
    CrashLoop,   // ended abnormally too often: no automatic restart follows
    BackupMade,
    BackupFailed,
    BackupRestored,
    BackupRestoreFailed,
    UpdateFound,            // detail: the version found
    ServerUpdateFound,      // a newer game-server build; detail: the build
    ServerUpdateInstalled,  // the automatic update put it in place; detail: the build
    ServerUpdateFailed,     // detail: the build and why
};

struct ProgramEvent {
    ProgramEventKind kind = ProgramEventKind::ServerStarted;
    // When it happened on the program's clock; readers see it later, at the interface thread's turn.
    Clock::time_point time{};
    std::string detail{};
};

using ProgramEvents = EventStream<ProgramEvent>;

}  // namespace vq
