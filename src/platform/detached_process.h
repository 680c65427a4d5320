#pragma once
// Starting a program that lives on by itself: no pipes to us, its own session or process group,
// so that it neither waits for us nor ends with us. The self-update starts the new version so.

#include <filesystem>

namespace vq::platform {

// Starts `program` without arguments in `working_dir`, its standard streams on the null device.
// Throws std::runtime_error (with the system's reason) when it cannot be started.
void start_detached_program(const std::filesystem::path& program, const std::filesystem::path& working_dir);

}  // namespace vq::platform
