#include "update/changelogs.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/json_values.h"
#include "core/white_space.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "update/version.h"

namespace vq {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A history header at `at`: "=== ", an optional "v" and digits and dots (the version), " @ ",
// at least one character other than "=", and "===". Fills the version and the end of the match.
bool header_at(std::string_view text, size_t at, std::string_view& version, size_t& end) {
    constexpr std::string_view opening = "=== ";
    if (text.substr(at, opening.size()) != opening) {
        return false;
    }
    size_t pos = at + opening.size();
    const size_t version_start = pos;
    if (pos < text.size() && text[pos] == 'v') {
        ++pos;
    }
    const size_t digits_start = pos;
    while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) {
        ++pos;
    }
    if (pos == digits_start) {
        return false;
    }
    version = text.substr(version_start, pos - version_start);
    constexpr std::string_view at_sign = " @ ";
    if (text.substr(pos, at_sign.size()) != at_sign) {
        return false;
    }
    pos += at_sign.size();
    const size_t time_start = pos;
    while (pos < text.size() && text[pos] != '=') {
        ++pos;
    }
    if (pos == time_start || text.substr(pos, 3) != "===") {
        return false;
    }
    end = pos + 3;
    return true;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        unsigned long code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong =
            (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

void OrderedTextMap::put(const std::string& key, const std::string& value) {
    if (const auto it = index_.find(key); it != index_.end()) {
        entries_[it->second].second = value;
        return;
    }
    entries_.emplace_back(key, value);
    try {
        index_.emplace(key, entries_.size() - 1);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
}

void OrderedTextMap::reserve(size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
}

const std::string* OrderedTextMap::find(const std::string& key) const {
    const auto it = index_.find(key);
    return it != index_.end() ? &entries_[it->second].second : nullptr;
}

std::string changelog_for_version(const nlohmann::ordered_json& changelog, const std::string& version) {
    if (!changelog.is_object()) {
        throw std::runtime_error("changelog.json 不是对象");
    }
    if (const auto it = changelog.find(version); it != changelog.end()) {
        return value_text(*it);
    }
    if (const auto it = changelog.find("default"); it != changelog.end()) {
        return value_text(*it);
    }
    return std::string(NO_CHANGELOG);
}

bool is_version_member_name(std::string_view name) {
    if (!name.empty() && name.front() == 'v') {
        return true;
    }
    bool any_digit = false;
    for (const char c : name) {
        if (c == '.') {
            continue;
        }
        if (!is_digit(c)) {
            return false;
        }
        any_digit = true;
    }
    return any_digit;
}

OrderedTextMap version_changelogs(const nlohmann::ordered_json& changelog) {
    if (!changelog.is_object()) {
        throw std::runtime_error("changelog.json 不是对象");
    }
    OrderedTextMap result;
    for (const auto& [name, value] : changelog.items()) {
        if (is_version_member_name(name)) {
            result.put(name, value_text(value));
        }
    }
    return result;
}

OrderedTextMap parse_update_history(std::string_view text) {
    struct Header {
        std::string_view version;
        size_t start;
        size_t end;
    };
    std::vector<Header> headers;
    size_t pos = 0;
    while ((pos = text.find("=== ", pos)) != std::string_view::npos) {
        std::string_view version;
        size_t end = 0;
        if (header_at(text, pos, version, end)) {
            headers.push_back({version, pos, end});
            pos = end;
        } else {
            ++pos;
        }
    }
    OrderedTextMap result;
    for (size_t i = 0; i < headers.size(); ++i) {
        const size_t body_end = i + 1 < headers.size() ? headers[i + 1].start : text.size();
        const auto version = trim_white_space(headers[i].version);
        const auto body = trim_white_space(text.substr(headers[i].end, body_end - headers[i].end));
        if (!version.empty() && !body.empty()) {
            result.put(std::string(version), std::string(body));
        }
    }
    return result;
}

OrderedTextMap load_local_update_history(const std::filesystem::path& history_file) {
    std::error_code error;
    if (!std::filesystem::exists(history_file, error)) {
        return {};
    }
    try {
        const std::string text = platform::read_file(history_file);
        if (!is_valid_utf8(text)) {
            return {};
        }
        // Written with the platform's line ends (CR LF on Windows); read back as plain "\n" text.
        std::string lf_text;
        lf_text.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                lf_text.push_back(text[i]);
            }
        }
        return parse_update_history(lf_text);
    } catch (const std::exception&) {
        return {};
    }
}

void append_update_history(const std::filesystem::path& history_file, const std::string& version,
                           const std::string& changelog, const std::string& time_text) {
    const std::string entry = platform::with_platform_line_ends("=== " + version + " @ " + time_text +
                                                                " ===\n" + changelog + "\n\n");
    std::ofstream out(history_file, std::ios::binary | std::ios::app);
    if (!out) {
        throw std::runtime_error("无法打开 " + platform::path_to_utf8(history_file));
    }
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("无法写入 " + platform::path_to_utf8(history_file));
    }
}

OrderedTextMap merge_changelogs(const OrderedTextMap& local, const OrderedTextMap& remote) {
    OrderedTextMap merged;
    merged.reserve(local.size() + remote.size());
    for (const auto& [version, text] : local.entries()) {
        merged.put(version, text);
    }
    for (const auto& [version, text] : remote.entries()) {
        merged.put(version, text);
    }
    return merged;
}

std::string history_dialog_text(const OrderedTextMap& changelogs, const std::string& current_version) {
    if (changelogs.empty()) {
        return "暂无历史更新日志";
    }
    std::vector<std::pair<VersionList, const std::pair<std::string, std::string>*>> sorted;
    for (const auto& entry : changelogs.entries()) {
        sorted.emplace_back(try_parse_version(entry.first).value_or(VersionList{0}), &entry);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return is_newer_version(a.first, b.first); });
    std::string text;
    for (const auto& [ignored, entry] : sorted) {
        const std::string marker = entry->first == current_version ? " ◀ 当前版本" : "";
        if (!text.empty()) {
            text += '\n';
        }
        text += "━━━ " + entry->first + marker + " ━━━\n" + entry->second + "\n";
    }
    return text;
}

}  // namespace vq
