#include "update/update_marker.h"

#include <algorithm>
#include <system_error>

#include "net/bounded_json.h"
#include "platform/text_file.h"

namespace vq {
namespace {

// A version name as releases are named ("v0.4.8"): short, printable ASCII, no spaces.
bool version_name(const std::string& text) {
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

void write_update_marker(const std::filesystem::path& folder, const UpdateMarker& marker) {
    const nlohmann::ordered_json json{{"from", marker.from}, {"to", marker.to}};
    platform::write_file_atomically(folder / UPDATE_MARKER_FILE, json.dump());
}

std::optional<UpdateMarker> take_update_marker(const std::filesystem::path& folder) noexcept {
    std::optional<UpdateMarker> marker;
    try {
        const auto path = folder / UPDATE_MARKER_FILE;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error) {
            return std::nullopt;  // none (or none that can be read)
        }
        if (size <= MAX_UPDATE_MARKER_BYTES) {
            const auto json = net::parse_bounded_json(platform::read_file(path), 2);
            const auto from = json.find("from");
            const auto to = json.find("to");
            if (json.is_object() && from != json.end() && to != json.end() && from->is_string() &&
                to->is_string() && version_name(from->get<std::string>()) &&
                version_name(to->get<std::string>())) {
                marker = UpdateMarker{from->get<std::string>(), to->get<std::string>()};
            }
        }
    } catch (...) {
        marker.reset();
    }
    try {
        // A marker that stays would tell of the update again at every start: only one that is
        // gone is told of.
        std::error_code error;
        std::filesystem::remove(folder / UPDATE_MARKER_FILE, error);
        return error ? std::nullopt : marker;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vq
