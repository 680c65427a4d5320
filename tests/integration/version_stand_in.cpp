// A version's program for the launcher tests: prints "ran {version folder} {arguments}" and exits
// with the code after "--exit" (0 without); with "--good" it first reports a good start, as the
// program does once its window is shown.

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/version_layout.h"

int main(int argc, char** argv) {
    const auto executable = vq::platform::executable_path();
    std::string line = "ran " + executable.parent_path().filename().string();
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        line += " " + argument;
        if (argument == "--exit" && i + 1 < argc) {
            code = std::stoi(argv[i + 1]);
        } else if (argument == "--good") {
            const auto version = vq::platform::running_version(executable);
            if (version) {
                vq::platform::record_good_start(vq::platform::program_home(executable), *version);
            }
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return code;
}
