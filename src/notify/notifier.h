#pragma once
// Sends the owner's chosen notifications to their web hook, on a worker of its own so that
// nothing waits for a slow or absent service: a bounded queue (the oldest message makes room,
// and the next message sent says how many were given up), a time-out per attempt, certificates
// verified, a few retries with growing pauses on 5xx, on 429 (as long as the service asks, by
// Retry-After or Discord's retry_after) and when no answer came; another 4xx is final and said
// once in the log (once per kind of failure: status and error code, not the wording). The
// address and the signing secret never reach the log, a text or an error.
//
// Failures and crashes go before the rest. A message waiting for its next try holds up no other:
// a failure that comes meanwhile and a test message go at once. DingTalk and WeCom robots are
// paced (see SendPacing); messages that queued up for one of them meanwhile go as one ("另有 N
// 条事件"), so a burst loses nothing. At quit, what is queued is delivered for a short while.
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
#include <vector>

#include "config/config_store.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/subscription.h"
#include "net/http_client.h"
#include "notify/send_pacing.h"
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
    // "Too many messages" answers one message may get before it is given up (each followed by a
    // wait of a minute or more: DingTalk's block of 10 minutes is waited out).
    static constexpr int MAX_RATE_LIMITED = 30;
    // A message that folds others in stays below this (WeCom takes 2048 bytes of text).
    static constexpr std::size_t MAX_FOLDED_BYTES = 1800;

    // A wait of the worker until a message may go; false when the stop came first. It may end
    // early (the worker looks again at what is due). Nothing: the worker's own wait, which a
    // new message or a test ends. Tests pass one that moves their clock on instead.
    using Pause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
    using TestAnswer = std::function<void(const std::string& answer)>;

    Notifier(const Services& services, const ConfigStore& config, Pause pause = {},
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

    // Interface thread, at quit: delivers what is queued, each message tried once and without
    // pacing, for at most the timings' notify_quit_wait. True when nothing was left.
    bool deliver_queued();

    // Where the saved settings send notifications; nothing when they name no address.
    static std::optional<WebhookTarget> saved_target(const Json& config);

private:
    struct Outgoing {
        WebhookTarget target;
        std::string event_id;
        std::string text;
        std::vector<std::string> folded;  // texts of the later events this message carries too
        Clock::time_point time{};
        bool urgent = false;
        int failed_tries = 0;
        int rate_limited = 0;
        Clock::time_point not_before{};  // waiting for its next try until then
        bool tried_at_quit = false;
        std::string full_text() const;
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

    // What the worker does next (taken under the lock).
    struct Next {
        std::optional<TestRequest> test;
        std::optional<Outgoing> message;
        std::chrono::milliseconds wait{0};
    };

    void run(std::stop_token stop);
    Next take_next();                                          // with mutex_ held
    void fold_into(Outgoing& message, Clock::time_point now);  // with mutex_ held
    void requeue(Outgoing message);                            // with mutex_ held
    void send_test_now(TestRequest& test, std::stop_token stop);
    // One try of a queued message; the message back in the queue when it is to be tried again.
    void send_queued(Outgoing message, std::stop_token stop);
    // The failed message given up, or its next try planned; false when given up.
    bool plan_retry(Outgoing& message, const WebhookVerdict& verdict);
    WebhookVerdict try_once(const Outgoing& message, std::stop_token stop);
    bool wait_for_wake(std::stop_token stop, std::chrono::milliseconds wait);
    // Worker only: a failure is logged once until a message goes through again; failures are
    // told apart by `key` (the words may differ for the same failure).
    void log_failure(const std::string& key, const std::string& line);

    const Services services_;
    const ConfigStore& config_;
    const Pause pause_;
    const std::string server_;
    const net::HttpClient http_{};
    Subscription events_;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;  // the queue emptied, or a message was dealt with
    std::deque<Outgoing> queue_;        // guarded: the urgent first, each part in order
    std::size_t dropped_ = 0;           // guarded: given up since the last message taken
    std::optional<TestRequest> test_;   // guarded
    bool test_under_way_ = false;       // guarded
    bool woken_ = false;                // guarded: something came since the worker last looked
    bool in_flight_ = false;            // guarded: a queued message is being sent
    bool draining_ = false;             // guarded: quitting
    SendPacing pacing_;                 // worker only
    std::string last_logged_failure_;   // worker only

    std::jthread worker_;  // last: it starts once everything above is there
};

}  // namespace vq
