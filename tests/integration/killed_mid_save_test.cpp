// Saves that are cut off: save_loop writes through the program's own code and is killed
// (SIGKILL) at a random moment, 200 times; afterwards the file is always whole, the old one or
// the new, an update install killed midway leaves a program that starts, repairs the folder and
// runs as the old version or the new, never a mix of both, and a backup killed midway is never
// listed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "automation/backup_list.h"
#include "automation/backup_manager.h"
#include "config/config_store.h"
#include "net/bounded_json.h"
#include "platform/process.h"
#include "platform/version_layout.h"
#include "save_loop.h"
#include "server/game_ini.h"
#include "support/archive_builder.h"
#include "support/fake_view.h"
#include "support/test_support.h"
#include "update/package_install.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

constexpr int KILLS = 200;

class KilledMidSaveTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    std::mt19937 random{std::random_device{}()};

    static std::unique_ptr<platform::ChildProcess> start_ready(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{VQ_SAVE_LOOP};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto process = platform::ChildProcess::start({command, {}, platform::ProcessOptions::Input::Null});
        EXPECT_EQ(process->read_line(), "ready");
        return process;
    }

    // Starts save_loop, waits until it is about to save, lets it run for a random time up to
    // `longest` and kills it.
    void run_and_kill(const std::vector<std::string>& arguments, std::chrono::microseconds longest) {
        auto process = start_ready(arguments);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long long>(0, longest.count())(random)));
        ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
        process->wait();
    }
};

TEST_F(KilledMidSaveTest, SettingsFileIsAlwaysWholeWithEveryKey) {
    const auto file = dir / "server_config.json";
    const auto keys = default_config();
    auto first = keys;
    first["max_players"] = 0;
    first["install_path"] = test::install_path_for(0);
    test::write_bytes(file, serialize_config(first));
    long long last = 0;
    int saves_seen = 0;
    for (int run = 0; run < KILLS; ++run) {
        run_and_kill({"config", file.string()}, std::chrono::milliseconds(20));
        Json saved;
        ASSERT_NO_THROW(saved = net::parse_bounded_json(test::read_bytes(file))) << "after kill " << run;
        ASSERT_TRUE(saved.is_object());
        for (const auto& [key, value] : keys.items()) {
            ASSERT_TRUE(saved.contains(key)) << key << " missing after kill " << run;
        }
        const long long max_players = saved["max_players"].get<long long>();
        ASSERT_EQ(saved["install_path"], test::install_path_for(max_players)) << "after kill " << run;
        // The old file or a newer one: never an earlier state than the last one seen.
        ASSERT_GE(max_players, last);
        saves_seen += max_players > last ? 1 : 0;
        last = max_players;
    }
    EXPECT_GT(saves_seen, 0);  // the kills did not all come before the first save
    // Each start deletes what a cut-off save left; only the last kill's may still be there.
    int unfinished = 0;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        unfinished += item.path().filename().string().starts_with("server_config.json.tmp-") ? 1 : 0;
    }
    EXPECT_LE(unfinished, 1);
}

TEST_F(KilledMidSaveTest, GameIniIsAlwaysWholeWithTheRestOfTheFileKept) {
    const auto root = dir / "install";
    const auto game_ini = game_ini_path(root, "LinuxServer");
    const std::string before = "[URL]\nPort=7777\n\n";
    const std::string after = "[/Script/OnlineSubsystemUtils.IpNetDriver]\nNetServerMaxTickRate=30\n";
    fs::create_directories(game_ini.parent_path());
    test::write_bytes(game_ini, before + std::string(GAME_SESSION_HEADER) + "\nMaxPlayers=0\n" + after);
    std::map<bool, int> outcomes;
    for (int run = 0; run < KILLS; ++run) {
        run_and_kill({"game_ini", root.string()}, std::chrono::milliseconds(10));
        const std::string text = test::read_bytes(game_ini);
        const std::string head = before + std::string(GAME_SESSION_HEADER) + "\nMaxPlayers=";
        ASSERT_EQ(text.substr(0, head.size()), head) << "after kill " << run;
        const size_t digits_end = text.find('\n', head.size());
        ASSERT_NE(digits_end, std::string::npos) << text;
        const std::string digits = text.substr(head.size(), digits_end - head.size());
        ASSERT_FALSE(digits.empty());
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << text;
        ASSERT_EQ(text.substr(digits_end + 1), after) << "after kill " << run;
        ++outcomes[digits != "0"];
    }
    EXPECT_GT(outcomes[true], 0);
}

