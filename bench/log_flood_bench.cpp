// How the dashboard's log box takes a flood of server output.
//   log_flood_bench [lines = 200000]
// Builds the whole program (controller and main window) on the offscreen platform, feeds the
// lines through the activity log from a thread as fast as it can log them, and measures on the
// interface thread how many lines per second reach the log box and the longest time the event
// loop went without turning (a 1 ms timer that fires late shows it).

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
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
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* FLOOD_MARK = "LogFlood:";
constexpr const char* LAST_LINE = "LogFlood: done";

using vq::bench::resident_kb;

}  // namespace

int main(int argc, char** argv) {
    const long line_count = argc > 1 ? std::atol(argv[1]) : 200000;
    if (line_count <= 0) {
        std::fprintf(stderr, "usage: log_flood_bench [lines]\n");
        return 2;
    }
    const fs::path folder = vq::bench::prepare_offscreen_program("vq-log-flood");
    QApplication app(argc, argv);

    vq::bench::Program program(folder);
    vq::ui::MainWindow* window = program.window;
    auto& controller = program.controller;
    app.processEvents();

    // Count what reaches the box, then hand it on as the program does.
    long delivered = 0;
    long batches = 0;
    size_t largest_batch = 0;
    QElapsedTimer run_time;
    qint64 delivery_ns = 0;
    controller->activity_log().set_sink([&](const std::vector<std::string>& lines) {
        ++batches;
        largest_batch = std::max(largest_batch, lines.size());
        bool done = false;
        for (const auto& line : lines) {
            if (line.find(FLOOD_MARK) != std::string::npos) {
                ++delivered;
            }
            done = done || line.ends_with(LAST_LINE);
        }
        window->append_log_lines(lines);
        if (done) {
            delivery_ns = run_time.nsecsElapsed();
            app.quit();
        }
    });

    vq::bench::StallMeter stall;

    std::atomic<qint64> logging_ns{0};
    std::thread producer;
    QTimer::singleShot(0, [&] {
        run_time.start();
        stall.measure();
        producer = std::thread([&] {
            vq::ActivityLog& log = controller->activity_log();
            for (long i = 1; i < line_count; ++i) {
                log.log_message("LogFlood: Server tick " + std::to_string(i) +
                                " LogNet: connection accepted from 10.0.0.7:7777, replication ok");
            }
            log.log_message(LAST_LINE);
            logging_ns = run_time.nsecsElapsed();
        });
    });
    app.exec();
    stall.stop();
    producer.join();

    const double seconds = static_cast<double>(delivery_ns) / 1e9;
    const int blocks = window->log_textbox() != nullptr ? window->log_textbox()->blockCount() : -1;
    std::printf("lines logged:            %ld in %.2f s\n", line_count,
                static_cast<double>(logging_ns) / 1e9);
    std::printf("lines in the log box:    %ld (%ld given up while the box fell behind)\n", delivered,
                line_count - delivered);
    std::printf("throughput:              %.0f lines/s into the log box\n",
                static_cast<double>(delivered) / seconds);
    std::printf("batches:                 %ld, largest %zu lines\n", batches, largest_batch);
    std::printf("longest event-loop stall: %.1f ms\n", stall.longest_ms());
    std::printf("log box blocks:          %d\n", blocks);
    std::printf("resident memory:         %ld MB\n", resident_kb() / 1024);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Ends as the program does: at once, without tearing down the controller's threads.
    std::fflush(stdout);
    std::_Exit(0);
}
