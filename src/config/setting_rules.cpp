// The rules that settings table rows name for their texts. Apart from the rest of the table's
// code: the web control end module, which reads the settings file with the table's rows but links
// nothing of config/, compiles this file (and the core helpers it uses) in itself.
#include "config/settings.h"
#include "core/time_of_day.h"

namespace vq {

bool is_time_of_day(std::string_view text) {
    return parse_time_of_day(text).has_value();
}

bool is_api_key_access(std::string_view text) {
    return text == "read" || text == "control";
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
