#pragma once
// Running another program in this one's place, as a launcher does: the same arguments and
// standard streams, and its exit code as this process's.

#include <filesystem>

namespace vq::platform {

// Runs `program` with this process's own arguments (all but the first) and returns its exit code
// (Windows), or replaces this process with it (POSIX: returns only on failure). Throws
// std::runtime_error with the system's reason when it cannot be started.
int run_in_place_of_this_program(const std::filesystem::path& program, int argc, char** argv);

}  // namespace vq::platform
