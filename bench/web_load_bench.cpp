// The web control end under load, in the whole program.
//   web_load_bench [seconds = 30] [web module = the built one]
// The parent is the program (controller, main window on the offscreen platform, the web module
// loaded by the program's own web host) with the web control end on a free port of 127.0.0.1.
// It starts itself again as the client process (so that the clients' CPU and memory are not
// counted as the program's). Loopback addresses other than 127.0.0.1 stand for other machines
// (the server limits connections per address). The clients
//   1. log in 8 sessions, one after the other (the server checks at most 10 passwords a minute);
//   2. hold 100 idle connections open from 13 addresses (sending nothing; one closed by the server
//      is opened again) while 50 clients, each on an address of its own, poll /api/status every
//      100 ms for the given time, sharing the sessions;
//   3. slow clients: 500 connections from one address send their request a byte every 4 s (one
//      the server closes is opened again at its next byte), while a second address polls
//      /api/status every 100 ms for the given time;
//   4. the owner beside a full house: 200 connections from 25 addresses (8 each, the most one
//      address may hold) trickle their requests the same way, while the owner's page polls
//      /api/status from 127.0.0.1 every 100 ms for the given time;
//   5. send 200 wrong logins from 20 threads at once, each on an address of its own.
// The program meanwhile measures the longest time its event loop went without turning (a 1 ms
// timer that fires late), and its CPU time and resident memory around each phase.
// Goals: every poll answered, 99th percentile under 50 ms (also beside the slow clients), no
// stall over 50 ms, memory and CPU bounded during the wrong logins.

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
#include <cerrno>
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
constexpr int POLLER_ADDRESSES = POLLERS;  // one device each
constexpr int SESSIONS = 8;
constexpr int IDLE_CONNECTIONS = 100;
constexpr int IDLE_PER_ADDRESS = 8;
constexpr int SLOW_CONNECTIONS = 500;
constexpr auto SLOW_BYTE_INTERVAL = 4s;
constexpr int TRICKLE_ADDRESSES = 25;
constexpr int TRICKLE_PER_ADDRESS = 8;
constexpr auto POLL_INTERVAL = 100ms;
constexpr int WRONG_LOGINS = 200;
constexpr int FLOOD_THREADS = 20;
constexpr const char* PASSWORD = "load-bench-password";

// ---- the client process ----------------------------------------------------------------------

void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// A connection to the program from `from`, a loopback address standing for a client machine.
int connect_from(int port, const std::string& from) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return sock;
    }
    if (sock >= 0) {
        ::close(sock);
    }
    return -1;
}

std::string address_of_client(int network, int host) {
    return "127.0." + std::to_string(network) + "." + std::to_string(host);
}

