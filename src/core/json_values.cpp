#include "core/json_values.h"

namespace vq {

bool is_truthy(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return !text.empty() && text != "0" && text != "false" && text != "False";
    }
    return !value.is_null() && !value.empty();
}

bool flag_member(const nlohmann::ordered_json& mapping, std::string_view key, bool fallback) {
    if (!mapping.is_object()) {
        return fallback;
    }
    const auto it = mapping.find(key);
    return it == mapping.end() ? fallback : is_truthy(*it);
}

std::string text_member(const nlohmann::ordered_json& mapping, std::string_view key) {
    if (!mapping.is_object()) {
        return {};
    }
    const auto it = mapping.find(key);
    return it != mapping.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string value_text(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace vq