// A program folder as a release leaves it: the program (the update harness, which starts as the
// manager does, repair first), its libraries and resources, plus files of the user's that no
// package holds. Each library names its version first, so that the harness can tell a mix.
struct Release {
    std::map<std::string, std::string> files;  // relative path → content
};

constexpr const char* PROGRAM_NAME = "update_harness";

Release release_of(const std::string& version, const char* harness, bool with_new_parts) {
    Release release;
    std::vector<std::string> names{"resources/web_server.so", "resources/icon_256.png"};
    for (int i = 0; i < 16; ++i) {
        names.push_back("lib/libpart" + std::to_string(i) + ".so");
    }
    if (with_new_parts) {
        names.push_back("plugins/extra.so");
        names.push_back("resources/new_page.js");
    }
    for (const auto& name : names) {
        // Big enough that copying them takes a moment, so that kills land during the copy.
        release.files[name] = version + ":" + name + std::string(48 * 1024, 'x');
    }
    release.files[PROGRAM_NAME] = test::read_bytes(harness);
    return release;
}

void write_release(const fs::path& folder, const Release& release) {
    for (const auto& [name, content] : release.files) {
        fs::create_directories((folder / name).parent_path());
        test::write_bytes(folder / name, content);
    }
    fs::permissions(folder / PROGRAM_NAME, fs::perms::owner_all, fs::perm_options::add);
}

std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file() && item.path().filename() != "harness.log") {
            files[item.path().lexically_relative(folder).generic_string()] = test::read_bytes(item.path());
        }
    }
    return files;
}

// The files that differ from the old release, and how: "+" more, "-" missing, "*" changed.
std::string differences(const std::map<std::string, std::string>& found,
                        const std::map<std::string, std::string>& old) {
    std::string text;
    for (const auto& [name, content] : found) {
        const auto it = old.find(name);
        text += it == old.end() ? " +" + name : it->second != content ? " *" + name : "";
    }
    for (const auto& [name, content] : old) {
        text += found.count(name) == 0 ? " -" + name : "";
    }
    return text;
}

