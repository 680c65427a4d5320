#pragma once
// Starting the program at login. Windows: a value under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run; Linux: an XDG autostart entry
// ~/.config/autostart/<name>.desktop whose Exec line holds the same command.

#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

// Writes (or replaces) the login entry `name` with the command line `command` (UTF-8): the
// arguments each in double quotes, as the Run value holds them. On Linux the arguments are
// quoted again by the Exec rules of desktop entries, so blanks, $ and \ in paths stay literal.
// Throws std::runtime_error with the system's reason on failure.
void write_login_item(std::string_view name, std::string_view command);

// Removes the entry; removing an absent entry is not an error. Throws on other failures.
void remove_login_item(std::string_view name);

// The command of the entry, or nothing when there is none.
std::optional<std::string> read_login_item(std::string_view name);

}  // namespace vq::platform
