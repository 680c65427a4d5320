#include "notify/notifier.h"

#include <algorithm>
#include <utility>

#include "config/settings.h"
#include "core/program_version.h"
#include "core/white_space.h"
#include "notify/notify_events.h"
#include "notify/short_text.h"

namespace vq {
namespace {

using Verdict = WebhookVerdict::Outcome;
using std::chrono::milliseconds;

// A service's answer beyond this is no answer (its error text is all that is read of it).
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024;
constexpr std::size_t MAX_ERROR_BYTES = 300;
constexpr const char* BAD_ADDRESS_TEXT = "通知地址无效（需以 https:// 或 http:// 开头）";

std::string seconds_text(milliseconds wait) {
    return std::to_string((wait.count() + 999) / 1000);
}

milliseconds wait_until(Clock::time_point due, Clock::time_point now) {
    return std::chrono::ceil<milliseconds>(due - now);
}

// Failures and crashes: what the owner most needs to hear of.
bool is_urgent(NotifyEvent event) {
    switch (event) {
        case NotifyEvent::ServerCrashed:
        case NotifyEvent::CrashLoop:
        case NotifyEvent::ServerHung:
        case NotifyEvent::BackupFailed:
        case NotifyEvent::ServerUpdateFailed:
            return true;
        default:
            return false;
    }
}

bool same_target(const WebhookTarget& a, const WebhookTarget& b) {
    return a.kind == b.kind && a.url == b.url && a.secret == b.secret;
}

// What tells one failure from another in the log.
std::string failure_key(NotifyKind kind, const WebhookVerdict& verdict) {
    if (verdict.status == 0) {
        return "no answer: " + verdict.error;
    }
    return std::string(notify_kind_name(kind)) + " " + std::to_string(verdict.status) + " " +
           (verdict.code ? std::to_string(*verdict.code) : std::string("-"));
}

}  // namespace

std::string Notifier::Outgoing::full_text() const {
    if (folded.empty()) {
        return text;
    }
    std::string full = text + "\n另有 " + std::to_string(folded.size()) + " 条事件:";
    for (const auto& line : folded) {
        full += "\n" + line;
    }
    return full;
}

Notifier::Notifier(const Services& services, const ConfigStore& config, Pause pause, std::string server_name)
    : services_(services),
      config_(config),
      pause_(std::move(pause)),
      server_(server_name.empty() ? notify_server_name() : std::move(server_name)),
      worker_([this](std::stop_token stop) { run(stop); }) {}

Notifier::~Notifier() {
    events_.reset();
    worker_.request_stop();
    // jthread joins here, before the members the worker uses go.
}

std::optional<WebhookTarget> Notifier::saved_target(const Json& config) {
    WebhookTarget target;
    target.url = std::string(trim_white_space(get_setting<Setting::NotifyUrl>(config)));
    if (target.url.empty()) {
        return std::nullopt;
    }
    target.secret = std::string(trim_white_space(get_setting<Setting::NotifySecret>(config)));
    target.kind = notify_kind_from_name(get_setting<Setting::NotifyKind>(config)).value_or(NotifyKind::Json);
    return target;
}

void Notifier::follow(ProgramEvents& events) {
    events_ = events.subscribe([this](const ProgramEvent& event) { notify(event); });
}

void Notifier::notify(const ProgramEvent& event) {
    try {
        const auto chosen = notify_event_of(event.kind);
        if (!chosen) {
            return;
        }
        const auto target = config_.read([&](const Json& config) -> std::optional<WebhookTarget> {
            if (!is_chosen(chosen_notify_events(config), *chosen)) {
                return std::nullopt;
            }
            return saved_target(config);
        });
        if (!target) {
            return;
        }
        const std::string detail = without_mentions(target->kind, event.detail);
        Outgoing message{*target,
                         std::string(notify_event_id(*chosen)),
                         notification_text(notify_event_text(event.kind, detail), server_, event.time),
                         {},
                         event.time,
                         is_urgent(*chosen)};
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= MAX_QUEUED) {
                // The oldest of the rest makes room; of failures only when there is nothing else.
                auto oldest =
                    std::find_if(queue_.begin(), queue_.end(), [](const Outgoing& m) { return !m.urgent; });
                queue_.erase(oldest == queue_.end() ? queue_.begin() : oldest);
                ++dropped_;
            }
            const auto place = message.urgent ? std::find_if(queue_.begin(), queue_.end(),
                                                             [](const Outgoing& m) { return !m.urgent; })
                                              : queue_.end();
            queue_.insert(place, std::move(message));
            woken_ = true;
        }
        wake_.notify_all();
    } catch (...) {
        // Out of memory for one notification: it is given up, nothing else is disturbed.
    }
}

