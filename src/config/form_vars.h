#pragma once
// The values the settings fields show, saved or not: text, whole-number and boolean variables
// by form key. The interface thread writes them on every edit; the server runner, the SteamCMD
// workers and the monitor read them from their own threads, so every access takes a lock.
// Whole-number variables keep the field's text and convert it on reading.
//
// Concerns read a setting's field through its table row: get<Setting::GamePort>() is the number
// in the field, or the table's default when the field holds none or one outside the row's range.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace vq {

// Reads a field text as a whole number the way the settings fields do: surrounding blanks
// ignored, a fractional part cut off.
std::optional<long long> parse_whole_number(std::string_view text);

class FormVars {
public:
    enum class Kind { Text, WholeNumber, Boolean };

    // Makes a variable (or replaces its kind and value). Unknown keys are created on first
    // definition only; reading an undefined key throws std::out_of_range.
    void define(std::string_view key, Kind kind, const nlohmann::ordered_json& initial);

    bool contains(std::string_view key) const;
    Kind kind(std::string_view key) const;

    // The field's text (for a boolean "1" or "0").
    std::string text(std::string_view key) const;
    // The value as a whole number: "12" → 12, "12.7" → 12, "-3.9" → -3; nothing for "",
    // "abc" or a number out of range.
    std::optional<long long> whole_number(std::string_view key) const;
    bool boolean(std::string_view key) const;

    void set_text(std::string_view key, std::string value);
    void set_boolean(std::string_view key, bool value);

    // The field of a setting as it stands (its form variable named by the table).
    bool contains(Setting setting) const { return contains(form_key(setting)); }
    std::string text(Setting setting) const { return text(form_key(setting)); }
    std::optional<long long> whole_number(Setting setting) const { return whole_number(form_key(setting)); }
    void set_text(Setting setting, std::string value) { set_text(form_key(setting), std::move(value)); }

    // The field's value when the form has the variable and it holds a valid value: a text the row
    // accepts, the flag, a whole number within the row's range.
    template <Setting S>
    std::optional<SettingValue<S>> find() const {
        static_assert(!form_key(S).empty(), "no settings view edits this setting");
        constexpr SettingKind kind = spec(S).kind;
        if constexpr (kind == SettingKind::Boolean) {
            return find_boolean(form_key(S));
        } else {
            auto field = find_text(form_key(S));
            if constexpr (kind == SettingKind::Text) {
                if (field && spec(S).accepts != nullptr && !spec(S).accepts(*field)) {
                    return std::nullopt;
                }
                return field;
            } else {
                const auto number = field ? parse_whole_number(*field) : std::nullopt;
                return number && within_range<S>(*number) ? number : std::nullopt;
            }
        }
    }
    // find(), else the table's default.
    template <Setting S>
    SettingValue<S> get() const {
        if (auto value = find<S>()) {
            return std::move(*value);
        }
        return setting_default<S>();
    }

    // Called with the key after every set_text/set_boolean, on the thread that set it (the
    // interface thread), so that bound fields can show values set by the program.
    using Listener = std::function<void(const std::string& key)>;
    size_t add_listener(Listener listener);
    void remove_listener(size_t id);

private:
    void notify(std::string_view key);
    std::optional<std::string> find_text(std::string_view key) const;
    std::optional<bool> find_boolean(std::string_view key) const;

    struct Variable {
        Kind kind;
        std::string text;
        bool flag = false;
    };
    const Variable& at_locked(std::string_view key) const;
    Variable& at_locked(std::string_view key) {
        return const_cast<Variable&>(static_cast<const FormVars*>(this)->at_locked(key));
    }

    mutable std::mutex mutex_;
    std::map<std::string, Variable, std::less<>> variables_;
    std::map<size_t, std::shared_ptr<Listener>> listeners_;
    size_t next_listener_id_ = 1;
};

// The form variables of the settings views, made from the configuration at start-up.
void init_form_variables(const nlohmann::ordered_json& config, FormVars& vars, FormVars& day_vars);

}  // namespace vq
