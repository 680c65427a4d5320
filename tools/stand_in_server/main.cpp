// Stand-in for the game's dedicated server, installed as the server executable in test install
// roots and in the demo install root. It plays a script of output lines (joins, leaves, any
// bytes), then exits with a chosen code or waits to be killed.
//
// The script comes from the argument -StandInScript=<file>, else from stand_in_script.txt beside
// the executable, else the built-in demo script. One command per line; blank lines and lines
// starting with "#" are skipped:
//   print <text>      the text as an output line
//   bytes <hex>       raw bytes given as hex pairs (blanks allowed), no line break added
//   join <name>       a join line for that player
//   leave <name>      a leave line for that player
//   args              one line per argument received: "arg[<i>]: <text>"
//   sleep <ms>        pause
//   wait [<ms>]       wait to be killed (for at most <ms>, then go on with the script)
//   exit <code>       end with that exit code (the end of the script ends with 0)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view DEMO_SCRIPT = R"(print LogInit: Velquarry stand-in dedicated server starting
args
sleep 1500
print LogWorld: Bringing World /Game/FactoryGame/Map/GameLevel01/Persistent_Level up for play
sleep 2500
join Pioneer
sleep 8000
print LogGame: Autosave complete
sleep 8000
leave Pioneer
wait
)";

void write_out(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void write_line(std::string_view text) {
    write_out(std::string(text) + "\n");
}

std::string hex_to_bytes(std::string_view hex) {
    std::string bytes;
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '\t') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string load_script(const std::vector<std::string>& arguments) {
    constexpr std::string_view SCRIPT_OPTION = "-StandInScript=";
    std::filesystem::path file;
    for (const auto& argument : arguments) {
        if (argument.starts_with(SCRIPT_OPTION)) {
            file = argument.substr(SCRIPT_OPTION.size());
        }
    }
    if (file.empty() && !arguments.empty()) {
        const auto beside = std::filesystem::path(arguments.front()).parent_path() / "stand_in_script.txt";
        std::error_code error;
        if (std::filesystem::exists(beside, error)) {
            file = beside;
        }
    }
    if (file.empty()) {
        return std::string(DEMO_SCRIPT);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void wait_to_be_killed(std::string_view limit) {
    const auto until = limit.empty() ? std::chrono::steady_clock::time_point::max()
                                     : std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(std::stol(std::string(limit)));
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv, argv + argc);
    std::istringstream script(load_script(arguments));
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "print") {
            write_line(rest);
        } else if (command == "bytes") {
            write_out(hex_to_bytes(rest));
        } else if (command == "join") {
            write_line("LogNet: Join succeeded: " + rest);
        } else if (command == "leave") {
            write_line("LogNet: UNetConnection::Close: Player Disconnected: " + rest);
        } else if (command == "args") {
            for (size_t i = 0; i < arguments.size(); ++i) {
                write_line("arg[" + std::to_string(i) + "]: " + arguments[i]);
            }
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (command == "wait") {
            wait_to_be_killed(rest);
        } else if (command == "exit") {
            return std::stoi(rest);
        } else {
            write_line("stand-in: unknown script command: " + command);
        }
    }
    return 0;
}
