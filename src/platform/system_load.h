#pragma once
// Load of the whole machine, for the dashboard.

#include <chrono>

namespace vq::platform {

// Busy share of all CPUs, 0–100, measured over `interval` (blocks for that long).
// Linux: /proc/stat; Windows: GetSystemTimes. Throws std::runtime_error when unavailable.
double cpu_percent(std::chrono::milliseconds interval);

// Share of physical memory in use, 0–100. Linux: /proc/meminfo (MemTotal − MemAvailable);
// Windows: GlobalMemoryStatusEx. Throws std::runtime_error when unavailable.
double memory_percent();

}  // namespace vq::platform
