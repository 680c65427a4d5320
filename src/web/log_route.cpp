#include "web/log_route.h"

#include <nlohmann/json.hpp>

#include "web/request_checks.h"

namespace vq::web {
namespace {

void keep_text(void* receiver, const char* text) {
    *static_cast<std::string*>(receiver) = text ? text : "";
}

JsonAnswer error(int status, const std::string& message) {
    return {status, nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                            nlohmann::json::error_handler_t::replace)};
}

}  // namespace

std::optional<long long> parse_log_after(const std::string& text) {
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

JsonAnswer answer_log_request(const VqWebController* controller, const std::optional<std::string>& after,
                              const std::optional<std::string>& lines, const std::string& run_id) {
    // With `after`, a poll may find a whole ring of new lines: all of them by default.
    const auto count = parse_log_lines(lines, after ? MAX_LOG_LINES : 200);
    if (!count) {
        return error(400, "lines 须为 0 到 " + std::to_string(MAX_LOG_LINES) + " 的整数");
    }
    std::optional<long long> after_id;
    if (after) {
        after_id = parse_log_after(*after);
        if (!after_id) {
            return error(400, "after 须为非负整数");
        }
    }
    std::string text;
    if (controller != nullptr && after_id && controller->read_log_after != nullptr) {
        controller->read_log_after(controller->context, *after_id, *count, &keep_text, &text);
    } else if (controller != nullptr && !after_id && controller->read_log != nullptr) {
        controller->read_log(controller->context, *count, &keep_text, &text);
    }
    if (text.empty()) {
        return error(503, "日志不可用");
    }
    if (!after_id) {
        return {200, std::move(text)};
    }
    auto answer = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!answer.is_object()) {
        return error(503, "日志不可用");
    }
    answer["run"] = run_id;
    return {200, answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace vq::web
