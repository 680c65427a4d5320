// Stand-in for SteamCMD, installed as the SteamCMD program in test install roots, in the demo
// install root and in the demo's SteamCMD archive. It understands the two command lines the
// manager uses:
//   +login anonymous +force_install_dir DIR +app_update 1690800 -beta BRANCH +quit
//   +quit
// prints progress lines shaped like the real program's (some of them say "disconnect"), and on
// app_update creates DIR with the stand-in server as the platform's server executable, plus
// "stand_in_branch.txt" naming the branch. It prints every argument it got as "arg[<i>]: <text>".
//
// Settings come from stand_in_steamcmd.txt beside the executable, when it exists, one per line:
//   exit <code>          end with this code (default 0); a non-zero code installs nothing
//   server <file>        the program installed as the server (default: vq_stand_in_server beside
//                        this executable)
//   executable <name>    the server executable's name (default: this platform's)
//   pause <ms>           pause between progress lines (default 150)

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/game_server_names.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    int exit_code = 0;
    fs::path server;
    std::string executable;
    std::chrono::milliseconds pause{150};
};

Settings read_settings(const fs::path& own_dir) {
    Settings settings;
    settings.server = own_dir / "vq_stand_in_server";
    settings.executable = vq::platform::game_server_names().executable;
    std::ifstream in(own_dir / "stand_in_steamcmd.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "exit") {
            settings.exit_code = std::stoi(value);
        } else if (key == "server") {
            settings.server = vq::platform::path_from_utf8(value);
        } else if (key == "executable") {
            settings.executable = value;
        } else if (key == "pause") {
            settings.pause = std::chrono::milliseconds(std::stoi(value));
        }
    }
    return settings;
}

class Console {
public:
    explicit Console(std::chrono::milliseconds pause) : pause_(pause) {}
    void say(std::string_view text) const {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(pause_);
    }

private:
    std::chrono::milliseconds pause_;
};

void install_server(const Settings& settings, const fs::path& dir, const std::string& branch) {
    fs::create_directories(dir);
    const fs::path executable = dir / vq::platform::path_from_utf8(settings.executable);
    const fs::path fresh = executable.string() + ".new";
    // Copy, then rename over the old file: a running server may still be using it.
    fs::copy_file(settings.server, fresh, fs::copy_options::overwrite_existing);
    fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::rename(fresh, executable);
    std::ofstream(dir / "stand_in_branch.txt") << branch << "\n";
}

int run(const std::vector<std::string>& arguments, const Settings& settings) {
    const Console console(settings.pause);
    for (size_t i = 0; i < arguments.size(); ++i) {
        console.say("arg[" + std::to_string(i) + "]: " + arguments[i]);
    }
    console.say("Redirecting stderr to 'logs/stderr.txt'");
    console.say("[  0%] Checking for available updates...");
    console.say("[----] Verifying installation...");
    console.say("Steam Console Client (stand-in)");
    console.say("-- type 'quit' to exit --");
    console.say("Loading Steam API...OK");

    std::optional<fs::path> install_dir;
    bool failed = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& command = arguments[i];
        const auto next = [&]() -> std::string { return i + 1 < arguments.size() ? arguments[++i] : ""; };
        if (command == "+login") {
            const std::string user = next();
            console.say(user == "anonymous" ? "Connecting anonymously to Steam Public...OK"
                                            : "Logging in user '" + user + "' to Steam Public...OK");
            console.say("Waiting for client config...OK");
            console.say("Waiting for user info...OK");
        } else if (command == "+force_install_dir") {
            install_dir = vq::platform::path_from_utf8(next());
        } else if (command == "+app_update") {
            const std::string app = next();
            std::string branch = "public";
            if (i + 1 < arguments.size() && arguments[i + 1] == "-beta") {
                ++i;
                branch = next();
            }
            if (!install_dir) {
                console.say("ERROR! Failed to install app '" + app + "' (Missing configuration)");
                failed = true;
                continue;
            }
            for (const char* progress : {"10.02", "45.51", "80.00", "100.00"}) {
                console.say(std::string(" Update state (0x61) downloading, progress: ") + progress +
                            " (branch " + branch + ")");
            }
            console.say("CM connection disconnected, reconnecting...OK");
            if (settings.exit_code != 0) {
                console.say("Error! App '" + app + "' state is 0x202 after update job.");
                continue;
            }
            install_server(settings, *install_dir, branch);
            console.say("Success! App '" + app + "' fully installed.");
        } else if (command == "+quit") {
            console.say("Unloading Steam API...OK");
            console.say("Logged off and disconnected from Steam");
            break;
        } else {
            console.say("Unknown command \"" + command + "\"");
        }
    }
    if (failed && settings.exit_code == 0) {
        return 8;
    }
    return settings.exit_code;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        const std::vector<std::string> arguments(argv, argv + argc);
        const fs::path own_dir = vq::platform::executable_path().parent_path();
        return run(arguments, read_settings(own_dir));
    } catch (const std::exception& e) {
        std::fprintf(stdout, "stand-in steamcmd failed: %s\n", e.what());
        return 9;
    }
}
