/*
 * Holds form field values by key, each as a text or a flag, and converts between the two when a
 * field is read or set the other way. init_form_variables fills the fields from the configuration.
 * Later changes go through set_text and set_boolean, which store the value under the mutex and
 * call the listeners after releasing it. Numbers are kept as text and parsed only on reading, so a
 * number field can hold unfinished input. An undefined key throws std::out_of_range, except in the
 * find methods, which return nothing.
 */
#include "config/form_vars.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "config/config_store.h"
#include "config/settings.h"
#include "core/json_values.h"
#include "core/white_space.h"

namespace vq {
namespace {

// How a configuration value appears in a field: texts as they are, other values as JSON text.
std::string field_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    // Written as "1" and "0", not as JSON's true and false, to match what text_of gives for a
    // flag.
    if (value.is_boolean()) {
        return value.get<bool>() ? "1" : "0";
    }
    return value.dump();
}

}  // namespace

// Tries an exact integer first, then a real number cut off towards zero: " +8080 " gives 8080,
// "1e3" gives 1000 and "-2.9" gives -2. Empty text, trailing characters as in "12px" and values
// out of range give nothing.
std::optional<long long> parse_whole_number(std::string_view text) {
    text = trim_white_space(text);
    // std::from_chars accepts a leading minus but no plus. A lone "+" leaves an empty text, which
    // the next check turns away.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    long long whole = 0;
    // The integer parse comes first because a double is exact only up to 53 bits: 9007199254740993
    // would come back as 9007199254740992.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error == std::errc() && end == text.data() + text.size()) {
        return whole;
    }
    double real = 0;
    auto [real_end, real_error] = std::from_chars(text.data(), text.data() + text.size(), real);
    // The finite check is needed because std::from_chars also reads "inf" and "nan".
    if (real_error != std::errc() || real_end != text.data() + text.size() || !std::isfinite(real)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(real);
    // The bounds differ on purpose. The minimum, -2^63, is exact as a double, but the maximum
    // rounds up to 2^63, which no longer fits, hence >=. So "9223372036854775808" fails the
    // integer parse, is read as 2^63 and is rejected here.
    if (truncated < static_cast<double>(std::numeric_limits<long long>::min()) ||
        truncated >= static_cast<double>(std::numeric_limits<long long>::max())) {
        return std::nullopt;
    }
    return static_cast<long long>(truncated);
}

void FormVars::define(std::string_view key, Kind kind, const nlohmann::ordered_json& initial) {
    Variable variable{kind, {}, false};
    if (kind == Kind::Boolean) {
        variable.flag = is_truthy(initial);
    } else {
        variable.text = field_text(initial);
    }
    std::lock_guard lock(mutex_);
    // Defining a key again replaces both its kind and its value, and no listener is told.
    variables_.insert_or_assign(std::string(key), std::move(variable));
}

bool FormVars::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return variables_.find(key) != variables_.end();
}

// The caller must hold mutex_ and must not use the reference after releasing it, since another
// thread may change the variable from then on.
const FormVars::Variable& FormVars::at_locked(std::string_view key) const {
    const auto it = variables_.find(key);
    if (it == variables_.end()) {
        throw std::out_of_range("unknown form variable: " + std::string(key));
    }
    return it->second;
}

FormVars::Kind FormVars::kind(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return at_locked(key).kind;
}

namespace {

std::string text_of(const FormVars::Kind kind, const std::string& text, bool flag) {
    return kind == FormVars::Kind::Boolean ? (flag ? "1" : "0") : text;
}

bool flag_of(const FormVars::Kind kind, const std::string& text, bool flag) {
    return kind == FormVars::Kind::Boolean ? flag : is_truthy(nlohmann::ordered_json(trim_white_space(text)));
}

}  // namespace

std::string FormVars::text(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto& variable = at_locked(key);
    return text_of(variable.kind, variable.text, variable.flag);
}

