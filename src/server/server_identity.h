#pragma once
// Which running server is this program's. The server launched here is recorded (PID, start time,
// executable) in a small file beside the settings, so that the next run of the program knows it
// again. At start-up a server is adopted only when its executable lies in this install's server
// folder: the recorded one first (its start time must match, or the PID now belongs to another
// process), else one found by image name there. A server of the same name in another folder is
// never ours.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_identity.h"

namespace vq {

// The record's name, in the settings' folder.
inline constexpr const char* SERVER_RECORD_FILE = "server_process.json";
// A record larger than this is not one of ours and is not read.
inline constexpr std::uintmax_t SERVER_RECORD_MAX_BYTES = 8 * 1024;

// Writes the record in one step (platform::write_file_atomically). Throws when it cannot.
void write_server_record(const std::filesystem::path& file, const platform::ProcessIdentity& server);
// The record; nothing when there is none or it cannot be read or understood.
std::optional<platform::ProcessIdentity> read_server_record(const std::filesystem::path& file);

struct AdoptionSearch {
    std::optional<platform::ProcessIdentity> ours;     // the server to adopt, if any
    std::vector<platform::ProcessIdentity> elsewhere;  // same-named servers of other folders
};

// Looks for this install's server among the running processes: the recorded one, else one of
// `image_names` whose executable lies under `server_dir`.
AdoptionSearch find_server_to_adopt(const std::filesystem::path& record_file,
                                    const std::filesystem::path& server_dir,
                                    const std::vector<std::string>& image_names);

// Whether this very process still runs (same PID, same start time).
bool still_running(const platform::ProcessIdentity& server);

}  // namespace vq
