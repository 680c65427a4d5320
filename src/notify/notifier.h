#pragma once
// Sends the owner's chosen notifications to their web hook, on a worker of its own so that
// nothing waits for a slow or absent service: a bounded queue (the oldest message makes room,
// and the next message sent says how many were given up), a time-out per attempt, certificates
// verified, a few retries with growing pauses on 5xx, on 429 (as long as the service asks, by
// Retry-After or Discord's retry_after) and when no answer came; another 4xx is final and said
// once in the log. The address and the signing secret never reach the log, a text or an error.
//
// The settings are read when an event comes, so a change applies to the next message. A test
// message goes to the address the fields hold (saved or not), ahead of the queue, once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config_store.h"
#include "core/interruptible_sleep.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/subscription.h"
#include "net/http_client.h"
#include "notify/webhook_answer.h"
#include "notify/webhook_request.h"

namespace vq {

// What "发送测试通知" shows when the message went through.
inline constexpr const char* TEST_SENT_TEXT = "已发送";

class Notifier {
public:
    static constexpr std::size_t MAX_QUEUED = 100;
    // Tries of one message, the first included.
    static constexpr int MAX_ATTEMPTS = 5;

    // A pause of the worker between tries; false when the stop came first. Tests pass one that
    // notes the pause instead of sleeping it.
    using Pause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
    using TestAnswer = std::function<void(const std::string& answer)>;

    Notifier(const Services& services, const ConfigStore& config, Pause pause = sleep_unless_stopped,
             std::string server_name = {});
    // Ends the worker: a pause or a transfer under way is cut short; queued messages are dropped.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Interface thread: notifies of the stream's events while this object lives.
    void follow(ProgramEvents& events);

    // Any thread; never waits for the network. Queues the event's notification when the
    // settings name an address and choose the event.
    void notify(const ProgramEvent& event);

    // Any thread. Sends one test message to `target`; `answer` runs on the interface thread
    // with TEST_SENT_TEXT or what went wrong. A test asked for while another is on its way is
    // answered at once that it must wait.
    void send_test(WebhookTarget target, TestAnswer answer);

    // Where the saved settings send notifications; nothing when they name no address.
    static std::optional<WebhookTarget> saved_target(const Json& config);

private:
    struct Outgoing {
        WebhookTarget target;
        std::string event_id;
        std::string text;
        Clock::time_point time{};
    };
    struct TestRequest {
        Outgoing message;
        TestAnswer answer;
    };
    // How one message fared: sent, or the reason it was not.
    struct Outcome {
        bool sent = false;
        std::string error;
    };

    void run(std::stop_token stop);
    Outcome deliver(const Outgoing& message, int attempts, std::stop_token stop);
    WebhookVerdict try_once(const Outgoing& message, std::stop_token stop);
    // Worker only: a failure is logged once until a message goes through again.
    void log_failure(const std::string& line);

    const Services services_;
    const ConfigStore& config_;
    const Pause pause_;
    const std::string server_;
    const net::HttpClient http_{};
    Subscription events_;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Outgoing> queue_;       // guarded
    std::size_t dropped_ = 0;          // guarded: given up since the last message taken
    std::optional<TestRequest> test_;  // guarded
    bool test_under_way_ = false;      // guarded
    std::string last_logged_failure_;  // worker only

    std::jthread worker_;  // last: it starts once everything above is there
};

}  // namespace vq
