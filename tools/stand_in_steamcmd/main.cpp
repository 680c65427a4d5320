// Stand-in for SteamCMD, installed as the SteamCMD program in test install roots, in the demo
// install root and in the demo's SteamCMD archive. It understands the two command lines the
// manager uses:
//   +login anonymous +force_install_dir DIR +app_update 1690800 -beta BRANCH [validate] +quit
//   +login anonymous +app_info_update 1 +app_info_print 1690800 +quit
//   +quit
// prints progress lines shaped like the real program's (" Update state (0x61) downloading,
// progress: 45.51 (2443298119 / 5368709120)", verifying, committing; some lines say
// "disconnect"), and on
// app_update creates DIR with the stand-in server as the platform's server executable,
// "stand_in_branch.txt" naming the branch and steamapps/appmanifest_1690800.acf with the branch's
// build. app_info_print prints the app's info in KeyValues text with every branch's build; like
// the real program it answers from its cache, appcache/appinfo.vdf beside it, while that exists
// (written at each print), so a stale cache gives the old builds. It prints every argument it got
// as "arg[<i>]: <text>".
//
// Settings come from stand_in_steamcmd.txt beside the executable, when it exists, one per line:
//   exit <code>          end with this code (default 0); a non-zero code installs nothing
//   server <file>        the program installed as the server (default: vq_stand_in_server beside
//                        this executable)
//   executable <name>    the server executable's name (default: this platform's)
//   pause <ms>           pause between progress lines (default 150)
//   hang <ms>            after loading, say nothing for this long before the commands, as a
//                        SteamCMD stuck on a dead connection does
//   trickle <ms>         app_update prints a progress line every <ms> for ever, as a download
//                        that never ends does
//   build <branch> <id>  the newest build of a branch (defaults: public 16800000, experimental
//                        16812345); a branch can be left out with "build <branch> -"
//   installs <id>        app_update succeeds but installs this build whatever the branch's is (a
//                        download that went wrong unnoticed)

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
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
    std::chrono::milliseconds hang{0};
    std::optional<std::chrono::milliseconds> trickle;
    std::map<std::string, std::string> builds{{"experimental", "16812345"}, {"public", "16800000"}};
    std::optional<std::string> installed_build;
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
        } else if (key == "hang") {
            settings.hang = std::chrono::milliseconds(std::stoll(value));
        } else if (key == "trickle") {
            settings.trickle = std::chrono::milliseconds(std::stoll(value));
        } else if (key == "installs") {
            settings.installed_build = value;
        } else if (key == "build") {
            const auto space = value.find(' ');
            const std::string branch = value.substr(0, space);
            const std::string build = space == std::string::npos ? "-" : value.substr(space + 1);
            if (build == "-") {
                settings.builds.erase(branch);
            } else {
                settings.builds[branch] = build;
            }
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
    // Shaped like SteamCMD's own manifest, CR LF as on Windows.
    const auto build = settings.builds.find(branch);
    const std::string build_id =
        settings.installed_build.value_or(build == settings.builds.end() ? "0" : build->second);
    fs::create_directories(dir / "steamapps");
    std::ofstream manifest(dir / "steamapps" / "appmanifest_1690800.acf", std::ios::binary);
    manifest << "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"1690800\"\r\n\t\"name\"\t\t\"Stand-in "
                "\\\"Dedicated\\\" Server\"\r\n"
             << "\t\"buildid\"\t\t\"" << build_id << "\"\r\n"
             << "\t\"InstalledDepots\"\r\n\t{\r\n\t\t\"1690802\"\r\n\t\t{"
                "\r\n\t\t\t\"manifest\"\t\t\"123\"\r\n\t\t}\r\n\t}\r\n"
             << "\t\"UserConfig\"\r\n\t{\r\n\t\t\"BetaKey\"\t\t\"" << branch << "\"\r\n\t}\r\n}\r\n";
}

