#pragma once
// Resident memory of a process, for the benchmarks (Linux: /proc).

#include <cstdio>
#include <string>

namespace vq::bench {

// A process's resident memory in KiB (VmRSS; `process` as under /proc: "self" or a pid), -1 when
// it cannot be read.
inline long resident_kb_of(const std::string& process) {
    std::FILE* status = std::fopen(("/proc/" + process + "/status").c_str(), "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kb;
}

}  // namespace vq::bench
