#pragma once
// Reading and writing whole files, and the text line end this platform writes.

#include <filesystem>
#include <string>
#include <string_view>

namespace vq::platform {

// "\r\n" on Windows, "\n" elsewhere.
extern const std::string_view TEXT_LINE_END;

// Replaces every "\n" of a text by the platform's line end.
std::string with_platform_line_ends(std::string_view lf_text);

// Reads a whole file as bytes. Throws std::runtime_error naming the file when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The new content is written as "<name>.tmp-…" beside the file; a process killed meanwhile leaves it.
inline constexpr std::string_view TEMPORARY_SIBLING_MARK = ".tmp-";

// Replaces a file's content in one step: the bytes go to a new file in the same folder, are
// flushed to disk, and the new file then takes the old one's name. A failure at any point
// leaves the previous file as it was and throws std::runtime_error with a readable reason.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Deletes the new files that writes of `path` left beside it when they were cut off (the program
// killed, the power gone). Only where no write of that file can be under way. Never throws.
void remove_unfinished_writes(const std::filesystem::path& path) noexcept;

}  // namespace vq::platform