// With "trickle": a download that never ends.
void trickle_for_ever(const Settings& settings) {
    if (!settings.trickle) {
        return;
    }
    const Console trickling(*settings.trickle);
    for (long long bytes = 0;; bytes += 4096) {
        trickling.say(" Update state (0x61) downloading, progress: 0.01 (" + std::to_string(bytes) +
                      " / 8589934592)");
    }
}

// The app's info as app_info_print shows it: from the cache when there is one, else from the
// settings, which then go into the cache.
void print_app_info(const Settings& settings, const fs::path& own_dir, const Console& console) {
    const fs::path cache = own_dir / "appcache" / "appinfo.vdf";
    std::map<std::string, std::string> builds = settings.builds;
    if (fs::exists(cache)) {
        builds.clear();
        std::ifstream in(cache);
        std::string branch;
        std::string build;
        while (in >> branch >> build) {
            builds[branch] = build;
        }
    } else {
        fs::create_directories(cache.parent_path());
        std::ofstream out(cache);
        for (const auto& [branch, build] : builds) {
            out << branch << " " << build << "\n";
        }
    }
    console.say("AppID : 1690800, change number : 27182818/0, last change : Mon Dec 14 10:00:00 2026");
    console.say("\"1690800\"");
    console.say("{");
    console.say(
        "\t\"common\"\n\t{\n\t\t\"name\"\t\t\"Stand-in \\\"Dedicated\\\" "
        "Server\"\n\t\t\"type\"\t\t\"Tool\"\n\t}");
    console.say(
        "\t\"depots\"\n\t{\n\t\t\"1690802\"\n\t\t{\n\t\t\t\"config\"\n\t\t\t{"
        "\n\t\t\t\t\"oslist\"\t\t\"windows\"\n\t\t\t}\n\t\t}");
    console.say("\t\t\"branches\"\n\t\t{");
    for (const auto& [branch, build] : builds) {
        console.say("\t\t\t\"" + branch + "\"\n\t\t\t{\n\t\t\t\t\"buildid\"\t\t\"" + build +
                    "\"\n\t\t\t\t\"timeupdated\"\t\t\"1765700000\"\n\t\t\t}");
    }
    console.say("\t\t}\n\t}\n}");
}

int run(const std::vector<std::string>& arguments, const Settings& settings, const fs::path& own_dir) {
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
    std::this_thread::sleep_for(settings.hang);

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
            const bool validate = i + 1 < arguments.size() && arguments[i + 1] == "validate";
            if (validate) {
                ++i;
            }
            if (!install_dir) {
                console.say("ERROR! Failed to install app '" + app + "' (Missing configuration)");
                failed = true;
                continue;
            }
            console.say("Installing branch " + branch);
            trickle_for_ever(settings);
            if (validate) {
                console.say(
                    " Update state (0x5) verifying install, progress: 50.00 (2684354560 / 5368709120)");
            }
            for (const char* progress :
                 {"10.02 (537944653 / 5368709120)", "45.51 (2443298119 / 5368709120)",
                  "80.00 (4294967296 / 5368709120)", "100.00 (5368709120 / 5368709120)"}) {
                console.say(std::string(" Update state (0x61) downloading, progress: ") + progress);
            }
            console.say(" Update state (0x81) verifying update, progress: 62.50 (3355443200 / 5368709120)");
            console.say(" Update state (0x101) committing, progress: 25.00 (1342177280 / 5368709120)");
            console.say("CM connection disconnected, reconnecting...OK");
            if (settings.exit_code != 0) {
                console.say("Error! App '" + app + "' state is 0x202 after update job.");
                continue;
            }
            install_server(settings, *install_dir, branch);
            console.say("Success! App '" + app + "' fully installed.");
        } else if (command == "+app_info_update") {
            next();
            console.say("Requesting app info update...OK");
        } else if (command == "+app_info_print") {
            const std::string app = next();
            if (settings.exit_code != 0) {
                console.say("No app info for AppID " + app + " found, requesting...");
                continue;
            }
            print_app_info(settings, own_dir, console);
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
        return run(arguments, read_settings(own_dir), own_dir);
    } catch (const std::exception& e) {
        std::fprintf(stdout, "stand-in steamcmd failed: %s\n", e.what());
        return 9;
    }
}
