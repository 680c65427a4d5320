#include "monitor/status_formatters.h"

#include <cmath>
#include <stdexcept>

#include "core/json_values.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;

// One left-to-right pass, like a plain text replace: removed text never joins up again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string_view after_last_slash(std::string_view value) {
    const size_t slash = value.rfind('/');
    return slash == std::string_view::npos ? value : value.substr(slash + 1);
}

size_t digit_run(std::string_view text, size_t from) {
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end - from;
}

// Division that rounds down, so a (nonsensical) negative play time still splits consistently.
long long floor_div(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A connected player's name: "name", else "playerName" (the API has sent both); null when neither
// holds one.
Json player_name(const Json& player) {
    Json name = player.value("name", Json());
    return json_is_truthy(name) ? name : player.value("playerName", Json());
}

}  // namespace

std::string _format_game_phase(std::string_view phase) {
    if (phase.empty()) {
        return "--";
    }
    const std::string name =
        replace_all(replace_all(after_last_slash(phase), ".GP_Project_Assembly_", ""), "GP_", "");
    static constexpr std::pair<std::string_view, std::string_view> PHASES[] = {
        {"Project_Assembly_Phase_1", "Phase 1 - 发射平台"},
        {"Project_Assembly_Phase_2", "Phase 2 - 建造坞"},
        {"Project_Assembly_Phase_3", "Phase 3 - 太空电梯"},
    };
    for (const auto& [key, text] : PHASES) {
        if (phase.find(key) != std::string_view::npos) {
            return std::string(text);
        }
    }
    return replace_all(name, "_", " ");
}

std::string _format_duration(const Json& seconds) {
    if (!json_is_truthy(seconds)) {
        return "--";
    }
    if (!seconds.is_number() && !seconds.is_boolean()) {
        throw std::invalid_argument("游戏时长不是数字: " + seconds.dump());
    }
    const double value = seconds.is_boolean() ? 1.0 : seconds.get<double>();
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        throw std::invalid_argument("游戏时长超出范围: " + seconds.dump());
    }
    const long long total = static_cast<long long>(value);  // the fraction is dropped
    const long long days = floor_div(total, 86400);
    long long rest = total - days * 86400;
    const long long hours = rest / 3600;
    rest %= 3600;
    const long long minutes = rest / 60;
    const long long secs = rest % 60;

    std::string text;
    if (days != 0) {
        text += std::to_string(days) + "天";
    }
    if (hours != 0) {
        text += std::to_string(hours) + "小时";
    }
    if (minutes != 0) {
        text += std::to_string(minutes) + "分";
    }
    return text.empty() ? std::to_string(secs) + "秒" : text;
}

std::string _format_schematic(std::string_view schematic) {
    if (schematic.empty()) {
        return "--";
    }
    static constexpr std::string_view MARK = "Schematic_";
    for (size_t at = schematic.find(MARK); at != std::string_view::npos; at = schematic.find(MARK, at + 1)) {
        const size_t first = at + MARK.size();
        const size_t first_digits = digit_run(schematic, first);
        const size_t dash = first + first_digits;
        if (first_digits == 0 || dash >= schematic.size() || schematic[dash] != '-') {
            continue;
        }
        const size_t second_digits = digit_run(schematic, dash + 1);
        if (second_digits == 0) {
            continue;
        }
        return "T" + std::string(schematic.substr(first, first_digits)) + "-" +
               std::string(schematic.substr(dash + 1, second_digits));
    }
    const std::string name =
        replace_all(replace_all(after_last_slash(schematic), ".Schematic_", ""), "_C", "");
    return name.empty() ? "--" : replace_all(name, "_", " ");
}

std::string player_list_text(const Json& server_state, long long player_count) {
    const std::string nameless = "  " + std::to_string(player_count) + " 名玩家在线（API未返回名称）";
    if (!server_state.is_object() && json_is_truthy(server_state)) {
        throw std::invalid_argument("服务器状态不是对象");
    }
    const auto players = server_state.is_object() ? server_state.value("connectedPlayers", Json()) : Json();
    if (json_is_truthy(players)) {
        if (!players.is_array()) {
            throw std::invalid_argument("connectedPlayers 不是列表");
        }
        std::string text;
        int number = 0;
        for (const auto& player : players) {
            if (!player.is_object()) {
                throw std::invalid_argument("玩家条目不是对象: " + player.dump());
            }
            const Json name = player_name(player);
            if (!json_is_truthy(name)) {
                continue;
            }
            if (number > 0) {
                text += "\n";
            }
            text += "  " + std::to_string(++number) + ". " + value_text(name);
        }
        return number > 0 ? text : nameless;
    }
    if (player_count > 0) {
        return nameless;
    }
    return json_is_truthy(server_state) ? "  暂无在线玩家" : "  暂无数据";
}

std::vector<std::string> player_names(const Json& server_state, std::size_t limit) {
    std::vector<std::string> names;
    const auto players = server_state.is_object() ? server_state.value("connectedPlayers", Json()) : Json();
    if (!players.is_array()) {
        return names;
    }
    for (const auto& player : players) {
        if (names.size() >= limit) {
            break;
        }
        if (!player.is_object()) {
            continue;
        }
        const Json name = player_name(player);
        if (json_is_truthy(name)) {
            names.push_back(value_text(name));
        }
    }
    return names;
}

bool json_is_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<long long>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        case Json::value_t::binary:
            return !value.get_binary().empty();
    }
    return false;
}

}  // namespace vq
