// How long the program takes to show its window, and how much memory it then holds, next to the
// least a Qt Widgets window with the same kind of text takes (startup_minimal_window).
//   startup_bench [runs = 10] [program = the built program]
// Starts its own X server (Xvfb) and, in turn, the program and the minimal window on it, each
// `runs` times after one start that is not counted (it fills the caches and gives the program
// its settings, as a program that has run before has them). For each start: the time from just
// before exec to the window being mapped (a MapNotify of a top-level window of that process,
// seen on the root window), the time to its first frame (the first drawing into that window,
// seen through the X DAMAGE extension), and the resident memory 2 s after the first frame.
// Prints the medians side by side with their spread (fastest to slowest start) and the ratios,
// then where the resident memory of each one's median start went, by kind of mapping and by the
// mappings that differ most. Goals: the first frame within 2.0 times and the memory within 1.6
// times the minimal window's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "process_memory.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto WINDOW_TIME_LIMIT = std::chrono::seconds(30);
constexpr auto MEMORY_DELAY = std::chrono::seconds(2);

struct Sample {
    double seconds_to_window = 0;  // mapped: viewable
    double seconds_to_frame = 0;   // its first frame drawn
    long resident_kb = 0;
    std::map<std::string, long> resident_kb_by_mapping;  // read at the same moment
};

struct Shown {
    Clock::time_point mapped;
    Clock::time_point drawn;
};

struct Candidate {
    std::string name;
    fs::path executable;  // started from its own folder, which is also its working folder
};

// An X server of the benchmark's own, on the first free display.
class XServer {
public:
    XServer() {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string fd_text = std::to_string(pipe_fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd",   fd_text,     "-screen",
                                         "0",    "1920x1080x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        if (failed != 0) {
            close(pipe_fds[0]);
            throw std::runtime_error("cannot start Xvfb (Debian package xvfb)");
        }
        std::string number;
        char c;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(pipe_fds[0]);
        if (number.empty()) {
            throw std::runtime_error("Xvfb did not report its display");
        }
        display_ = ":" + number;
    }
    ~XServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Watches the root window for top-level windows being created and mapped, and every such
// window for drawing (DAMAGE, reported once its damaged region becomes non-empty).
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            throw std::runtime_error("cannot connect to the X server " + display);
        }
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage == nullptr || damage->present == 0) {
            throw std::runtime_error("the X server has no DAMAGE extension");
        }
        damage_notify_ = static_cast<uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
        std::free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                                 nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(connection_,
                                            xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        pid_atom_ = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        xcb_flush(connection_);
    }
    ~WindowWatch() { xcb_disconnect(connection_); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // Waits until `deadline` for a top-level window of `pid` to be mapped and drawn into.
    std::optional<Shown> wait_for_window(pid_t pid, Clock::time_point deadline) {
        std::optional<Clock::time_point> mapped;
        xcb_window_t window = 0;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    watch_drawing(reinterpret_cast<xcb_create_notify_event_t*>(event));
                } else if (type == XCB_MAP_NOTIFY && !mapped && is_top_level_of(event, pid)) {
                    mapped = Clock::now();
                    window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                } else if (type == damage_notify_ && mapped &&
                           reinterpret_cast<xcb_damage_notify_event_t*>(event)->drawable == window) {
                    std::free(event);
                    return Shown{*mapped, Clock::now()};
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_) != 0) {
                throw std::runtime_error("lost the X server");
            }
            pollfd watch{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&watch, 1, 20);
        }
        return std::nullopt;
    }

    // Forgets what happened so far (windows of earlier starts).
    void drain() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::free(event);
        }
    }

private:
    void watch_drawing(const xcb_create_notify_event_t* created) {
        if (created->override_redirect != 0 || created->parent != root_) {
            return;
        }
        xcb_damage_create(connection_, xcb_generate_id(connection_), created->window,
                          XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(connection_);
    }

    bool is_top_level_of(xcb_generic_event_t* event, pid_t pid) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (map->override_redirect != 0 || map->event != root_) {
            return false;  // menus, tool tips; or a child window
        }
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, map->window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        bool ours = false;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            ours = *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == static_cast<uint32_t>(pid);
        }
        std::free(reply);
        return ours;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
    uint8_t damage_notify_ = 0;
};

