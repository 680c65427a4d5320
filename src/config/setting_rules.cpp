// The rules that settings table rows name for their texts. Apart from the rest of the table's
// code: the web control end module, which reads the settings file with the table's rows but links
// nothing of config/, compiles this file (and the white-space helpers it uses) in itself.
#include <optional>

#include "config/settings.h"
#include "core/white_space.h"

namespace vq {
namespace {

// One or two decimal digits, white space around them ignored.
std::optional<int> small_number(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool is_time_of_day(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto hour = small_number(text.substr(0, colon));
    const auto minute = small_number(text.substr(colon + 1));
    return hour && minute && *hour <= 23 && *minute <= 59;
}

bool is_notify_kind(std::string_view text) {
    for (const std::string_view name : NOTIFY_KIND_NAMES) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

}  // namespace vq
