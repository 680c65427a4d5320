#pragma once
// The values the settings fields show, saved or not: text, whole-number and boolean variables
// by form key. The interface thread writes them on every edit; the server runner, the SteamCMD
// workers and the monitor read them from their own threads, so every access takes a lock.
// Whole-number variables keep the field's text and convert it on reading.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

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

    // Called with the key after every set_text/set_boolean, on the thread that set it (the
    // interface thread), so that bound fields can show values set by the program.
    using Listener = std::function<void(const std::string& key)>;
    size_t add_listener(Listener listener);
    void remove_listener(size_t id);

private:
    void notify(std::string_view key);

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

// Reads a field text as a whole number the way the settings fields do: surrounding blanks
// ignored, a fractional part cut off.
std::optional<long long> parse_whole_number(std::string_view text);

// The form variables of the settings views, made from the configuration at start-up.
void init_form_variables(const nlohmann::ordered_json& config, FormVars& vars, FormVars& day_vars);

}  // namespace vq
