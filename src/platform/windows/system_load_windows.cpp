// Machine load from the Win32 counters: GetSystemTimes for the CPU, GlobalMemoryStatusEx for memory.

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/system_load.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

struct CpuTimes {
    unsigned long long idle = 0;
    unsigned long long total = 0;  // kernel time includes idle time
};

unsigned long long ticks(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

CpuTimes read_cpu_times() {
    FILETIME idle{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) {
        throw std::runtime_error("GetSystemTimes: " + windows::error_text(GetLastError()));
    }
    return CpuTimes{ticks(idle), ticks(kernel) + ticks(user)};
}

}  // namespace

double cpu_percent(std::chrono::milliseconds interval) {
    const CpuTimes before = read_cpu_times();
    std::this_thread::sleep_for(interval);
    const CpuTimes after = read_cpu_times();
    if (after.total <= before.total) {
        return 0.0;
    }
    const double total = static_cast<double>(after.total - before.total);
    const double idle = static_cast<double>(after.idle - before.idle);
    return std::clamp((total - idle) / total * 100.0, 0.0, 100.0);
}

double memory_percent() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        throw std::runtime_error("GlobalMemoryStatusEx: " + windows::error_text(GetLastError()));
    }
    if (status.ullTotalPhys == 0) {
        throw std::runtime_error("GlobalMemoryStatusEx: no physical memory reported");
    }
    const double used = static_cast<double>(status.ullTotalPhys - status.ullAvailPhys);
    return std::clamp(used / static_cast<double>(status.ullTotalPhys) * 100.0, 0.0, 100.0);
}

}  // namespace vq::platform
