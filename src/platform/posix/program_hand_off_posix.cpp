#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/program_hand_off.h"

namespace vq::platform {

int run_in_place_of_this_program(const std::filesystem::path& program, int argc, char** argv) {
    const std::string path = program.string();
    std::vector<char*> arguments{const_cast<char*>(path.c_str())};
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    ::execv(path.c_str(), arguments.data());
    throw std::runtime_error("无法启动 " + path + ": " + std::strerror(errno));
}

}  // namespace vq::platform
