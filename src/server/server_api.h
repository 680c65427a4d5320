#pragma once
// The calls a stop makes on the dedicated server's HTTPS API besides the state query: SaveGame
// and Shutdown. Same endpoint, self-signed certificate and Bearer token as the monitor's query;
// both functions need the admin token, so without one nothing is called.

#include <chrono>
#include <string>

#include "config/config_store.h"
#include "config/form_vars.h"
#include "net/http_client.h"

namespace vq {

// The save a graceful stop makes; each stop replaces it.
inline constexpr const char* STOP_SAVE_NAME = "velquarry_stop";

struct ServerApiResult {
    bool ok = false;
    std::string failure;  // why not, for the activity log (never holds the token)
};

class ServerApiClient {
public:
    // `vars` gives monitor_host, game_port and api_token as the fields hold them now; `timeout`
    // bounds each call, everything included.
    ServerApiClient(const FormVars& vars, std::chrono::milliseconds timeout);

    bool has_token() const { return !token_.empty(); }

    // Calls `function` with `data` (an object); ok on a 2xx answer. Never throws.
    ServerApiResult call(const std::string& function, const Json& data) const;

private:
    std::string url_;  // empty when the port field holds no usable port
    std::string token_;
    std::chrono::milliseconds timeout_;
    net::HttpClient http_;
};

}  // namespace vq
