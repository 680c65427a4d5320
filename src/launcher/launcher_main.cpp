// The launcher: the program folder's VelquarryServerManager. It starts the current version from
// versions/<version>/ with its own arguments and returns that program's exit code; it rolls back a
// version that keeps failing to start. It holds no Qt and is never replaced by an update.

#include <cstdio>
#include <ctime>
#include <string>

#include "launcher/launch_choice.h"
#include "platform/paths.h"
#include "platform/program_hand_off.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/utf8_windows.h"
#endif

namespace {

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void tell_user(const std::string& text) {
#ifdef _WIN32
    // A GUI program has no console to write to.
    MessageBoxW(nullptr, vq::platform::windows::widen(text).c_str(), L"Velquarry", MB_OK | MB_ICONERROR);
#else
    std::fprintf(stderr, "%s\n", text.c_str());
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path home;
    try {
        const auto launcher = vq::platform::executable_path();
        home = launcher.parent_path();
        const auto choice =
            vq::launcher::choose_version_to_start(home, launcher.filename(), local_time_text());
        return vq::platform::run_in_place_of_this_program(choice.program, argc, argv);
    } catch (const std::exception& e) {
        if (!home.empty()) {
            vq::launcher::append_launcher_log(home, local_time_text() + " " + e.what());
        }
        tell_user(std::string("无法启动 Velquarry服务器管理器: ") + e.what());
        return 1;
    }
}
