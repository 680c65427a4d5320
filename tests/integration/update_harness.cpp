// A small program that updates itself the way the manager does, for the relaunch and the kill
// tests. Started without arguments (as a relaunch starts it), it appends "started {version} in
// {working folder}" to harness.log beside itself, then runs the manager's repair at start: when
// that put a new executable in place, it logs "restarting" and starts the new one, as the manager
// does. Otherwise, when a folder "lib" lies beside it (the kill test's release), it logs
// "parts {version} ok" when every file in lib/, plugins/ and resources/ belongs to its own version
// ("{version}:" first), or "parts {version} mixed": with parts of another version it would not
// start.
// A harness that checks for updates reads the update server's address from harness_url.txt
// beside itself, installs what it finds with the real update worker and starts the new version
// as the manager does; the new version only logs its start.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/activity_log.h"
#include "core/clock.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "update/update_checker.h"
#include "update/update_installer.h"

namespace {

namespace fs = std::filesystem;

void append(const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

// The event loop: posted work runs on the main thread in posting order.
class LoopDispatcher final : public vq::Dispatcher {
public:
    bool post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return true;
    }
    void post_delayed(std::chrono::milliseconds, Task task) override { post(std::move(task)); }
    // Runs tasks until `done` or the time limit.
    void run(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks_.empty(); })) {
                    continue;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
};

// Presses "立即更新" in every new-version dialog; writes message boxes to the log file.
class HarnessView final : public vq::View {
public:
    explicit HarnessView(fs::path log_file) : log_file_(std::move(log_file)) {}
    bool quit_requested = false;

    void setup_window(const vq::WindowSetup&) override {}
    void set_window_title(const std::string& title) override { append(log_file_, "title " + title); }
    void build_ui() override {}
    void switch_view(const std::string&) override {}
    std::string current_view() const override { return "about"; }
    void append_log_lines(const std::vector<std::string>& lines) override {
        for (const auto& line : lines) {
            append(log_file_, "log " + line);
        }
    }
    void set_server_controls(vq::ServerControls) override {}
    void set_button_state(vq::ButtonKey, bool) override {}
    void set_button_tooltip(vq::ButtonKey, const std::string&) override {}
    void update_labels(const std::vector<vq::LabelUpdate>&) override {}
    void set_backup_locations_text(const std::string&) override {}
    void set_backup_list(const std::vector<vq::BackupListRow>&) override {}
    void show_update_dialog(const vq::UpdateDialog& dialog) override {
        if (dialog.start_update) {
            dialog.start_update();
        }
    }
    void show_message(vq::MessageKind, const std::string& title, const std::string& text) override {
        append(log_file_, "message " + title + "|" + text);
        if (title != "更新成功") {
            quit_requested = true;  // a failure ends the harness
        }
    }
    void ask(const vq::Question&, std::function<void(bool)> on_answer) override { on_answer(false); }
    bool open_folder(const fs::path&) override { return false; }
    void show_window() override {}
    void start_system_tray() override {}
    void hide_to_tray() override {}
    void quit() override { quit_requested = true; }

private:
    fs::path log_file_;
};

// "ok" when every file of the program's parts begins with "{version}:".
std::string parts_state(const fs::path& folder) {
    for (const char* parts : {"lib", "plugins", "resources"}) {
        if (!fs::is_directory(folder / parts)) {
            continue;
        }
        for (const auto& item : fs::recursive_directory_iterator(folder / parts)) {
            if (item.is_regular_file() &&
                !vq::platform::read_file(item.path()).starts_with(std::string(VQ_HARNESS_VERSION) + ":")) {
                return "mixed (" + item.path().filename().string() + ")";
            }
        }
    }
    return "ok";
}

}  // namespace

int main() {
    const fs::path executable = vq::platform::executable_path();
    const fs::path folder = executable.parent_path();
    const fs::path name = executable.filename();
    const fs::path log_file = folder / "harness.log";
    std::error_code error;
    append(log_file,
           std::string("started ") + VQ_HARNESS_VERSION + " in " + fs::current_path(error).string());

    LoopDispatcher dispatcher;
    vq::SystemClock clock;
    vq::ActivityLog log(clock, dispatcher);
    HarnessView view(log_file);
    log.set_sink([&view](const std::vector<std::string>& lines) { view.append_log_lines(lines); });
    if (vq::remove_update_leftovers(folder, log, {executable, {}}).program_replaced) {
        append(log_file, std::string("restarting ") + VQ_HARNESS_VERSION);
        vq::platform::start_detached_program(folder / name, fs::current_path(error));
        return 0;
    }
    if (fs::is_directory(folder / "lib")) {
        append(log_file, std::string("parts ") + VQ_HARNESS_VERSION + " " + parts_state(folder));
    }
    if (!VQ_HARNESS_CHECKS || !fs::exists(folder / "harness_url.txt")) {
        return 0;
    }
    std::string url = vq::platform::read_file(folder / "harness_url.txt");
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) {
        url.pop_back();
    }

    vq::Timings timings;
    vq::UpdateSource source{url, {}};
    source.publisher_key = *vq::net::public_key_from_base64(VQ_TEST_UPDATE_PUBLIC_KEY);
    const vq::Services services{log, dispatcher, view, clock, timings};
    vq::SelfUpdateContext context{source,
                                  folder,
                                  {},
                                  [&] {
                                      vq::platform::start_detached_program(folder / name, fs::current_path());
                                      view.quit();
                                  },
                                  {}};
    vq::UpdateState state(VQ_HARNESS_VERSION);
    vq::UpdateInstaller* installer = nullptr;
    vq::UpdateChecker checker(services, context, state,
                              [&](const std::string& version) { installer->_start_update(version); });
    vq::UpdateInstaller update_installer(services, context, state, checker);
    installer = &update_installer;

    checker.check_controller_update(true);
    dispatcher.run([&] { return view.quit_requested; }, std::chrono::seconds(30));
    append(log_file, std::string("ended ") + VQ_HARNESS_VERSION);
    return 0;
}