// Starts the program in `folder` as a user would after the kill and returns what it logged, up
// to the report of the version that finally runs (after a restart, that of the new program).
std::string start_program_and_wait(const fs::path& folder) {
    const fs::path log_file = folder / "harness.log";
    fs::remove(log_file);
    auto process = platform::ChildProcess::start(
        {{(folder / PROGRAM_NAME).string()}, folder, platform::ProcessOptions::Input::Null});
    EXPECT_EQ(process->wait(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
        log = fs::exists(log_file) ? test::read_bytes(log_file) : "";
        if (log.find("parts ") != std::string::npos && log.back() == '\n') {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return log;
}

TEST_F(KilledMidSaveTest, UpdateInstallLeavesAProgramThatStartsAsTheOldVersionOrTheNew) {
    const auto source = dir / "unpacked";
    const auto program = dir / "program";
    const Release old_release = release_of("v1.0", VQ_HARNESS_V1, false);
    const Release new_release = release_of("v2.0", VQ_HARNESS_V2, true);
    write_release(source, new_release);
    const std::map<std::string, std::string> user_files{{"server_config.json", "{}"},
                                                        {"update_history.txt", "x"}};
    auto expected_old = old_release.files;
    auto expected_new = new_release.files;
    expected_old.insert(user_files.begin(), user_files.end());
    expected_new.insert(user_files.begin(), user_files.end());

    const auto fresh_program = [&] {
        fs::remove_all(program);
        write_release(program, old_release);
        for (const auto& [name, content] : user_files) {
            test::write_bytes(program / name, content);
        }
    };
    const std::vector<std::string> install{"install", source.string(), program.string(),
                                           (program / PROGRAM_NAME).string()};
    // How long one install takes here, so that the kills spread over all of it.
    fresh_program();
    auto process = start_ready(install);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process->read_line(), "installed");
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(process->wait(), 0);
    ASSERT_EQ(files_under(program), expected_new);

    std::map<std::string, int> outcomes;
    for (int run = 0; run < KILLS; ++run) {
        fresh_program();
        run_and_kill(install, whole);
        const std::string log = start_program_and_wait(program);
        const bool old_runs = log.find("parts v1.0 ok") != std::string::npos;
        const bool new_runs = log.find("parts v2.0 ok") != std::string::npos;
        ASSERT_TRUE(old_runs || new_runs) << "after kill " << run << " the program said:\n" << log;
        const auto found = files_under(program);
        ASSERT_EQ(found == expected_new, new_runs)
            << "after kill " << run << ":" << differences(found, expected_old) << "\n"
            << log;
        ASSERT_EQ(found == expected_old, old_runs)
            << "after kill " << run << ":" << differences(found, expected_old) << "\n"
            << log;
        // A new program put in place by the repair runs only after the restart.
        if (log.find("started v1.0") != std::string::npos && new_runs) {
            EXPECT_NE(log.find("restarting v1.0"), std::string::npos) << log;
        }
        ++outcomes[old_runs                                      ? "old"
                   : log.find("restarting") != std::string::npos ? "new after restart"
                                                                 : "new"];
    }
    RecordProperty("old", outcomes["old"]);
    RecordProperty("new", outcomes["new"]);
    RecordProperty("new_after_restart", outcomes["new after restart"]);
    EXPECT_GT(outcomes["old"], 0);
    EXPECT_GT(outcomes["new"] + outcomes["new after restart"], 0);
}

// Versions side by side: an install killed at any moment (unpacking, flushing, around the
// pointer's rename, placing the launcher of a flat install) leaves a folder whose launcher starts
// a whole version, the old or the new; a flat install killed while moving to the layout starts
// as the flat program or through the launcher.
TEST_F(KilledMidSaveTest, AVersionSwitchLeavesAProgramThatStartsAWholeVersion) {
    const fs::path name = fs::path("VelquarryServerManager") += fs::path(VQ_LAUNCHER).extension();
    const auto version_files = [](const std::string& version) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < 16; ++i) {
            // Big enough that unpacking and flushing take a moment, so that kills land there.
            const std::string part = "lib/libpart" + std::to_string(i) + ".so";
            files[part] = version + ":" + part + std::string(48 * 1024, 'x');
        }
        files["resources/web_server.so"] = version + std::string(48 * 1024, 'r');
        return files;
    };
    const auto old_files = version_files("v1.0");
    const auto new_files = version_files("v2.0");
    const auto package = dir / "package.zip";
    std::vector<test::ArchiveEntry> entries{
        {"Velquarry/" + name.string(), test::read_bytes(VQ_LAUNCHER), {}, 0755}};
    entries.push_back(
        {"Velquarry/versions/v2.0/" + name.string(), test::read_bytes(VQ_VERSION_STAND_IN), {}, 0755});
    for (const auto& [file, content] : new_files) {
        entries.push_back({"Velquarry/versions/v2.0/" + file, content});
    }
    test::write_archive(package, test::ArchiveFormat::Zip, entries);

    const auto home = dir / "program";
    const auto write_version = [&](const fs::path& folder, const std::map<std::string, std::string>& files) {
        for (const auto& [file, content] : files) {
            fs::create_directories((folder / file).parent_path());
            test::write_bytes(folder / file, content);
        }
        fs::copy_file(VQ_VERSION_STAND_IN, folder / name, fs::copy_options::overwrite_existing);
    };
    const auto fresh_install = [&](bool flat) {
        fs::remove_all(home);
        fs::create_directories(home);
        test::write_bytes(home / "server_config.json", "{}");
        if (flat) {
            write_version(home, old_files);
            return home / name;
        }
        fs::copy_file(VQ_LAUNCHER, home / name);
        write_version(platform::version_dir(home, "v1.0"), old_files);
        platform::write_version_pointer(home, {"v1.0", ""});
        platform::record_good_start(home, "v1.0");
        return platform::version_dir(home, "v1.0") / name;
    };
    // Starts what the user would start, and returns the folder of the version that ran.
    const auto start_as_the_user_would = [&] {
        auto process = platform::ChildProcess::start(
            {{(home / name).string(), "--good"}, home, platform::ProcessOptions::Input::Null});
        const auto line = process->read_line().value_or("");
        EXPECT_EQ(process->wait(), 0) << line;
        return line;
    };
    const auto files_of = [&](const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            const auto relative = item.path().lexically_relative(folder).generic_string();
            if (item.is_regular_file() &&
                (relative.starts_with("lib/") || relative.starts_with("resources/"))) {
                files[relative] = test::read_bytes(item.path());
            }
        }
        return files;
    };

    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "a flat install" : "versions side by side");
        const auto program_file = fresh_install(flat);
        const std::vector<std::string> install{"install_version", package.string(), home.string(),
                                               program_file.string(), "v2.0"};
        auto process = start_ready(install);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(process->read_line(), "installed");
        const auto whole =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(process->wait(), 0);
        EXPECT_EQ(start_as_the_user_would(), "ran v2.0 --good");

        std::map<std::string, int> outcomes;
        const std::string flat_run = "ran " + home.filename().string() + " --good";
        for (int run = 0; run < KILLS / 2; ++run) {
            fresh_install(flat);
            // The switch is the install's last moment: a fifth more lets some kills come after it.
            run_and_kill(install, whole + whole / 5);
            const std::string ran = start_as_the_user_would();
            if (flat && ran == flat_run) {
                ASSERT_EQ(files_of(home), old_files) << "after kill " << run;
                ++outcomes["old"];
                continue;
            }
            ASSERT_TRUE(ran == "ran v1.0 --good" || ran == "ran v2.0 --good")
                << "after kill " << run << ": " << ran;
            const bool new_runs = ran == "ran v2.0 --good";
            ASSERT_EQ(files_of(platform::version_dir(home, new_runs ? "v2.0" : "v1.0")),
                      new_runs ? new_files : old_files)
                << "after kill " << run;
            ++outcomes[new_runs ? "new" : "old"];
        }
        RecordProperty(flat ? "flat_old" : "old", outcomes["old"]);
        RecordProperty(flat ? "flat_new" : "new", outcomes["new"]);
        EXPECT_GT(outcomes["old"], 0);
        EXPECT_GT(outcomes["new"], 0);
    }
}

