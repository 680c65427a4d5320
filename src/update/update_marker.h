#pragma once
// The note an update leaves for the version it installed: the old version writes which version it
// updated from and to beside the settings right after the switch; the new version, at its first
// start, tells of the update (program_updated) and removes the note. So the message comes from
// the version that runs, and is not lost when the old one ends quickly.

#include <filesystem>
#include <optional>
#include <string>

namespace vq {

inline constexpr const char* UPDATE_MARKER_FILE = "program_updated.json";
// A marker larger than this is not read (it holds two short version names).
inline constexpr std::size_t MAX_UPDATE_MARKER_BYTES = 4096;

struct UpdateMarker {
    std::string from;
    std::string to;
    bool operator==(const UpdateMarker&) const = default;
};

// Writes the marker into `folder`. Throws std::runtime_error with a readable reason.
void write_update_marker(const std::filesystem::path& folder, const UpdateMarker& marker);

// The marker in `folder` when there is one, and removes it in any case: a marker that cannot be
// read (too large, not the expected JSON, versions that are no version names) is removed and gives
// nothing, and so does one that cannot be removed. Never throws.
std::optional<UpdateMarker> take_update_marker(const std::filesystem::path& folder) noexcept;

}  // namespace vq