std::optional<long long> FormVars::whole_number(std::string_view key) const {
    // text() locks and returns a copy, so the parsing needs no lock. A Boolean field reads as 1 or
    // 0.
    return parse_whole_number(text(key));
}

bool FormVars::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto& variable = at_locked(key);
    return flag_of(variable.kind, variable.text, variable.flag);
}

std::optional<std::string> FormVars::find_text(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = variables_.find(key);
    if (it == variables_.end()) {
        return std::nullopt;
    }
    return text_of(it->second.kind, it->second.text, it->second.flag);
}

std::optional<bool> FormVars::find_boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = variables_.find(key);
    if (it == variables_.end()) {
        return std::nullopt;
    }
    return flag_of(it->second.kind, it->second.text, it->second.flag);
}

void FormVars::set_text(std::string_view key, std::string value) {
    {
        std::lock_guard lock(mutex_);
        auto& variable = at_locked(key);
        if (variable.kind == Kind::Boolean) {
            variable.flag = is_truthy(nlohmann::ordered_json(trim_white_space(value)));
        } else {
            variable.text = std::move(value);
        }
    }
    // Called after the lock is released, because a listener that reads a field takes the same
    // mutex. Listeners are told even when the value is unchanged, so one that sets its own key
    // unconditionally would recurse without end.
    notify(key);
}

void FormVars::set_boolean(std::string_view key, bool value) {
    {
        std::lock_guard lock(mutex_);
        auto& variable = at_locked(key);
        if (variable.kind == Kind::Boolean) {
            variable.flag = value;
        } else {
            variable.text = value ? "1" : "0";
        }
    }
    notify(key);
}

size_t FormVars::add_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    const size_t id = next_listener_id_++;
    // Shared ownership keeps a listener alive through a notification that has already picked it
    // up, even if it is removed meanwhile.
    listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

// A notification already under way holds its own list, so the listener can still be called after
// this returns.
void FormVars::remove_listener(size_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void FormVars::notify(std::string_view key) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    const std::string name(key);
    // An exception from a listener reaches the code that set the value, and the remaining
    // listeners are not called; the new value stays.
    for (const auto& listener : listeners) {
        (*listener)(name);
    }
}

void init_form_variables(const nlohmann::ordered_json& config, FormVars& vars, FormVars& day_vars) {
    for (const SettingSpec& row : SETTINGS) {
        if (row.form_key.empty()) {
            continue;
        }
        const auto kind = row.kind == SettingKind::WholeNumber ? FormVars::Kind::WholeNumber
                          : row.kind == SettingKind::Boolean   ? FormVars::Kind::Boolean
                                                               : FormVars::Kind::Text;
        const auto it = config.find(row.key);
        // A missing entry is passed as null, which leaves a text or number field empty.
        vars.define(row.form_key, kind, it != config.end() ? *it : nlohmann::ordered_json());
    }

    // One flag per notification event: chosen when notify_events names it (the default choice
    // when the entry is missing or no list, as the notifications read it).
    const NotifyEventSet chosen = chosen_notify_events(config);
    for (std::size_t i = 0; i < NOTIFY_EVENT_ROWS.size(); ++i) {
        // The index i serves both as row number and as bit number, so the set must keep the order
        // of NOTIFY_EVENT_ROWS.
        vars.define(notify_event_form_key(NOTIFY_EVENT_ROWS[i].id), FormVars::Kind::Boolean, chosen.test(i));
    }

    const Json* days = find_stored(config, Setting::CustomScheduleDays);
    for (const char* weekday : WEEKDAY_KEYS) {
        // A weekday counts as enabled when the stored days are missing or no object, or when they
        // have no record for it.
        bool enabled = true;
        if (days != nullptr && days->is_object()) {
            const auto day = days->find(weekday);
            if (day != days->end()) {
                enabled = flag_member(*day, "enabled", true);
            }
        }
        day_vars.define(weekday, FormVars::Kind::Boolean, enabled);
    }
}

}  // namespace vq
