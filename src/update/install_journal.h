#pragma once
// The pieces the install and the repair at start share: the journal file, and putting one staged
// file in place. Internal to the update layer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/package_install.h"

namespace vq::install_detail {

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix);
std::filesystem::path journal_path(const std::filesystem::path& program_dir);

// Writes the journal in one step: the destinations, relative to the program folder, one a line.
// Throws std::runtime_error.
void write_install_journal(const std::filesystem::path& program_dir,
                           const std::vector<std::filesystem::path>& destinations);
// The destinations the journal lists, in its order; lines that do not name a place inside the
// program folder are not the program's and are left out. Throws std::runtime_error when the
// journal cannot be read or is not a file of the size the program writes.
std::vector<std::filesystem::path> read_install_journal(const std::filesystem::path& program_dir);

enum class Placement {
    Placed,    // the new file is in place
    Waiting,   // not now (in use, no right): the old file is in place, the staged one kept
    Conflict,  // a folder holds the destination's name: the staged file is deleted
    Stranded,  // the old file went aside and could not come back: both kept, the destination empty
};

struct PlaceOutcome {
    Placement placement = Placement::Placed;
    std::optional<std::filesystem::path> aside;  // where the old file went (Placed)
    std::string error;                           // why not (Waiting, Stranded)
};

PlaceOutcome place_staged_file(const std::filesystem::path& staged, const std::filesystem::path& destination,
                               const InstallOptions& options);

// Whether `destination` is the running program's executable.
bool is_program_file(const std::filesystem::path& destination, const InstallOptions& options);

}  // namespace vq::install_detail
