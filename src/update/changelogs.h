#pragma once
// Change logs: the update server's changelog.json, the local update history file, the merge of
// both, and the text of the history dialog.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vq {

// Version text → change log, in order of first insertion; storing under a present key replaces
// the value and keeps the key's place. Keys are also indexed, so that a store takes constant
// time: a history and a change log of some hundred thousand entries merge in well under a second.
class OrderedTextMap {
public:
    void put(const std::string& key, const std::string& value);
    const std::string* find(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    void reserve(size_t count);
    bool operator==(const OrderedTextMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, size_t> index_;  // key → place in entries_
};

inline constexpr std::string_view NO_CHANGELOG = "暂无更新日志";
inline constexpr std::string_view CHANGELOG_UNAVAILABLE = "无法获取更新日志";

// The change log of `version` in changelog.json: the member named exactly so, else "default",
// else "暂无更新日志". A member that is not a text is shown as its JSON.
std::string changelog_for_version(const nlohmann::ordered_json& changelog, const std::string& version);

// Whether a changelog.json member names a version: it begins with a lower-case "v", or without
// its dots it is a non-empty run of decimal digits.
bool is_version_member_name(std::string_view name);

// The version members of changelog.json, in document order.
OrderedTextMap version_changelogs(const nlohmann::ordered_json& changelog);

// Entries of the update history text: headers "=== {version} @ {time} ===" with the text up to
// the next header; text before the first header is ignored; an entry with an empty version or
// text is skipped; a repeated version replaces the earlier text in its place.
OrderedTextMap parse_update_history(std::string_view text);

// The history file's entries; empty when it is missing, unreadable or not UTF-8.
OrderedTextMap load_local_update_history(const std::filesystem::path& history_file);

// Appends one entry (header, change log, empty line) with the platform's line ends; `time_text`
// is "%Y-%m-%d %H:%M:%S". Throws std::runtime_error when the file cannot be written.
void append_update_history(const std::filesystem::path& history_file, const std::string& version,
                           const std::string& changelog, const std::string& time_text);

// The local history first, then the server's change logs; a version in both keeps its local
// place and takes the server's text.
OrderedTextMap merge_changelogs(const OrderedTextMap& local, const OrderedTextMap& remote);

// The history dialog's text: newest version first (an unparsable version counts as [0], equal
// versions keep their order), each as "━━━ {v}{marker} ━━━", its text and an empty line;
// {marker} is " ◀ 当前版本" on the version equal to `current_version`. "暂无历史更新日志" when empty.
std::string history_dialog_text(const OrderedTextMap& changelogs, const std::string& current_version);

}  // namespace vq