// A backup cut off midway is neither listed (so neither offered for restore) nor counted by the
// retention, and the next backup removes what it left.
TEST_F(KilledMidSaveTest, ABackupKilledMidwayIsNeverListedAndTheNextBackupRemovesIt) {
    const auto install = dir / "install";
    const auto saves = dir / "saves";
    const auto target = dir / "backups";
    const auto game_ini =
        install / "server" / "FactoryGame" / "Saved" / "Config" / "LinuxServer" / "Game.ini";
    fs::create_directories(game_ini.parent_path());
    test::write_bytes(game_ini, "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
    constexpr int SAVE_FILES = 12;
    const std::string save(256 * 1024, 's');  // big enough that kills land during the copy
    fs::create_directories(saves / "server");
    for (int i = 0; i < SAVE_FILES; ++i) {
        test::write_bytes(saves / "server" / ("world_" + std::to_string(i) + ".sav"), save);
    }
    auto settings = default_config();
    settings["install_path"] = install.string();
    settings["save_game_path"] = saves.string();
    settings["backup_retain"] = 1000;
    settings["backup_locations"] =
        Json::array({{{"type", "local"}, {"path", target.string()}, {"enabled", true}}});
    const auto file = dir / "server_config.json";
    test::write_bytes(file, serialize_config(settings));

    const auto whole_backup = [&](const fs::path& folder) {
        for (int i = 0; i < SAVE_FILES; ++i) {
            const auto copy = folder / "SaveGames" / "server" / ("world_" + std::to_string(i) + ".sav");
            std::error_code error;
            if (fs::file_size(copy, error) != save.size() || error) {
                return false;
            }
        }
        return fs::exists(folder / "Config" / "LinuxServer" / "Game.ini");
    };
    const auto partial_folders = [&] {
        int count = 0;
        for (const auto& item : fs::directory_iterator(target)) {
            count += item.path().filename().string().starts_with(PARTIAL_BACKUP_PREFIX) ? 1 : 0;
        }
        return count;
    };

    // How long one backup takes here, so that the kills spread over all of it.
    auto process = start_ready({"backup", file.string()});
    const auto start = std::chrono::steady_clock::now();
    while (list_backups(settings).empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
    process->wait();

    int cut_short = 0;
    for (int run = 0; run < 60; ++run) {
        run_and_kill({"backup", file.string()}, 2 * whole);
        cut_short += partial_folders() > 0 ? 1 : 0;
        for (const auto& record : list_backups(settings)) {
            ASSERT_TRUE(whole_backup(record.folder)) << record.folder << " listed after kill " << run;
        }
    }
    EXPECT_GT(cut_short, 0);  // the kills did not all come between two backups

    // The next backup removes what the last kill left.
    SystemClock clock;
    ThemeEngine theme;
    test::ManualDispatcher dispatcher;
    ActivityLog log(clock, dispatcher);
    test::FakeView view;
    ConfigStore config(file, theme, clock, log);
    config.load_config();
    BackupManager backups(Services{log, dispatcher, view, clock, Timings{}}, config);
    EXPECT_TRUE(backups.perform_backup());
    EXPECT_EQ(partial_folders(), 0);
    for (const auto& record : list_backups(settings)) {
        EXPECT_TRUE(whole_backup(record.folder)) << record.folder;
    }
}

}  // namespace
}  // namespace vq
