#include "automation/backup_locations.h"

#include <cctype>

#include "core/json_values.h"

namespace vq {
namespace {

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

Json& location_list(Json& settings) {
    auto& locations = stored_entry(settings, Setting::BackupLocations);
    if (!locations.is_array()) {
        locations = Json::array();
    }
    return locations;
}

}  // namespace

std::string backup_locations_text(const Json& locations) {
    std::string text;
    if (!locations.is_array()) {
        return text;
    }
    bool first = true;
    for (const Json& location : locations) {
        if (!first) {
            text += '\n';
        }
        first = false;
        const bool enabled = flag_member(location, "enabled", false);
        std::string type;
        std::string where;
        if (location.is_object()) {
            if (const auto it = location.find("type"); it != location.end()) {
                type = upper(value_text(*it));
            }
            if (const auto it = location.find("path"); it != location.end()) {
                where = value_text(*it);
            } else if (const auto address = location.find("address"); address != location.end()) {
                where = value_text(*address);
            }
        }
        text += std::string(enabled ? "✓" : "✗") + " " + type + ": " + where;
    }
    return text;
}

void BackupLocations::refresh_backup_locations_display() {
    const auto text = config_.read([](const Json& settings) {
        const Json* locations = find_stored(settings, Setting::BackupLocations);
        return locations != nullptr ? backup_locations_text(*locations) : std::string();
    });
    view_.set_backup_locations_text(text);
}

BackupDialogRequest BackupLocations::add_backup_location() const {
    return {};
}

std::optional<BackupDialogRequest> BackupLocations::edit_selected_backup_location() {
    const auto first = config_.read([](const Json& settings) -> std::optional<Json> {
        const Json* locations = find_stored(settings, Setting::BackupLocations);
        if (locations == nullptr || !locations->is_array() || locations->empty()) {
            return std::nullopt;
        }
        return locations->front();
    });
    if (!first) {
        view_.show_message(MessageKind::Warning, "提示", "请先选择一个位置");
        return std::nullopt;
    }
    BackupDialogRequest request;
    request.index = 0;
    if (first->is_object()) {
        if (const auto it = first->find("type"); it != first->end()) {
            request.form.type = value_text(*it);
        }
        if (const auto it = first->find("path"); it != first->end()) {
            request.form.path = value_text(*it);
        }
        request.form.enabled = flag_member(*first, "enabled", true);
    }
    return request;
}

void BackupLocations::delete_selected_backup_location() {
    bool removed = false;
    config_.modify([&](Json& settings) {
        const auto it = settings.find(key(Setting::BackupLocations));
        if (it != settings.end() && it->is_array() && !it->empty()) {
            it->erase(it->begin());
            removed = true;
        }
    });
    if (removed) {
        refresh_backup_locations_display();
    }
}

void BackupLocations::save_backup_location(const BackupLocationForm& form, std::optional<size_t> index) {
    Json record = Json::object();
    record["type"] = form.type;
    record["enabled"] = form.enabled;
    if (form.type == "local" || form.type == "network") {
        record["path"] = form.path;
    }
    config_.modify([&](Json& settings) {
        Json& locations = location_list(settings);
        if (index && *index < locations.size()) {
            locations[*index] = std::move(record);
        } else {
            locations.push_back(std::move(record));
        }
    });
    refresh_backup_locations_display();
}

}  // namespace vq
