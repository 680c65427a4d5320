#include "notify/notifier.h"

#include <utility>

#include "config/settings.h"
#include "core/white_space.h"
#include "notify/notify_events.h"
#include "notify/short_text.h"

namespace vq {
namespace {

// A service's answer beyond this is no answer (its error text is all that is read of it).
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024;
constexpr std::size_t MAX_ERROR_BYTES = 300;
constexpr const char* BAD_ADDRESS_TEXT = "通知地址无效（需以 https:// 或 http:// 开头）";

std::string seconds_text(std::chrono::milliseconds wait) {
    return std::to_string((wait.count() + 999) / 1000);
}

}  // namespace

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
        Outgoing message{*target, std::string(notify_event_id(*chosen)),
                         notification_text(notify_event_text(event.kind, event.detail), server_, event.time),
                         event.time};
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= MAX_QUEUED) {
                queue_.pop_front();
                ++dropped_;
            }
            queue_.push_back(std::move(message));
        }
        wake_.notify_one();
    } catch (...) {
        // Out of memory for one notification: it is given up, nothing else is disturbed.
    }
}

void Notifier::send_test(WebhookTarget target, TestAnswer answer) {
    target.url = std::string(trim_white_space(target.url));
    target.secret = std::string(trim_white_space(target.secret));
    const auto now = services_.clock.now();
    Outgoing message{std::move(target), "test", notification_text("🔔 这是一条测试通知", server_, now), now};
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        busy = test_under_way_;
        if (!busy) {
            test_under_way_ = true;
            test_ = TestRequest{std::move(message), answer};
        }
    }
    if (busy) {
        services_.dispatcher.post([answer = std::move(answer)] { answer("上一条测试通知仍在发送，请稍候"); });
        return;
    }
    wake_.notify_one();
}

void Notifier::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::optional<TestRequest> test;
        Outgoing message;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return test_.has_value() || !queue_.empty(); })) {
                return;
            }
            if (test_) {
                test = std::move(test_);
                test_.reset();
            } else {
                message = std::move(queue_.front());
                queue_.pop_front();
                if (dropped_ > 0) {
                    message.text +=
                        "\n（此前另有 " + std::to_string(dropped_) + " 条通知因积压过多未能发送）";
                    dropped_ = 0;
                }
            }
        }
        try {
            if (test) {
                // One try: the owner is waiting at the button for the answer.
                const Outcome outcome = deliver(test->message, 1, stop);
                {
                    std::lock_guard lock(mutex_);
                    test_under_way_ = false;
                }
                services_.dispatcher.post(
                    [answer = std::move(test->answer), text = outcome.sent ? TEST_SENT_TEXT : outcome.error] {
                        answer(text);
                    });
            } else {
                deliver(message, MAX_ATTEMPTS, stop);
            }
        } catch (...) {
            // Nothing leaves the worker; the message is given up (out of memory: the answer
            // to a test may be lost with it, and the button is free again).
            std::lock_guard lock(mutex_);
            test_under_way_ = false;
        }
    }
}

Notifier::Outcome Notifier::deliver(const Outgoing& message, int attempts, std::stop_token stop) {
    using Verdict = WebhookVerdict::Outcome;
    const bool logged = attempts > 1;  // a test's outcome is shown to the owner instead
    std::string error;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        WebhookVerdict verdict = try_once(message, stop);
        if (verdict.outcome == Verdict::Delivered) {
            last_logged_failure_.clear();
            return {true, {}};
        }
        error = std::move(verdict.error);
        if (stop.stop_requested()) {
            return {false, "已取消"};
        }
        if (verdict.outcome == Verdict::Refused) {
            if (logged) {
                log_failure("❌ 通知发送失败: " + error);
            }
            return {false, error};
        }
        if (attempt == attempts) {
            break;
        }
        const auto pause =
            verdict.wait.value_or(services_.timings.notify_retry_pause * (1LL << (attempt - 1)));
        if (pause > services_.timings.notify_longest_wait) {
            error += "（服务要求 " + seconds_text(pause) + " 秒后再试）";
            if (logged) {
                log_failure("❌ 通知发送失败，已放弃: " + error);
            }
            return {false, error};
        }
        if (!pause_(stop, pause)) {
            return {false, "已取消"};
        }
    }
    if (logged) {
        log_failure("❌ 通知发送失败（已尝试 " + std::to_string(attempts) + " 次）: " + error);
    }
    return {false, error};
}

WebhookVerdict Notifier::try_once(const Outgoing& message, std::stop_token stop) {
    using Verdict = WebhookVerdict::Outcome;
    const WebhookTarget& target = message.target;
    if (target.url.empty()) {
        return {Verdict::Refused, std::nullopt, "未填写通知地址"};
    }
    if (!is_webhook_address(target.url)) {
        return {Verdict::Refused, std::nullopt, BAD_ADDRESS_TEXT};
    }
    WebhookRequest request;
    try {
        request = build_webhook_request(target, {message.event_id, message.text, message.time, server_},
                                        services_.clock.now());
    } catch (const std::exception&) {
        return {Verdict::Refused, std::nullopt, "发送失败: 无法生成通知内容"};
    }
    // Whatever is said of the attempt must not carry the secrets: an error of the transfer may
    // quote the address, a service may echo what it was sent.
    std::vector<std::string_view> secrets = secret_parts_of_address(target.url);
    secrets.push_back(request.url);
    secrets.push_back(target.secret);
    const auto clean = [&](std::string_view text) {
        return one_line(without_secrets(std::string(text), secrets), MAX_ERROR_BYTES);
    };
    net::PostOptions options;
    options.timeout = services_.timings.notify_timeout;
    options.max_body_bytes = MAX_ANSWER_BYTES;
    options.stop = stop;
    try {
        WebhookVerdict verdict =
            read_webhook_answer(target.kind, http_.post_json(request.url, request.body, options));
        verdict.error = clean(verdict.error);
        return verdict;
    } catch (const net::HttpError& e) {
        // No answer at all (refused, time-out, certificate): worth another try.
        return {Verdict::RetryLater, std::nullopt, clean(std::string("网络错误: ") + e.what())};
    } catch (const std::exception& e) {
        return {Verdict::Refused, std::nullopt, clean(std::string("发送失败: ") + e.what())};
    }
}

void Notifier::log_failure(const std::string& line) {
    if (line == last_logged_failure_) {
        return;
    }
    last_logged_failure_ = line;
    services_.log.log_message(line);
}

}  // namespace vq
