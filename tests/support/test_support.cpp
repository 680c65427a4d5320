#include "support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vq::test {

bool run_until(ManualDispatcher& dispatcher, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        dispatcher.run_pending();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ManualDispatcher::post(Task task) {
    post_delayed(std::chrono::milliseconds(0), std::move(task));
    return true;
}

void ManualDispatcher::post_delayed(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    entries_.push_back({now_ + delay, delay, std::move(task)});
}

size_t ManualDispatcher::run_pending() {
    size_t ran = 0;
    for (;;) {
        Task next;
        {
            std::lock_guard lock(mutex_);
            auto it =
                std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.due <= now_; });
            if (it == entries_.end()) {
                return ran;
            }
            next = std::move(it->task);
            entries_.erase(it);
        }
        next();
        ++ran;
    }
}

void ManualDispatcher::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

size_t ManualDispatcher::queued() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<std::chrono::milliseconds> ManualDispatcher::waiting_delays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& e : entries_) {
        if (e.delay.count() > 0) {
            delays.push_back(e.delay);
        }
    }
    return delays;
}

Clock::time_point FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::steady_point FakeClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_now_;
}

void FakeClock::set(time_point t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void FakeClock::advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    steady_now_ += by;
}

Clock::time_point FakeClock::local(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vq-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code error;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
    std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
    _putenv_s(name_.c_str(), previous_ ? previous_->c_str() : "");
#else
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
#endif
}

void run_without_file_rights(const std::function<void()>& fn) {
#ifdef _WIN32
    fn();
#else
    if (::geteuid() != 0) {
        fn();
        return;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        constexpr uid_t NOBODY = 65534;
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
            std::_Exit(2);
        }
        fn();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("unprivileged child failed");
    }
#endif
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace vq::test
