#pragma once
// A stand-in for the dedicated server's HTTPS state API, for tests and the stand-in server.
// Listens on 127.0.0.1 with a certificate made at start (self-signed, in memory, like the
// real server's), answers POST /api/v1 {"function": "QueryServerState"} with
// {"data": {"serverGameState": <state>}}, checks an optional Bearer token (401 when it is
// wrong or missing), and can be told to answer with any status and body instead.
// The functions SaveGame ({"SaveName": text}) and Shutdown answer 204 and are handed to a
// handler; each, and the state query too, can be scripted to be refused (401) or to hang until
// the server stops.
// Serves on its own thread between start() and stop(); every setter is safe from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vq::tools {

// How SaveGame or Shutdown is answered.
enum class FunctionAnswer { Answer, Refuse, Hang };

class StateApiServer {
public:
    // Called (on a serving thread) for an answered SaveGame or Shutdown before the answer goes
    // out, with the function's name and its data (an object).
    using FunctionHandler = std::function<void(const std::string& function, const nlohmann::json& data)>;

    // port 0 picks a free port; `token` empty means no Authorization is asked for.
    explicit StateApiServer(int port = 0, std::string token = {});
    ~StateApiServer();  // stops
    StateApiServer(const StateApiServer&) = delete;
    StateApiServer& operator=(const StateApiServer&) = delete;

    // Binds and starts serving; returns once requests are accepted. Throws std::runtime_error
    // when the port cannot be bound or the certificate cannot be made.
    void start();
    // Stops serving and waits for the serving thread. Idempotent.
    void stop();
    // The bound port (valid after start()).
    int port() const;

    void set_token(std::string token);
    // The object served as data.serverGameState (initially {}).
    void set_state(nlohmann::ordered_json state);
    // When set, each query reads the state from this file (a JSON value), so another process
    // can change the answer of a running server; an unreadable or non-JSON file gives 500.
    void set_state_file(std::optional<std::filesystem::path> file);
    // Answers every authorised query with this status and body, as they are (for error tests).
    void set_raw_answer(int status, std::string body);
    void clear_raw_answer();
    // Holds every answer back this long before sending it (time-out tests).
    void set_answer_delay(std::chrono::milliseconds delay);
    // "SaveGame", "Shutdown" or "QueryServerState"; all are answered at first.
    void set_function_answer(const std::string& function, FunctionAnswer answer);
    // Set before start().
    void set_function_handler(FunctionHandler handler);

    // What came in: the number of requests to /api/v1, the Authorization header of the last
    // one (nothing when it had none) and its body.
    int request_count() const;
    std::optional<std::string> last_authorization() const;
    std::string last_body() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq::tools
