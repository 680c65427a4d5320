#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/system_load.h"

namespace vq::platform {
namespace {

struct CpuTimes {
    unsigned long long idle = 0;
    unsigned long long total = 0;
};

// The first line of /proc/stat: "cpu  user nice system idle iowait irq softirq steal guest
// guest_nice", in clock ticks since boot. Guest time is already counted in user and nice.
CpuTimes read_cpu_times() {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    if (!in || label != "cpu") {
        throw std::runtime_error("无法读取 /proc/stat");
    }
    unsigned long long field[8] = {};
    for (auto& value : field) {
        if (!(in >> value)) {
            break;  // older kernels list fewer fields; the missing ones stay 0
        }
    }
    CpuTimes times;
    times.idle = field[3] + field[4];  // idle + iowait
    for (const auto value : field) {
        times.total += value;
    }
    return times;
}

double percent(double part, double whole) {
    return std::clamp(part * 100.0 / whole, 0.0, 100.0);
}

}  // namespace

double cpu_percent(std::chrono::milliseconds interval) {
    const CpuTimes before = read_cpu_times();
    std::this_thread::sleep_for(interval);
    const CpuTimes after = read_cpu_times();
    const auto total = after.total - before.total;
    if (after.total <= before.total) {
        return 0.0;  // no tick passed (a very short interval)
    }
    const auto idle = after.idle >= before.idle ? after.idle - before.idle : 0;
    return percent(static_cast<double>(total - std::min(idle, total)), static_cast<double>(total));
}

double memory_percent() {
    std::ifstream in("/proc/meminfo");
    if (!in) {
        throw std::runtime_error("无法读取 /proc/meminfo");
    }
    long long total = -1, available = -1, free = 0, buffers = 0, cached = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long long kib = 0;
        if (!(fields >> key >> kib)) {
            continue;
        }
        if (key == "MemTotal:") {
            total = kib;
        } else if (key == "MemAvailable:") {
            available = kib;
        } else if (key == "MemFree:") {
            free = kib;
        } else if (key == "Buffers:") {
            buffers = kib;
        } else if (key == "Cached:") {
            cached = kib;
        }
    }
    if (total <= 0) {
        throw std::runtime_error("无法读取 /proc/meminfo");
    }
    if (available < 0) {
        available = free + buffers + cached;  // kernels before 3.14 do not report MemAvailable
    }
    return percent(static_cast<double>(total - available), static_cast<double>(total));
}

}  // namespace vq::platform
