// A program that saves for as long as it lives, through the program's own code, for the tests
// that kill it at random moments. It prints "ready" once it is about to save, then:
//   save_loop config <server_config.json>   saves the settings again and again, each save with
//       another player limit and an install path whose length follows from it
//   save_loop game_ini <install root>       rewrites Game.ini below the root again and again, each
//       time with another player limit
//   save_loop install <source> <program> <program file>   installs the update files under
//       <source> into <program> once, <program file> being the program's executable (replaced
//       last), then prints "installed"
//   save_loop install_version <package> <program> <program file> <version>   unpacks the package
//       into a new version folder of <program> and switches to it, as the install worker does
//   save_loop backup <server_config.json>   backs up the saves its settings name again and again

#include "save_loop.h"

#include <cstdio>
#include <string>

#include "automation/backup_manager.h"
#include "config/config_store.h"
#include "core/activity_log.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "server/game_ini.h"
#include "support/fake_view.h"
#include "update/package_install.h"
#include "update/version_install.h"

namespace {

class DroppingDispatcher final : public vq::Dispatcher {
public:
    bool post(Task) override { return true; }
    void post_delayed(std::chrono::milliseconds, Task) override {}
};

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: save_loop config|game_ini|backup <path> | install <source> <program> <program file> |\n"
            "       install_version <package> <program> <program file> <version>\n");
        return 2;
    }
    const std::string mode = argv[1];
    vq::SystemClock clock;
    DroppingDispatcher dispatcher;
    vq::ActivityLog log(clock, dispatcher);

    if (mode == "install" && argc == 5) {
        say("ready");
        vq::install_update_files(vq::platform::path_from_utf8(argv[2]), vq::platform::path_from_utf8(argv[3]),
                                 log, {vq::platform::path_from_utf8(argv[4]), {}});
        say("installed");
        return 0;
    }
    if (mode == "install_version" && argc == 6) {
        // The install worker's steps with versions side by side, from the package's bytes.
        const auto home = vq::platform::path_from_utf8(argv[3]);
        const auto program_file = vq::platform::path_from_utf8(argv[4]);
        const std::string package = vq::platform::read_file(vq::platform::path_from_utf8(argv[2]));
        say("ready");
        const auto source =
            vq::unpack_update_package(std::string_view(package), home / "temp_update" / "ext");
        const auto plan = vq::plan_version_install(source, home, program_file, argv[5]);
        vq::place_version_folder(plan, home);
        vq::switch_to_version(plan, source, home, program_file);
        say("installed");
        return 0;
    }
    vq::ThemeEngine theme;
    if (mode == "config") {
        vq::ConfigStore config(vq::platform::path_from_utf8(argv[2]), theme, clock, log);
        config.load_config();
        long long max_players = config.read([](const vq::Json& c) { return c.value("max_players", 0LL); });
        say("ready");
        for (;;) {
            ++max_players;
            config.modify([&](vq::Json& c) {
                c["max_players"] = max_players;
                c["install_path"] = vq::test::install_path_for(max_players);
            });
            config.save_config();
        }
    }
    if (mode == "backup") {
        vq::ConfigStore config(vq::platform::path_from_utf8(argv[2]), theme, clock, log);
        config.load_config();
        vq::test::FakeView view;
        vq::BackupManager backups(vq::Services{log, dispatcher, view, clock, vq::Timings{}}, config);
        say("ready");
        for (;;) {
            backups.perform_backup();
        }
    }
    if (mode == "game_ini") {
        const auto root = vq::platform::path_from_utf8(argv[2]);
        vq::ConfigStore config(root / "server_config.json", theme, clock, log);
        config.load_config();
        config.modify([&](vq::Json& c) { c["install_path"] = vq::platform::path_to_utf8(root); });
        vq::GameIniSync game_ini(config, log, "LinuxServer");
        say("ready");
        for (long long max_players = 1;; ++max_players) {
            config.modify([&](vq::Json& c) { c["max_players"] = max_players; });
            game_ini.sync_game_ini();
        }
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