// One request on a connection of its own, from `from`: the answer's status (-1: none within 5 s).
int ask(int port, const std::string& from, const std::string& request) {
    const int sock = connect_from(port, from);
    if (sock < 0) {
        return -1;
    }
    (void)::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto give_up = SteadyClock::now() + 5s;
    for (char buffer[4096];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - SteadyClock::now());
        pollfd fd{sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const auto got = ::recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(sock);
    return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : -1;
}

std::string status_request(int port, const std::string& cookie) {
    return "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie +
           "\r\nConnection: close\r\n\r\n";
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

// Holds `count` connections that never send anything, `per_address` from each client address;
// one the server closes is opened again.
class IdleConnections {
public:
    IdleConnections(int port, int count, int per_address) : port_(port) {
        for (int i = 0; i < count; ++i) {
            from_.push_back(address_of_client(1, 1 + i / per_address));
            socks_.push_back(connect_from(port, from_.back()));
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
                socks_[i] = connect_from(port_, from_[i]);
                failed_ += socks_[i] < 0 ? 1 : 0;
            }
        }
    }

    int port_;
    std::vector<std::string> from_;
    std::vector<int> socks_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reopened_{0};
    std::atomic<long> failed_{0};
    std::thread thread_;
};

// `count` connections from `from` (the addresses in turn) that send a request a byte at a time,
// one byte every SLOW_BYTE_INTERVAL each; one the server closed is opened again at its next byte.
class SlowConnections {
public:
    SlowConnections(int port, int count, std::vector<std::string> from)
        : port_(port), from_(std::move(from)) {
        socks_.assign(static_cast<size_t>(count), -1);
        sent_.assign(static_cast<size_t>(count), 0);
        thread_ = std::thread([this] { trickle(); });
    }
    ~SlowConnections() {
        stop_ = true;
        thread_.join();
        for (const int sock : socks_) {
            if (sock >= 0) {
                ::close(sock);
            }
        }
    }
    long opened() const { return opened_; }
    long closed_by_server() const { return closed_; }

private:
    void trickle() {
        static const std::string request =
            "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a') + "\r\n\r\n";
        // Spread over the interval, so that the bytes do not all come at once.
        const auto step = std::chrono::duration_cast<SteadyClock::duration>(SLOW_BYTE_INTERVAL) /
                          static_cast<long>(socks_.size());
        auto next = SteadyClock::now();
        for (size_t i = 0; !stop_; i = (i + 1) % socks_.size()) {
            std::this_thread::sleep_until(next);
            next += step;
            char buffer[512];
            if (socks_[i] >= 0) {
                const auto got = ::recv(socks_[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(socks_[i]);
                    socks_[i] = -1;
                    ++closed_;
                }
            }
            if (socks_[i] < 0) {
                socks_[i] = connect_from(port_, from_[i % from_.size()]);
                sent_[i] = 0;
                opened_ += socks_[i] >= 0 ? 1 : 0;
            }
            if (socks_[i] >= 0) {
                (void)::send(socks_[i], request.data() + sent_[i] % request.size(), 1, MSG_NOSIGNAL);
                ++sent_[i];
            }
        }
    }

    int port_;
    std::vector<std::string> from_;
    std::vector<int> socks_;
    std::vector<size_t> sent_;
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::atomic<long> closed_{0};
    std::thread thread_;
};

// Polls /api/status every POLL_INTERVAL until `end` from `addresses` (one poller each, in turn),
// each poll on a connection of its own: the answers' times in ms, and the failures by status.
struct Polls {
    std::vector<double> latencies_ms;
    std::map<int, long> failures;  // status (-1: no answer) → count

    long failed() const {
        long count = 0;
        for (const auto& [status, n] : failures) {
            count += n;
        }
        return count;
    }
    void report(const char* what) {
        std::string failure_text;
        for (const auto& [status, count] : failures) {
            failure_text += " " + std::to_string(count) + "×" +
                            (status < 0 ? std::string("none") : std::to_string(status));
        }
        const long answered = static_cast<long>(latencies_ms.size());
        say("%-24s %ld asked, %ld answered 200, %ld not%s%s\n", what, answered + failed(), answered, failed(),
            failure_text.empty() ? "" : ":", failure_text.c_str());
        say("poll time:               median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms (goal p99 < "
            "50 "
            "ms)\n",
            percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99), percentile(latencies_ms, 1.0));
    }
};

Polls poll_status(int port, const std::vector<std::string>& cookies, int pollers,
                  const std::vector<std::string>& addresses, int seconds) {
    Polls polls;
    std::mutex mutex;
    const auto start = SteadyClock::now() + 100ms;
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < pollers; ++i) {
        threads.emplace_back([&, i] {
            std::vector<double> mine;
            std::map<int, long> my_failures;
            const std::string request =
                status_request(port, cookies[static_cast<size_t>(i) % cookies.size()]);
            const std::string& from = addresses[static_cast<size_t>(i) % addresses.size()];
            // Spread over the interval, so that the clients do not all ask at the same moment.
            auto next = start + POLL_INTERVAL * i / pollers;
            while (next < end) {
                std::this_thread::sleep_until(next);
                const auto asked = SteadyClock::now();
                const int status = ask(port, from, request);
                const double ms =
                    std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
                if (status == 200) {
                    mine.push_back(ms);
                } else {
                    ++my_failures[status];
                }
                next += POLL_INTERVAL;
            }
            std::lock_guard lock(mutex);
            polls.latencies_ms.insert(polls.latencies_ms.end(), mine.begin(), mine.end());
            for (const auto& [status, count] : my_failures) {
                polls.failures[status] += count;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return polls;
}

int run_clients(int port, int seconds) {
    // The program is listening once it has started its web module.
    for (int i = 0; i < 300; ++i) {
        const int sock = connect_from(port, "127.0.0.1");
        if (sock >= 0) {
            ::close(sock);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto login_start = SteadyClock::now();
    std::vector<std::string> cookies;
    for (int i = 0; i < SESSIONS; ++i) {
        auto answer = client_for(port).Post("/api/login", nlohmann::json{{"password", PASSWORD}}.dump(),
                                            "application/json");
        if (!answer || answer->status != 200) {
            say("login %d refused (%d)\n", i, answer ? answer->status : -1);
            return 1;
        }
        const std::string set_cookie = answer->get_header_value("Set-Cookie");
        cookies.push_back(set_cookie.substr(0, set_cookie.find(';')));
    }
    say("logins:                  %d sessions in %.2f s (one password check at a time)\n", SESSIONS,
        std::chrono::duration<double>(SteadyClock::now() - login_start).count());

    say("phase load\n");
    {
        IdleConnections idle(port, IDLE_CONNECTIONS, IDLE_PER_ADDRESS);
        std::vector<std::string> addresses;
        for (int i = 0; i < POLLER_ADDRESSES; ++i) {
            addresses.push_back(address_of_client(2, 1 + i));
        }
        Polls polls = poll_status(port, cookies, POLLERS, addresses, seconds);
        polls.report("polls:");
        say("idle connections:        %d held from %d addresses; %ld closed by the server and opened again, "
            "%ld could not connect\n",
            IDLE_CONNECTIONS, (IDLE_CONNECTIONS + IDLE_PER_ADDRESS - 1) / IDLE_PER_ADDRESS, idle.reopened(),
            idle.failed());
    }

    say("phase slow\n");
    {
        SlowConnections slow(port, SLOW_CONNECTIONS, {"127.0.3.1"});
        Polls polls = poll_status(port, cookies, 1, {"127.0.4.1"}, seconds);
        polls.report("polls beside slow ones:");
        say("slow connections:        %d from one address, a byte every %lld s: %ld opened, %ld closed by "
            "the "
            "server\n",
            SLOW_CONNECTIONS, static_cast<long long>(SLOW_BYTE_INTERVAL.count()), slow.opened(),
            slow.closed_by_server());
    }

    say("phase trickle\n");
    {
        std::vector<std::string> addresses;
        for (int i = 0; i < TRICKLE_ADDRESSES; ++i) {
            addresses.push_back(address_of_client(6, 1 + i));
        }
        SlowConnections trickle(port, TRICKLE_ADDRESSES * TRICKLE_PER_ADDRESS, addresses);
        Polls polls = poll_status(port, cookies, 1, {"127.0.0.1"}, seconds);
        polls.report("owner's polls:");
        say("trickling connections:   %d from %d addresses, a byte every %lld s: %ld opened, %ld closed by "
            "the "
            "server\n",
            TRICKLE_ADDRESSES * TRICKLE_PER_ADDRESS, TRICKLE_ADDRESSES,
            static_cast<long long>(SLOW_BYTE_INTERVAL.count()), trickle.opened(), trickle.closed_by_server());
    }

    say("phase flood\n");
    std::mutex mutex;
    std::map<int, long> flood_answers;
    const auto flood_start = SteadyClock::now();
    std::vector<std::thread> flooders;
    for (int t = 0; t < FLOOD_THREADS; ++t) {
        flooders.emplace_back([&, t] {
            std::map<int, long> mine;
            const std::string body = nlohmann::json{{"password", "not the password"}}.dump();
            const std::string request =
                "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            for (int i = 0; i < WRONG_LOGINS / FLOOD_THREADS; ++i) {
                ++mine[ask(port, address_of_client(5, 1 + t), request)];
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
    say("a session after the flood: /api/status %d\n",
        ask(port, "127.0.0.1", status_request(port, cookies[0])));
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
                        if (phase == "load" || phase == "slow" || phase == "trickle" || phase == "flood") {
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

    if (marks.count("load") && marks.count("slow") && marks.count("trickle") && marks.count("flood") &&
        marks.count("done")) {
        const Mark& load = marks["load"];
        const Mark& slow = marks["slow"];
        const Mark& trickle = marks["trickle"];
        const Mark& flood = marks["flood"];
        const Mark& done = marks["done"];
        const Mark& quiet = marks["quiet"];
        const Mark& end = marks["end"];
        std::printf(
            "longest event-loop stall: %.1f ms during load, slow and trickling clients and flood (goal <= "
            "50 ms)\n",
            stall.longest_ms());
        std::printf("program under load:      %.0f %% of a core, resident %ld MB before, %ld MB after\n",
                    100 * (slow.cpu - load.cpu) / (slow.seconds - load.seconds), load.resident_kb / 1024,
                    slow.resident_kb / 1024);
        std::printf("program beside slow clients: %.0f %% of a core, resident %ld MB after\n",
                    100 * (trickle.cpu - slow.cpu) / (trickle.seconds - slow.seconds),
                    trickle.resident_kb / 1024);
        std::printf("program beside trickling clients: %.0f %% of a core, resident %ld MB after\n",
                    100 * (flood.cpu - trickle.cpu) / (flood.seconds - trickle.seconds),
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
