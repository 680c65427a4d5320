// The web control end under load, in the whole program.
//   web_load_bench [seconds = 30] [web module = the built one]
// The parent is the program (controller, main window on the offscreen platform, the web module
// loaded by the program's own web host) with the web control end on a free port of 127.0.0.1.
// It starts itself again as the client process (so that the clients' CPU and memory are not
// counted as the program's), which
//   1. logs in 50 sessions, one after the other;
//   2. holds 100 idle connections open (sending nothing; one closed by the server is opened again);
//   3. has 50 clients poll /api/status every 100 ms for the given time, each with its session;
//   4. sends 200 wrong logins from 20 threads at once.
// The program meanwhile measures the longest time its event loop went without turning (a 1 ms
// timer that fires late), and its CPU time and resident memory around each phase.
// Goals: every poll answered, 99th percentile under 50 ms, no stall over 50 ms, memory and CPU
// bounded during the wrong logins.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int POLLERS = 50;
constexpr int IDLE_CONNECTIONS = 100;
constexpr auto POLL_INTERVAL = 100ms;
constexpr int WRONG_LOGINS = 200;
constexpr int FLOOD_THREADS = 20;
constexpr const char* PASSWORD = "load-bench-password";

// ---- the client process ----------------------------------------------------------------------

void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

int connect_to(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return sock;
    }
    if (sock >= 0) {
        ::close(sock);
    }
    return -1;
}

httplib::Client client_for(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5s);
    client.set_read_timeout(5s);
    return client;
}

