#pragma once
// Resident memory of a process, for the benchmarks (Linux: /proc).

#include <cstdio>
#include <cstring>
#include <map>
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

// Resident memory in KiB by what is mapped (/proc/<process>/smaps): a file's path, or "[heap]",
// "[stack]", "[anonymous]" and the like. Empty when it cannot be read.
inline std::map<std::string, long> resident_kb_by_mapping(const std::string& process) {
    std::map<std::string, long> kb_by_name;
    std::FILE* smaps = std::fopen(("/proc/" + process + "/smaps").c_str(), "r");
    if (smaps == nullptr) {
        return kb_by_name;
    }
    char line[4096];
    std::string name;
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
            kb_by_name[name] += kb;
            continue;
        }
        // A mapping's heading: "start-end perms offset dev inode [name]"; field lines start
        // with a capitalised key instead.
        unsigned long start = 0;
        unsigned long end = 0;
        int consumed = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s%n", &start, &end, &consumed) == 2 && consumed > 0) {
            const char* rest = line + consumed;
            rest += std::strspn(rest, " ");
            name.assign(rest, std::strcspn(rest, "\n"));
            if (name.empty()) {
                name = "[anonymous]";
            }
        }
    }
    std::fclose(smaps);
    return kb_by_name;
}

}  // namespace vq::bench
