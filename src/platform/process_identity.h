#pragma once
// Knowing a process again: by its PID together with the moment it started (a PID is reused once
// its process has ended) and the executable it runs (so that a server of another install, under
// the same name, is never taken for ours). Ending a process with the processes it started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vq::platform {

struct ProcessIdentity {
    long pid = 0;
    // When it started, in the system's own units (Linux: clock ticks since boot; Windows: its
    // creation time as a FILETIME count): equal for one process, different for a later one that
    // got the same PID.
    std::uint64_t start_time = 0;
    // Its executable (Linux: /proc/<pid>/exe, or the script an interpreter runs; Windows:
    // QueryFullProcessImageNameW); empty when the system does not tell.
    std::filesystem::path executable;
};

// The process with this PID while it runs (not once it has ended, even before it is reaped);
// nothing when there is none or it cannot be looked at.
std::optional<ProcessIdentity> process_identity(long pid);
// Every other running process whose image name equals `image_name` (the same match as
// kill_by_image_name), with what identifies it. Empty when the process list cannot be read.
std::vector<ProcessIdentity> processes_by_image_name(std::string_view image_name);
// Ends the process with this PID and the processes it started, forcefully (Linux: its process
// group when it leads one, else the process; Windows: taskkill /T /F). Waits at most `timeout`
// for the tool. True when it was ended or had already gone; false when it could not be ended.
bool end_process_tree(long pid, std::chrono::milliseconds timeout);
// Whether `path` lies under the folder `root` (both made absolute and normal first; letter case
// ignored on Windows). A path equal to the root is not under it.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vq::platform