void Notifier::send_test(WebhookTarget target, TestAnswer answer) {
    target.url = std::string(trim_white_space(target.url));
    target.secret = std::string(trim_white_space(target.secret));
    const auto now = services_.clock.now();
    Outgoing message{
        std::move(target), "test", notification_text("🔔 这是一条测试通知", server_, now), {}, now};
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        busy = test_under_way_;
        if (!busy) {
            test_under_way_ = true;
            test_ = TestRequest{std::move(message), answer};
            woken_ = true;
        }
    }
    if (busy) {
        services_.dispatcher.post([answer = std::move(answer)] { answer("上一条测试通知仍在发送，请稍候"); });
        return;
    }
    wake_.notify_all();
}

bool Notifier::deliver_queued() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    woken_ = true;
    wake_.notify_all();
    return idle_.wait_for(lock, services_.timings.notify_quit_wait,
                          [this] { return queue_.empty() && !in_flight_; });
}

void Notifier::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        Next next;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return test_.has_value() || !queue_.empty(); })) {
                return;
            }
            try {
                next = take_next();
            } catch (...) {
                continue;  // out of memory: looked at again
            }
        }
        if (next.test) {
            send_test_now(*next.test, stop);
        } else if (next.message) {
            send_queued(std::move(*next.message), stop);
        } else if (!(pause_ ? pause_(stop, next.wait) : wait_for_wake(stop, next.wait))) {
            return;
        }
    }
}

Notifier::Next Notifier::take_next() {
    Next next;
    woken_ = false;
    if (test_) {
        next.test = std::move(test_);
        test_.reset();
        return next;
    }
    const auto now = services_.clock.now();
    Outgoing& head = queue_.front();
    if (!draining_) {
        Clock::time_point ready = head.not_before;
        if (SendPacing::paces(head.target.kind)) {
            ready = std::max(ready, pacing_.ready_at(head.target.url, now));
        }
        if (ready > now) {
            next.wait = std::min(wait_until(ready, now), services_.timings.notify_longest_wait);
            return next;
        }
    }
    next.message = std::move(head);
    queue_.pop_front();
    next.message->tried_at_quit = draining_;
    if (SendPacing::paces(next.message->target.kind)) {
        fold_into(*next.message, now);
    }
    if (dropped_ > 0) {
        next.message->text += "\n（此前另有 " + std::to_string(dropped_) + " 条通知因积压过多未能发送）";
        dropped_ = 0;
    }
    in_flight_ = true;
    return next;
}

void Notifier::fold_into(Outgoing& message, Clock::time_point now) {
    std::size_t size = message.full_text().size();
    for (auto it = queue_.begin(); it != queue_.end();) {
        const std::size_t more = it->text.size() + 1 + (message.folded.empty() ? 32 : 0);
        if (!same_target(it->target, message.target) || !it->folded.empty() ||
            (it->not_before > now && !draining_) || size + more > MAX_FOLDED_BYTES) {
            ++it;
            continue;
        }
        size += more;
        message.folded.push_back(std::move(it->text));
        message.urgent = message.urgent || it->urgent;
        it = queue_.erase(it);
    }
}

void Notifier::requeue(Outgoing message) {
    // Back at the head of its part: it stays before the messages that came after it.
    const auto place = message.urgent ? queue_.begin()
                                      : std::find_if(queue_.begin(), queue_.end(),
                                                     [](const Outgoing& m) { return !m.urgent; });
    queue_.insert(place, std::move(message));
}

void Notifier::send_test_now(TestRequest& test, std::stop_token stop) {
    std::string answer;
    try {
        // One try, not held back by waits or pacing: the owner is waiting at the button.
        if (SendPacing::paces(test.message.target.kind)) {
            pacing_.sent(test.message.target.url, services_.clock.now());
        }
        const WebhookVerdict verdict = try_once(test.message, stop);
        answer = verdict.outcome == Verdict::Delivered ? TEST_SENT_TEXT
                 : stop.stop_requested()               ? "已取消"
                                                       : verdict.error;
    } catch (...) {
        answer = "发送失败";
    }
    {
        std::lock_guard lock(mutex_);
        test_under_way_ = false;
    }
    services_.dispatcher.post(
        [reply = std::move(test.answer), answer = std::move(answer)] { reply(answer); });
}

void Notifier::send_queued(Outgoing message, std::stop_token stop) {
    bool again = false;
    try {
        if (SendPacing::paces(message.target.kind)) {
            pacing_.sent(message.target.url, services_.clock.now());
        }
        const WebhookVerdict verdict = try_once(message, stop);
        if (verdict.outcome == Verdict::Delivered) {
            last_logged_failure_.clear();
        } else if (!stop.stop_requested()) {
            again = plan_retry(message, verdict);
        }
    } catch (...) {
        // Nothing leaves the worker; the message is given up (out of memory).
    }
    {
        std::lock_guard lock(mutex_);
        if (again && !stop.stop_requested()) {
            requeue(std::move(message));
        }
        in_flight_ = false;
    }
    idle_.notify_all();
}

