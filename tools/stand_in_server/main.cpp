// Stand-in for the game's dedicated server, installed as the server executable in test install
// roots and in the demo install root. It plays a script of output lines (joins, leaves, any
// bytes), then exits with a chosen code or waits to be killed. Given -Port=<n>, it also serves the
// HTTPS state API there on 127.0.0.1 (self-signed certificate); the players it reports follow the
// script's joins and leaves, the play time counts up. Problems of the API go to standard error,
// which the manager discards.
//
// The script comes from the argument -StandInScript=<file>, else from stand_in_script.txt beside
// the executable, else the built-in demo script. One command per line; blank lines and lines
// starting with "#" are skipped:
//   print <text>      the text as an output line
//   bytes <hex>       raw bytes given as hex pairs (blanks allowed), no line break added
//   join <name>       a join line for that player
//   leave <name>      a leave line for that player
//   args              one line per argument received: "arg[<i>]: <text>"
//   mark <file>       writes the arguments received, one a line, into <file> beside the executable
//                     (how a test that cannot read the output sees that the stand-in was started)
//   sleep <ms>        pause
//   wait [<ms>]       wait to be killed (for at most <ms>, then go on with the script)
//   exit <code>       end with that exit code (the end of the script ends with 0)
//   token <text>      the API asks for "Authorization: Bearer <text>" from now on
//   state <json>      fields of the reported state, merged over the current ones
//   api <function> answer|refuse|hang|linger
//                     how the API treats SaveGame, Shutdown or QueryServerState from now on (at
//                     first: answer; a hung state query stands for a server that no longer answers);
//                     linger: Shutdown is answered but the stand-in goes on as if not asked
//
// An answered SaveGame writes stand_in_saves/<SaveName>.sav beside the executable (the marker
// tests look for) and prints a line; an answered Shutdown prints a line and ends the stand-in
// with exit code 0 shortly after the answer has gone out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state_api/state_api_server.h"

namespace {

using Json = nlohmann::ordered_json;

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

// The state the API reports, kept in step with the script.
class ReportedState {
public:
    explicit ReportedState(const std::vector<std::string>& arguments) {
        if (!arguments.empty()) {
            save_dir_ = std::filesystem::path(arguments.front()).parent_path() / "stand_in_saves";
        }
        state_ = Json{{"numConnectedPlayers", 0},
                      {"connectedPlayers", Json::array()},
                      {"gamePhase",
                       "/Script/FactoryGame.FGGamePhase'/Game/FactoryGame/GamePhases/"
                       "GP_Project_Assembly_Phase_1.GP_Project_Assembly_Phase_1'"},
                      {"totalGameDuration", 0},
                      {"activeSchematic",
                       "/Game/FactoryGame/Schematics/Tutorial/Schematic_Tutorial3.Schematic_"
                       "Tutorial3_C"},
                      {"techTier", 1}};
        constexpr std::string_view PORT_OPTION = "-Port=";
        int port = -1;
        for (const auto& argument : arguments) {
            if (argument.starts_with(PORT_OPTION)) {
                try {
                    port = std::stoi(argument.substr(PORT_OPTION.size()));
                } catch (const std::exception&) {
                    port = -1;
                }
            }
        }
        if (port < 0) {
            return;
        }
        try {
            api_ = std::make_unique<vq::tools::StateApiServer>(port);
            api_->set_function_handler([this](const std::string& function, const nlohmann::json& data) {
                on_function(function, data);
            });
            publish();
            api_->start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stand-in: no state API on port %d: %s\n", port, e.what());
            api_.reset();
        }
    }

    void set_function_answer(const std::string& rest) {
        const auto space = rest.find(' ');
        const std::string function = rest.substr(0, space);
        const std::string how = space == std::string::npos ? std::string() : rest.substr(space + 1);
        if (function == "Shutdown") {
            shutdown_lingers_.store(how == "linger");
        }
        using vq::tools::FunctionAnswer;
        const FunctionAnswer answer = how == "refuse" ? FunctionAnswer::Refuse
                                      : how == "hang" ? FunctionAnswer::Hang
                                                      : FunctionAnswer::Answer;
        if (api_) {
            api_->set_function_answer(function, answer);
        }
    }
    // An answered Shutdown has had time to go out: the stand-in ends.
    bool shutdown_due() const {
        const auto at = shutdown_at_.load();
        return at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at;
    }

