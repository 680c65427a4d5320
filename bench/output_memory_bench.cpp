// Whether a long-running server's output makes the program grow.
//   output_memory_bench [lines = 1000000]
// Builds the whole program (controller and main window) on the offscreen platform, notes its
// resident memory once idle, then has a child process write the lines and reads them with the
// program's own output reader into the activity log and the log box, as a running server's output
// goes. Once every line has been shown it notes resident memory again. Goal: at most 20 MB above
// the idle figure.

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "server/output_reader.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* LAST_LINE = "OutputFlood: done";

using vq::bench::resident_kb;

// Runs the event loop for a while, so that start-up work and posted flushes are done.
void settle(QApplication& app, int ms) {
    QTimer::singleShot(ms, &app, &QApplication::quit);
    app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const long line_count = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (line_count <= 0) {
        std::fprintf(stderr, "usage: output_memory_bench [lines]\n");
        return 2;
    }
    const fs::path folder = vq::bench::prepare_offscreen_program("vq-output-memory");
    QApplication app(argc, argv);

    vq::bench::Program program(folder);
    vq::ui::MainWindow* window = program.window;
    auto& controller = program.controller;
    // Past the delayed start-up steps (1 s and 3 s), so that the idle figure is the program's own.
    settle(app, 4000);
    const long idle_kb = resident_kb();

    vq::ActivityLog& log = controller->activity_log();
    bool shown_last = false;
    const auto show = [&](const std::vector<std::string>& lines) {
        window->append_log_lines(lines);
        for (const auto& line : lines) {
            if (line.ends_with(LAST_LINE)) {
                shown_last = true;
                app.quit();
            }
        }
    };
    log.set_sink(show);

    // A server's log lines, of the usual length, then the mark; written by a child process and
    // read as the supervisor reads the server's output.
    const std::string script = "seq 1 " + std::to_string(line_count) +
                               " | sed 's/^/[2026.12.16-03.00.00:000]LogNet: Server tick /; "
                               "s/$/, connection accepted from 10.0.0.7:7777, replication ok/'; echo '" +
                               LAST_LINE + "'";
    QElapsedTimer run_time;
    run_time.start();
    std::atomic<int> players{0};
    std::thread reader([&] {
        auto child = vq::platform::ChildProcess::start(
            {{"/bin/sh", "-c", script}, {}, vq::platform::ProcessOptions::Input::Null});
        vq::read_subprocess_output(
            *child, [&](std::string_view line) { log.log_message(line); }, players, log);
    });
    app.exec();
    reader.join();
    const double seconds = static_cast<double>(run_time.nsecsElapsed()) / 1e9;
    settle(app, 1000);
    const long after_kb = resident_kb();
    // What of the growth is memory the allocator keeps for reuse rather than memory in use.
    malloc_trim(0);
    const long trimmed_kb = resident_kb();

    std::printf("output lines:            %ld in %.1f s%s\n", line_count, seconds,
                shown_last ? "" : " (the last line never reached the log box)");
    std::printf("log box blocks:          %d\n",
                window->log_textbox() != nullptr ? window->log_textbox()->blockCount() : -1);
    std::printf("resident memory idle:    %.1f MB\n", static_cast<double>(idle_kb) / 1024);
    std::printf("resident memory after:   %.1f MB\n", static_cast<double>(after_kb) / 1024);
    std::printf("after giving back freed: %.1f MB (malloc_trim)\n", static_cast<double>(trimmed_kb) / 1024);
    std::printf("growth:                  %.1f MB (goal: at most 20 MB) %s\n",
                static_cast<double>(after_kb - idle_kb) / 1024,
                after_kb - idle_kb <= 20 * 1024 ? "ok" : "MISSED");

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(after_kb - idle_kb <= 20 * 1024 && shown_last ? 0 : 1);
}