bool Notifier::plan_retry(Outgoing& message, const WebhookVerdict& verdict) {
    const std::string key = failure_key(message.target.kind, verdict);
    if (verdict.outcome == Verdict::Refused) {
        log_failure(key, "❌ 通知发送失败: " + verdict.error);
        return false;
    }
    bool draining = false;
    {
        std::lock_guard lock(mutex_);
        draining = draining_;
    }
    if (draining) {
        // At quit each message gets one more try (the one under way then included), no pause.
        if (!message.tried_at_quit) {
            return true;
        }
        log_failure(key, "❌ 通知发送失败（程序退出，未再重试）: " + verdict.error);
        return false;
    }
    const auto now = services_.clock.now();
    const milliseconds longest = services_.timings.notify_longest_wait;
    if (verdict.rate_limited && SendPacing::paces(message.target.kind)) {
        // The robot is blocked for a while: the message waits it out, and so do the others.
        const milliseconds hold =
            std::max<milliseconds>(SendPacing::RATE_LIMIT_WAIT, verdict.wait.value_or(milliseconds(0)));
        if (hold <= longest && ++message.rate_limited <= MAX_RATE_LIMITED) {
            pacing_.hold(message.target.url, now + hold);
            return true;
        }
        log_failure(key, "❌ 通知发送失败，已放弃: " + verdict.error);
        return false;
    }
    ++message.failed_tries;
    if (message.failed_tries >= MAX_ATTEMPTS) {
        log_failure(key,
                    "❌ 通知发送失败（已尝试 " + std::to_string(MAX_ATTEMPTS) + " 次）: " + verdict.error);
        return false;
    }
    const milliseconds pause =
        verdict.wait.value_or(services_.timings.notify_retry_pause * (1LL << (message.failed_tries - 1)));
    if (pause > longest) {
        log_failure(key, "❌ 通知发送失败，已放弃: " + verdict.error + "（服务要求 " + seconds_text(pause) +
                             " 秒后再试）");
        return false;
    }
    message.not_before = now + pause;
    return true;
}

WebhookVerdict Notifier::try_once(const Outgoing& message, std::stop_token stop) {
    const WebhookTarget& target = message.target;
    if (target.url.empty()) {
        return {Verdict::Refused, std::nullopt, "未填写通知地址"};
    }
    if (!is_webhook_address(target.url)) {
        return {Verdict::Refused, std::nullopt, BAD_ADDRESS_TEXT};
    }
    WebhookRequest request;
    try {
        request = build_webhook_request(
            target, {message.event_id, message.full_text(), message.time, server_}, services_.clock.now());
    } catch (const std::exception&) {
        return {Verdict::Refused, std::nullopt, "发送失败: 无法生成通知内容"};
    }
    // Whatever is said of the attempt must not carry the secrets: an error of the transfer may
    // quote the address, a service may echo what it was sent. They go before anything is cut.
    std::vector<std::string_view> secrets = secret_parts_of_address(target.url);
    const auto request_parts = secret_parts_of_address(request.url);
    secrets.insert(secrets.end(), request_parts.begin(), request_parts.end());
    secrets.push_back(target.secret);
    const auto clean = [&](std::string_view text) {
        return one_line(without_sender_address(without_secrets(std::string(text), secrets)), MAX_ERROR_BYTES);
    };
    net::PostOptions options;
    options.timeout = services_.timings.notify_timeout;
    options.max_body_bytes = MAX_ANSWER_BYTES;
    options.stop = stop;
    options.headers.emplace_back("User-Agent", "Velquarry/" + std::string(LOCAL_VERSION));
    try {
        WebhookVerdict verdict =
            read_webhook_answer(target.kind, http_.post_json(request.url, request.body, options), secrets);
        verdict.error = clean(verdict.error);
        return verdict;
    } catch (const net::HttpError& e) {
        // No answer at all (refused, time-out, certificate): worth another try.
        return {Verdict::RetryLater, std::nullopt, clean(std::string("网络错误: ") + e.what())};
    } catch (const std::exception& e) {
        return {Verdict::Refused, std::nullopt, clean(std::string("发送失败: ") + e.what())};
    }
}

bool Notifier::wait_for_wake(std::stop_token stop, milliseconds wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, wait, [this] { return woken_; });
    return !stop.stop_requested();
}

void Notifier::log_failure(const std::string& key, const std::string& line) {
    if (key == last_logged_failure_) {
        return;
    }
    last_logged_failure_ = key;
    services_.log.log_message(line);
}

}  // namespace vq