double percentile(std::vector<double>& values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Holds `count` connections that never send anything; one the server closes is opened again.
class IdleConnections {
public:
    IdleConnections(int port, int count) : port_(port) {
        for (int i = 0; i < count; ++i) {
            socks_.push_back(connect_to(port));
        }
        thread_ = std::thread([this] { hold(); });
    }
    ~IdleConnections() {
        stop_ = true;
        thread_.join();
        for (const int sock : socks_) {
            if (sock >= 0) {
                ::close(sock);
            }
        }
    }
    long reopened() const { return reopened_; }
    long failed() const { return failed_; }

private:
    void hold() {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const int sock : socks_) {
                fds.push_back(pollfd{sock, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            for (size_t i = 0; i < socks_.size(); ++i) {
                char buffer[512];
                if (socks_[i] >= 0 && fds[i].revents == 0) {
                    continue;
                }
                if (socks_[i] >= 0 && ::recv(socks_[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                    continue;  // an answer (a 503) comes before the close
                }
                if (socks_[i] >= 0) {
                    ::close(socks_[i]);
                    ++reopened_;
                }
                socks_[i] = connect_to(port_);
                failed_ += socks_[i] < 0 ? 1 : 0;
            }
        }
    }

    int port_;
    std::vector<int> socks_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reopened_{0};
    std::atomic<long> failed_{0};
    std::thread thread_;
};

int run_clients(int port, int seconds) {
    // The program is listening once it has started its web module.
    for (int i = 0; i < 300; ++i) {
        const int sock = connect_to(port);
        if (sock >= 0) {
            ::close(sock);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto login_start = SteadyClock::now();
    std::vector<std::string> cookies;
    for (int i = 0; i < POLLERS; ++i) {
        auto answer = client_for(port).Post("/api/login", nlohmann::json{{"password", PASSWORD}}.dump(),
                                            "application/json");
        if (!answer || answer->status != 200) {
            say("login %d refused (%d)\n", i, answer ? answer->status : -1);
            return 1;
        }
        const std::string set_cookie = answer->get_header_value("Set-Cookie");
        cookies.push_back(set_cookie.substr(0, set_cookie.find(';')));
    }
    say("logins:                  %d sessions in %.2f s (one password check at a time)\n", POLLERS,
        std::chrono::duration<double>(SteadyClock::now() - login_start).count());

    say("phase load\n");
    IdleConnections idle(port, IDLE_CONNECTIONS);
    std::mutex mutex;
    std::vector<double> latencies_ms;
    std::map<int, long> failures;  // status (-1: no answer) → count
    const auto start = SteadyClock::now() + 100ms;
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> pollers;
    for (int i = 0; i < POLLERS; ++i) {
        pollers.emplace_back([&, i] {
            std::vector<double> mine;
            std::map<int, long> my_failures;
            const httplib::Headers headers{{"Cookie", cookies[static_cast<size_t>(i)]}};
            // Spread over the interval, so that the clients do not all ask at the same moment.
            auto next = start + POLL_INTERVAL * i / POLLERS;
            while (next < end) {
                std::this_thread::sleep_until(next);
                const auto asked = SteadyClock::now();
                auto answer = client_for(port).Get("/api/status", headers);
                const double ms =
                    std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
                if (answer && answer->status == 200) {
                    mine.push_back(ms);
                } else {
                    ++my_failures[answer ? answer->status : -1];
                }
                next += POLL_INTERVAL;
            }
            std::lock_guard lock(mutex);
            latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
            for (const auto& [status, count] : my_failures) {
                failures[status] += count;
            }
        });
    }
    for (auto& thread : pollers) {
        thread.join();
    }
    long failed = 0;
    std::string failure_text;
    for (const auto& [status, count] : failures) {
        failed += count;
        failure_text +=
            " " + std::to_string(count) + "×" + (status < 0 ? std::string("none") : std::to_string(status));
    }
    const long answered = static_cast<long>(latencies_ms.size());
    say("polls:                   %ld asked, %ld answered 200, %ld not%s%s\n", answered + failed, answered,
        failed, failure_text.empty() ? "" : ":", failure_text.c_str());
    say("poll time:               median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms (goal p99 < 50 "
        "ms)\n",
        percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99), percentile(latencies_ms, 1.0));
    say("idle connections:        %d held; %ld closed by the server and opened again, %ld could not "
        "connect\n",
        IDLE_CONNECTIONS, idle.reopened(), idle.failed());

    say("phase flood\n");
    std::map<int, long> flood_answers;
    const auto flood_start = SteadyClock::now();
    std::vector<std::thread> flooders;
    for (int t = 0; t < FLOOD_THREADS; ++t) {
        flooders.emplace_back([&] {
            std::map<int, long> mine;
            for (int i = 0; i < WRONG_LOGINS / FLOOD_THREADS; ++i) {
                auto answer = client_for(port).Post("/api/login",
                                                    nlohmann::json{{"password", "not the password"}}.dump(),
                                                    "application/json");
                ++mine[answer ? answer->status : -1];
            }
            std::lock_guard lock(mutex);
            for (const auto& [status, count] : mine) {
                flood_answers[status] += count;
            }
        });
    }
    for (auto& thread : flooders) {
        thread.join();
    }
    std::string answers_text;
    for (const auto& [status, count] : flood_answers) {
        answers_text +=
            " " + std::to_string(count) + "×" + (status < 0 ? std::string("none") : std::to_string(status));
    }
    say("wrong logins:            %d in %.2f s, answers:%s\n", WRONG_LOGINS,
        std::chrono::duration<double>(SteadyClock::now() - flood_start).count(), answers_text.c_str());
    auto after = client_for(port).Get("/api/status", httplib::Headers{{"Cookie", cookies[0]}});
    say("a session after the flood: /api/status %d\n", after ? after->status : -1);
    say("phase done\n");
    return 0;
}

// ---- the program process ---------------------------------------------------------------------

int free_port() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Mark {
    double seconds = 0;
    double cpu = 0;
    long resident_kb = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--clients") {
        return run_clients(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: web_load_bench [seconds] [web module]\n");
        return 2;
    }
    const fs::path folder = vq::bench::prepare_offscreen_program("vq-web-load");
    const int port = free_port();
    fs::create_directories(folder / "resources");
    const fs::path module = argc > 2 ? fs::path(argv[2]) : fs::path(VQ_WEB_MODULE_FILE);
    fs::copy_file(module, folder / "resources" / fs::path(VQ_WEB_MODULE_FILE).filename());
    std::ofstream(folder / "server_config.json")
        << nlohmann::json{{"web_enabled", true}, {"web_port", port}, {"web_password", PASSWORD}}.dump(4);

    QApplication app(argc, argv);
    vq::bench::Program program(folder);

    QElapsedTimer clock;
    clock.start();
    const auto mark = [&] {
        return Mark{static_cast<double>(clock.nsecsElapsed()) / 1e9, cpu_seconds(), vq::bench::resident_kb()};
    };

    // The event loop's longest stall during the load and the flood.
    vq::bench::StallMeter stall;
    stall.measure();
    stall.pause();

    // The clients: this program again, in its own process; its lines come through a pipe.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string port_text = std::to_string(port);
    const std::string seconds_text = std::to_string(seconds);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char clients_flag[] = "--clients";
    char* client_argv[] = {self.data(), clients_flag, const_cast<char*>(port_text.c_str()),
                           const_cast<char*>(seconds_text.c_str()), nullptr};
    pid_t clients = -1;
    if (posix_spawn(&clients, self.c_str(), &actions, nullptr, client_argv, environ) != 0) {
        std::fprintf(stderr, "cannot start the clients\n");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    std::map<std::string, Mark> marks;
    std::thread reader([&, fd = pipe_fds[0]] {
        std::FILE* lines = fdopen(fd, "r");
        char line[1024];
        while (std::fgets(line, sizeof line, lines) != nullptr) {
            const std::string text = line;
            QMetaObject::invokeMethod(
                &app,
                [&, text] {
                    if (text.starts_with("phase ")) {
                        const std::string phase = text.substr(6, text.size() - 7);
                        marks[phase] = mark();
                        if (phase == "load" || phase == "flood") {
                            stall.measure();
                        } else {
                            stall.pause();
                        }
                    } else {
                        std::fputs(text.c_str(), stdout);
                    }
                },
                Qt::QueuedConnection);
        }
        std::fclose(lines);
        QMetaObject::invokeMethod(
            &app,
            [&] {
                // Two quiet seconds after the flood: what the program spends then.
                marks["quiet"] = mark();
                QTimer::singleShot(2000, &app, [&] {
                    marks["end"] = mark();
                    app.quit();
                });
            },
            Qt::QueuedConnection);
    });
    app.exec();
    reader.join();
    int status = 0;
    waitpid(clients, &status, 0);

    if (marks.count("load") && marks.count("flood") && marks.count("done")) {
        const Mark& load = marks["load"];
        const Mark& flood = marks["flood"];
        const Mark& done = marks["done"];
        const Mark& quiet = marks["quiet"];
        const Mark& end = marks["end"];
        std::printf("longest event-loop stall: %.1f ms during load and flood (goal <= 50 ms)\n",
                    stall.longest_ms());
        std::printf("program under load:      %.0f %% of a core, resident %ld MB before, %ld MB after\n",
                    100 * (flood.cpu - load.cpu) / (flood.seconds - load.seconds), load.resident_kb / 1024,
                    flood.resident_kb / 1024);
        std::printf("program during the wrong logins: %.2f CPU s in %.2f s, resident %ld MB after\n",
                    done.cpu - flood.cpu, done.seconds - flood.seconds, done.resident_kb / 1024);
        std::printf("program 2 s after:       %.1f %% of a core, resident %ld MB\n",
                    100 * (end.cpu - quiet.cpu) / (end.seconds - quiet.seconds), end.resident_kb / 1024);
    } else {
        std::printf("the clients did not finish (exit status %d)\n", status);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(0);
}
