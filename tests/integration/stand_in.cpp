#include "stand_in.h"

#include <atomic>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "support/os_support.h"
#include "support/test_support.h"

namespace vq::test {

std::string unique_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

void install_stand_in(const std::filesystem::path& file, const std::string& script) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(VQ_STAND_IN_SERVER, file, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    write_stand_in_script(file, script);
}

void write_stand_in_script(const std::filesystem::path& file, const std::string& script) {
    write_bytes(file.parent_path() / "stand_in_script.txt", script);
}

}  // namespace vq::test
