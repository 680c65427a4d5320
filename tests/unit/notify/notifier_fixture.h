#pragma once
// What the notifier's tests share: a web hook on 127.0.0.1 that records what it is sent and
// answers as the test scripts it, and a fixture with a notifier whose pauses move the test's
// clock on at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "notify/notifier.h"
#include "support/local_http_server.h"
#include "support/settings_fixture.h"

namespace vq::test {

using namespace std::chrono_literals;
using PlainJson = nlohmann::json;  // compared without regard to member order

// A web hook on 127.0.0.1 that records what it is sent and answers as the test scripts it.
class HookReceiver {
public:
    struct Answer {
        int status = 200;
        std::string body = R"({"errcode":0,"errmsg":"ok"})";
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    struct Received {
        std::string path;
        httplib::Params params;
        std::string body;
        std::string user_agent;
        Clock::time_point at{};  // on the test's clock
        int status = 0;          // answered with
        PlainJson json() const { return PlainJson::parse(body); }
        std::string text() const {
            const PlainJson j = json();
            return j.contains("text") && j["text"].is_string() ? j["text"].get<std::string>() : j.dump();
        }
    };

    explicit HookReceiver(const Clock& clock) : clock_(clock) {
        http_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                std::unique_lock lock(mutex_);
                received_.push_back(
                    {req.path, req.params, req.body, req.get_header_value("User-Agent"), clock_.now()});
                const size_t index = received_.size() - 1;
                changed_.notify_all();
                changed_.wait(lock, [this] { return gate_open_; });
                if (!answers_.empty()) {
                    answer = answers_.front();
                    answers_.erase(answers_.begin());
                } else if (answer_by_) {
                    answer = answer_by_();
                }
                received_[index].status = answer.status;
            }
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers) {
                res.set_header(name, value);
            }
            res.set_content(answer.body, "application/json");
        });
        http_.start();
    }
    ~HookReceiver() {
        open_gate();
        http_.stop();
    }

    std::string url(const std::string& path = "/hook") const { return http_.url(path); }
    // The next requests get these answers, in order; then 200 with an "ok" body.
    void answer_with(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
    }
    // When no scripted answer is left: the answer this gives (on the receiver's thread).
    void answer_by(std::function<Answer()> answer) {
        std::lock_guard lock(mutex_);
        answer_by_ = std::move(answer);
    }
    // Requests wait in the handler (recorded already) until the gate opens again.
    void close_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // True once `count` requests came (within 20 s).
    bool wait_for(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return received_.size() >= count; });
    }

private:
    const Clock& clock_;
    test::LocalHttpServer http_;
    mutable std::mutex mutex_;
    std::function<Answer()> answer_by_;  // guarded
    std::condition_variable changed_;
    std::vector<Received> received_;  // guarded
    std::vector<Answer> answers_;     // guarded
    bool gate_open_ = true;           // guarded
};

class NotifierTest : public ::testing::Test, public test::SettingsFixture {
protected:
    NotifierTest() {
        config.load_config();
        timings.notify_retry_pause = 1000ms;
        timings.notify_longest_wait = 60000ms;
        timings.notify_timeout = 5000ms;
        // A pause moves the test's clock on by as much, at once.
        make_notifier([this](std::stop_token stop, std::chrono::milliseconds pause) {
            std::lock_guard lock(pauses_mutex_);
            pauses_.push_back(pause);
            clock.set(clock.now() + pause);
            return !stop.stop_requested();
        });
    }

    void make_notifier(Notifier::Pause pause) {
        notifier.reset();
        notifier = std::make_unique<Notifier>(with_timings(timings), config, std::move(pause), "game-pc");
    }

    void set_target(const std::string& url, const std::string& kind, const std::string& secret = "",
                    std::optional<Json> events = std::nullopt) {
        config.modify([&](Json& settings) {
            settings["notify_url"] = url;
            settings["notify_kind"] = kind;
            settings["notify_secret"] = secret;
            if (events) {
                settings["notify_events"] = *events;
            }
        });
    }

    void publish(ProgramEventKind kind, std::string detail = "") {
        notifier->notify({kind, clock.now(), detail});
    }

    std::vector<std::chrono::milliseconds> pauses() {
        std::lock_guard lock(pauses_mutex_);
        return pauses_;
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> lines;
        for (const auto& line : messages()) {
            if (line.find("通知") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::string text_at_ten(const std::string& text) const {
        return "[game-pc] " + text + " (2026-12-15 10:00:00)";
    }

    HookReceiver hook{clock};
    Timings timings;
    std::mutex pauses_mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::unique_ptr<Notifier> notifier;  // last: it goes first
};

}  // namespace vq::test

// The names the notifier's test files use unqualified; they are written inside this namespace.
namespace vq::notifier_tests {

using namespace std::chrono_literals;
using test::HookReceiver;
using test::NotifierTest;
using test::PlainJson;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

}  // namespace vq::notifier_tests
