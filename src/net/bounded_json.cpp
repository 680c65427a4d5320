#include "net/bounded_json.h"

namespace vq::net {

nlohmann::ordered_json parse_bounded_json(std::string_view text, int max_depth) {
    using Json = nlohmann::ordered_json;
    const Json::parser_callback_t limit_depth = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_depth) {
            throw Json::out_of_range::create(406, "JSON 嵌套超过 " + std::to_string(max_depth) + " 层",
                                             nullptr);
        }
        return true;
    };
    return Json::parse(text.begin(), text.end(), limit_depth);
}

}  // namespace vq::net