std::vector<std::string> child_environment(const std::string& display, const fs::path& home) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "QT_QPA_PLATFORM" && name != "WAYLAND_DISPLAY" && name != "HOME" &&
            name != "XDG_CONFIG_HOME") {
            variables.push_back(text);
        }
    }
    variables.push_back("DISPLAY=" + display);
    variables.push_back("QT_QPA_PLATFORM=xcb");
    variables.push_back("HOME=" + home.string());
    variables.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    return variables;
}

pid_t start(const fs::path& executable, const std::vector<std::string>& variables) {
    std::vector<char*> envp;
    for (const auto& variable : variables) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, executable.parent_path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

Sample measure(WindowWatch& watch, const Candidate& candidate, const std::vector<std::string>& variables) {
    watch.drain();
    const auto started = Clock::now();
    const pid_t pid = start(candidate.executable, variables);
    const auto shown = watch.wait_for_window(pid, started + WINDOW_TIME_LIMIT);
    if (!shown) {
        end(pid);
        throw std::runtime_error(candidate.name + " showed no window within 30 s");
    }
    // Keeps reading X events meanwhile, so that the X server never waits on the watch.
    watch.wait_for_window(-1, shown->drawn + MEMORY_DELAY);
    Sample sample{std::chrono::duration<double>(shown->mapped - started).count(),
                  std::chrono::duration<double>(shown->drawn - started).count(),
                  vq::bench::resident_kb_of(std::to_string(pid)),
                  vq::bench::resident_kb_by_mapping(std::to_string(pid))};
    end(pid);
    return sample;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A folder of the program's own (program, resources) under `root`: the program keeps its
// settings and history beside itself.
fs::path copy_program(const fs::path& program, const fs::path& root) {
    const fs::path folder = root / "program";
    fs::create_directories(folder);
    fs::copy_file(program, folder / program.filename());
    const fs::path resources = program.parent_path() / "resources";
    if (fs::exists(resources)) {
        fs::copy(resources, folder / "resources", fs::copy_options::recursive);
    }
    return folder / program.filename();
}

// The kind of memory a mapping of /proc/<pid>/smaps holds.
const char* mapping_kind(const std::string& name) {
    const auto ends_with = [&name](std::string_view end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (name.find("/fonts/") != std::string::npos || ends_with(".ttf") || ends_with(".ttc") ||
        ends_with(".otf")) {
        return "font files";
    }
    if (name.find(".so") != std::string::npos) {
        return "shared libraries";
    }
    if (name == "[heap]" || name == "[anonymous]" || name == "[stack]") {
        return "heap, stacks, anonymous";
    }
    if (name.rfind("/memfd:", 0) == 0 || name.rfind("/SYSV", 0) == 0 || name.rfind("/dev/shm/", 0) == 0) {
        return "shared with the X server";
    }
    return "program and other";
}

std::map<std::string, long> by_kind(const std::map<std::string, long>& by_mapping) {
    std::map<std::string, long> kinds;
    for (const auto& [name, kb] : by_mapping) {
        kinds[mapping_kind(name)] += kb;
    }
    return kinds;
}

// The start whose resident memory is the median one (the lower middle one for an even count).
const Sample& median_memory_sample(const std::vector<Sample>& samples) {
    std::vector<const Sample*> sorted;
    for (const auto& sample : samples) {
        sorted.push_back(&sample);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Sample* a, const Sample* b) { return a->resident_kb < b->resident_kb; });
    return *sorted[(sorted.size() - 1) / 2];
}

// Where the memory of the two median starts went: by kind, then the mappings that differ most.
void print_memory_breakdown(const Sample& program, const Sample& floor) {
    constexpr size_t SHOWN_DIFFERENCES = 12;
    const auto program_kinds = by_kind(program.resident_kb_by_mapping);
    const auto floor_kinds = by_kind(floor.resident_kb_by_mapping);
    std::map<std::string, long> kinds = program_kinds;
    kinds.insert(floor_kinds.begin(), floor_kinds.end());
    const auto kb_in = [](const std::map<std::string, long>& map, const std::string& key) {
        const auto found = map.find(key);
        return found == map.end() ? 0L : found->second;
    };
    std::printf(
        "\nresident memory of the median starts (smaps Rss, MB)   program  minimal window  difference\n");
    for (const auto& [kind, ignored] : kinds) {
        const long a = kb_in(program_kinds, kind);
        const long b = kb_in(floor_kinds, kind);
        std::printf("  %-50s %7.1f %15.1f %+11.1f\n", kind.c_str(), a / 1024.0, b / 1024.0, (a - b) / 1024.0);
    }
    std::vector<std::pair<long, std::string>> differences;
    std::map<std::string, long> names = program.resident_kb_by_mapping;
    names.insert(floor.resident_kb_by_mapping.begin(), floor.resident_kb_by_mapping.end());
    for (const auto& [name, ignored] : names) {
        differences.emplace_back(
            kb_in(program.resident_kb_by_mapping, name) - kb_in(floor.resident_kb_by_mapping, name), name);
    }
    std::sort(differences.begin(), differences.end(),
              [](const auto& a, const auto& b) { return std::labs(a.first) > std::labs(b.first); });
    std::printf("the mappings that differ most (MB, program minus minimal window)\n");
    for (size_t i = 0; i < differences.size() && i < SHOWN_DIFFERENCES; ++i) {
        std::printf("  %+7.1f  %s\n", differences[i].first / 1024.0, differences[i].second.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const fs::path program = argc > 2 ? fs::path(argv[2]) : fs::path(VQ_PROGRAM_FILE);
    if (runs <= 0 || !fs::exists(program)) {
        std::fprintf(stderr, "usage: startup_bench [runs] [program]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "vq-startup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const fs::path root = pattern;
    int code = 0;
    try {
        fs::create_directories(root / "home");
        XServer x_server;
        WindowWatch watch(x_server.display());
        const auto variables = child_environment(x_server.display(), root / "home");
        const Candidate candidates[] = {{"program", copy_program(program, root)},
                                        {"minimal window", VQ_MINIMAL_WINDOW_FILE}};
        std::vector<Sample> samples[2];
        for (const auto& candidate : candidates) {
            measure(watch, candidate, variables);  // not counted
        }
        for (int run = 0; run < runs; ++run) {
            for (int i = 0; i < 2; ++i) {
                samples[i].push_back(measure(watch, candidates[i], variables));
            }
            for (int i = 0; i < 2; ++i) {
                const Sample& last = samples[i].back();
                std::fprintf(stderr, "run %2d %-15s mapped %.3f s, first frame %.3f s, %ld MB\n", run + 1,
                             candidates[i].name.c_str(), last.seconds_to_window, last.seconds_to_frame,
                             last.resident_kb / 1024);
            }
        }
        // Median, fastest and slowest of one measure over the starts of each candidate.
        struct Spread {
            double median, low, high;
        };
        const auto spread_of = [&samples](int candidate, auto measure) {
            std::vector<double> values;
            for (const auto& sample : samples[candidate]) {
                values.push_back(measure(sample));
            }
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            return Spread{median(values), *low, *high};
        };
        const auto row = [&spread_of](const char* what, auto measure, const char* unit, double goal) {
            const Spread program = spread_of(0, measure);
            const Spread floor = spread_of(1, measure);
            const double ratio = program.median / floor.median;
            std::printf("%-27s %7.3f %-2s (%.3f-%.3f) %7.3f %-2s (%.3f-%.3f) %5.2f%s\n", what, program.median,
                        unit, program.low, program.high, floor.median, unit, floor.low, floor.high, ratio,
                        goal <= 0       ? ""
                        : ratio <= goal ? "  goal met"
                                        : "  goal NOT met");
        };
        std::printf(
            "medians of %d starts (spread)  program                    minimal window             ratio\n",
            runs);
        row(
            "exec to viewable (mapped)", [](const Sample& s) { return s.seconds_to_window; }, "s", 0.0);
        row(
            "exec to first frame drawn", [](const Sample& s) { return s.seconds_to_frame; }, "s", 2.0);
        row(
            "resident memory 2 s later", [](const Sample& s) { return s.resident_kb / 1024.0; }, "MB", 1.6);
        print_memory_breakdown(median_memory_sample(samples[0]), median_memory_sample(samples[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        code = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return code;
}
