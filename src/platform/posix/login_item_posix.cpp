// Linux: an XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when the
// variable is unset or not absolute). Desktop sessions start its Exec command at login.

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/login_item.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace vq::platform {
namespace {

std::filesystem::path autostart_dir() {
    const auto xdg = environment_variable("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
        return std::filesystem::path(*xdg) / "autostart";
    }
    const auto home = environment_variable("HOME");
    if (!home || home->empty()) {
        throw std::runtime_error("HOME is not set");
    }
    return std::filesystem::path(*home) / ".config" / "autostart";
}

std::filesystem::path entry_file(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        throw std::invalid_argument("invalid login item name");
    }
    return autostart_dir() / (std::string(name) + ".desktop");
}

// The command as the Windows Run value holds it: arguments in double quotes (no escapes inside)
// or bare words, separated by blanks.
std::vector<std::string> split_command(std::string_view command) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ' || command[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        bool quoted = false;
        while (i < command.size() && (quoted || (command[i] != ' ' && command[i] != '\t'))) {
            if (command[i] == '"') {
                quoted = !quoted;
            } else {
                argument += command[i];
            }
            ++i;
        }
        if (quoted) {
            throw std::invalid_argument("unbalanced quotes in login command");
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Exec quoting of the desktop entry format: each argument in double quotes, with a backslash
// before each of " ` $ and backslash, and % doubled (a lone % would be a field code); then the
// string-value escape doubles every backslash once more.
std::string exec_value(const std::vector<std::string>& arguments) {
    std::string quoted;
    for (const auto& argument : arguments) {
        if (!quoted.empty()) {
            quoted += ' ';
        }
        quoted += '"';
        for (char c : argument) {
            if (c == '\n' || c == '\r' || c == '\0') {
                throw std::invalid_argument("a login command cannot hold a line break");
            }
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c == '%' ? "%%" : std::string(1, c);
        }
        quoted += '"';
    }
    std::string value;
    for (char c : quoted) {
        value += c == '\\' ? "\\\\" : std::string(1, c);
    }
    return value;
}

std::string unescape_string_value(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            text += value[i];
        }
    }
    return text;
}

// Back from the Exec quoting to the Run-value form: "arg" "arg".
std::string command_from_exec(std::string_view exec) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        bool quoted = false;
        while (i < exec.size() && (quoted || exec[i] != ' ')) {
            const char c = exec[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i + 1 < exec.size()) {
                argument += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                argument += '%';
                ++i;
            } else {
                argument += c;
            }
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    std::string command;
    for (const auto& argument : arguments) {
        command += (command.empty() ? "\"" : " \"") + argument + "\"";
    }
    return command;
}

}  // namespace

void write_login_item(std::string_view name, std::string_view command) {
    const auto file = entry_file(name);
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        std::string(name) +
        "\n"
        "Exec=" +
        exec_value(split_command(command)) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + error.message());
    }
    write_file_atomically(file, text);
}

void remove_login_item(std::string_view name) {
    const auto file = entry_file(name);
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::runtime_error("cannot remove " + file.string() + ": " + error.message());
    }
}

std::optional<std::string> read_login_item(std::string_view name) {
    const auto file = entry_file(name);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return std::nullopt;
    }
    const std::string text = read_file(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with("Exec=")) {
            return command_from_exec(unescape_string_value(line.substr(5)));
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace vq::platform
