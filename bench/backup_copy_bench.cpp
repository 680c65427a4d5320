// How fast a backup copies a save folder, next to `cp -a` of the same tree in the same run.
//   backup_copy_bench [total MB = 500] [files = 5000] [work folder = system temp folder]
// Each copy runs twice, alternating with the other, and the faster run of each is reported, so
// that neither side profits alone from a warm page cache.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "automation/folder_copy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void generate_tree(const fs::path& root, long long total_bytes, int files) {
    std::mt19937_64 random(42);
    std::vector<char> block(1 << 20);
    for (auto& c : block) {
        c = static_cast<char>(random());
    }
    const long long per_file = total_bytes / files;
    for (int i = 0; i < files; ++i) {
        const auto folder = root / ("session_" + std::to_string(i % 50)) / ("part_" + std::to_string(i % 7));
        fs::create_directories(folder);
        std::FILE* out = std::fopen((folder / ("save_" + std::to_string(i) + ".sav")).c_str(), "wb");
        if (out == nullptr) {
            throw std::runtime_error("cannot write the test tree");
        }
        for (long long left = per_file; left > 0;) {
            const auto chunk =
                static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
            std::fwrite(block.data(), 1, chunk, out);
            left -= static_cast<long long>(chunk);
        }
        std::fclose(out);
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_backup_copy(const fs::path& source, const fs::path& target) {
    fs::remove_all(target);
    const auto start = Clock::now();
    vq::copy_folder_tree(source, target);
    return seconds_since(start);
}

double time_cp(const fs::path& source, const fs::path& target) {
    fs::remove_all(target);
    const std::string command = "cp -a '" + source.string() + "' '" + target.string() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cp -a failed");
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 500;
    const int files = argc > 2 ? std::atoi(argv[2]) : 5000;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const fs::path work = base / ("vq-backup-bench-" + std::to_string(std::random_device{}()));
    try {
        fs::create_directories(work);
        std::printf("generating %lld MB in %d files under %s\n", megabytes, files, work.c_str());
        generate_tree(work / "SaveGames", megabytes << 20, files);
        double ours = 1e300;
        double cp = 1e300;
        for (int round = 0; round < 2; ++round) {
            cp = std::min(cp, time_cp(work / "SaveGames", work / "cp_copy"));
            ours = std::min(ours, time_backup_copy(work / "SaveGames", work / "backup_copy"));
        }
        std::printf("backup copy: %.2f s (%.0f MB/s)\n", ours, static_cast<double>(megabytes) / ours);
        std::printf("cp -a:       %.2f s (%.0f MB/s)\n", cp, static_cast<double>(megabytes) / cp);
        std::printf("ratio backup / cp -a: %.2f\n", ours / cp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