    void set_token(const std::string& token) {
        if (api_) {
            api_->set_token(token);
        }
    }
    void merge(const std::string& json_text) {
        try {
            const Json fields = Json::parse(json_text);
            for (const auto& [key, value] : fields.items()) {
                state_[key] = value;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stand-in: state is no JSON object: %s\n", e.what());
        }
        publish();
    }
    void player_joined(const std::string& name) {
        state_["connectedPlayers"].push_back(Json{{"name", name}});
        publish();
    }
    void player_left(const std::string& name) {
        auto& players = state_["connectedPlayers"];
        for (auto it = players.begin(); it != players.end(); ++it) {
            if (it->value("name", "") == name) {
                players.erase(it);
                break;
            }
        }
        publish();
    }
    // Called while the script pauses: the play time counts up.
    void tick() {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
        if (seconds.count() != state_["totalGameDuration"].get<long long>()) {
            state_["totalGameDuration"] = seconds.count();
            publish();
        }
    }

private:
    void on_function(const std::string& function, const nlohmann::json& data) {
        if (function == "SaveGame") {
            const std::string name = data.value("SaveName", "");
            std::error_code error;
            std::filesystem::create_directories(save_dir_, error);
            std::ofstream(save_dir_ / (name + ".sav"), std::ios::binary) << "saved " << name << "\n";
            write_line("LogGame: Game saved as " + name);
        } else if (function == "Shutdown" && !shutdown_lingers_.load()) {
            write_line("LogGame: Shutdown requested");
            const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            shutdown_at_.store(at.time_since_epoch().count());
        }
    }

    void publish() {
        state_["numConnectedPlayers"] = state_["connectedPlayers"].size();
        if (api_) {
            api_->set_state(state_);
        }
    }

    Json state_;
    std::filesystem::path save_dir_ = "stand_in_saves";
    std::atomic<long long> shutdown_at_{0};  // steady-clock ticks; 0: no shutdown asked for
    std::atomic<bool> shutdown_lingers_{false};
    std::unique_ptr<vq::tools::StateApiServer> api_;  // last: stopped before the fields go
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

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

// Sleeps until `until`, keeping the reported play time current.
void pause_until(std::chrono::steady_clock::time_point until, ReportedState& state) {
    while (std::chrono::steady_clock::now() < until && !state.shutdown_due()) {
        state.tick();
        const auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv, argv + argc);
    ReportedState state(arguments);
    std::istringstream script(load_script(arguments));
    std::string line;
    while (std::getline(script, line)) {
        if (state.shutdown_due()) {
            write_line("LogExit: Exiting.");
            return 0;
        }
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
            state.player_joined(rest);
            write_line("LogNet: Join succeeded: " + rest);
        } else if (command == "leave") {
            state.player_left(rest);
            write_line("LogNet: UNetConnection::Close: Player Disconnected: " + rest);
        } else if (command == "args") {
            for (size_t i = 0; i < arguments.size(); ++i) {
                write_line("arg[" + std::to_string(i) + "]: " + arguments[i]);
            }
        } else if (command == "mark") {
            const auto folder = arguments.empty() ? std::filesystem::path()
                                                  : std::filesystem::path(arguments[0]).parent_path();
            std::ofstream marker(folder / rest, std::ios::binary);
            for (const auto& argument : arguments) {
                marker << argument << "\n";
            }
        } else if (command == "sleep") {
            pause_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(rest)), state);
        } else if (command == "wait") {
            pause_until(rest.empty()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(rest)),
                        state);
        } else if (command == "token") {
            state.set_token(rest);
        } else if (command == "api") {
            state.set_function_answer(rest);
        } else if (command == "state") {
            state.merge(rest);
        } else if (command == "exit") {
            return std::stoi(rest);
        } else {
            write_line("stand-in: unknown script command: " + command);
        }
    }
    return 0;
}
