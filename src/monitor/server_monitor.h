#pragma once
// The monitor: asks the server's HTTPS API for its state, and while it answers samples the
// machine's CPU and memory load, storing everything in a ServerStatus. Runs on its own thread
// for the whole program; it shows nothing itself (the status presenter does).

#include <functional>
#include <optional>
#include <stop_token>

#include "config/form_vars.h"
#include "core/services.h"
#include "monitor/server_status.h"
#include "net/http_client.h"

namespace vq {

class ServerMonitor {
public:
    // `vars` gives monitor_host, game_port and api_token as the fields hold them at each pass.
    ServerMonitor(const Services& services, const FormVars& vars, ServerStatus& status);

    // The server's whole game state (players, phase, tier…), or nothing when there is no usable
    // answer. Never throws; nothing is logged for a failed query.
    std::optional<ServerGameState> query_server_players() const;

    // Told after every query whether the server answered (the hang watch). Set before the
    // monitor thread starts; called on the monitor thread, must not throw.
    void on_each_query(std::function<void(bool answered)> listener) { on_query_ = std::move(listener); }

    // One pass without the pause: query, then state → player count → CPU → memory.
    void monitor_pass();

    // Passes with a pause between them until `stop` is requested (the program never asks).
    void monitor_server(std::stop_token stop);

private:
    const Services services_;
    const FormVars& vars_;
    ServerStatus& status_;
    net::HttpClient http_;
    std::function<void(bool)> on_query_;
};

// The answer rules of the state query: status 200 with a JSON object whose `data` (an object,
// {} when absent) holds `serverGameState` ({} when absent, not null). Exposed for the tests.
std::optional<ServerGameState> state_from_answer(long status, const std::string& body);

}  // namespace vq
