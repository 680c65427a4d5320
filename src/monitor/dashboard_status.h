#pragma once
// What the dashboard says about the server, computed in one place for both of its readers: the
// window's cards (texts with their tones) and the web page (the same texts beside the raw
// values). One reading of ServerStatus per value, so its texts never mix two monitor passes
// more than the fields themselves do.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/view.h"
#include "monitor/server_status.h"

namespace vq {

struct DashboardStatus {
    // The reading the texts come from.
    int player_count = 0;
    double cpu_usage = 0.0;
    double memory_usage = 0.0;
    std::shared_ptr<const ServerGameState> server_state;

    std::string cpu;     // "12.3%"
    std::string memory;  // "56.8%"
    std::string port;    // "开启" while the last query had an answer with a state, else "关闭"
    Tone port_tone = Tone::Muted;
    std::string server;  // "运行中" / "已停止"
    Tone server_tone = Tone::Bad;
    std::string players;  // the count

    // Texts read from the state, which the game server sends: none when a member the text needs
    // is of a kind the API does not send (the window then stops its refresh there, the page
    // shows "--").
    std::optional<std::string> player_list;
    std::optional<std::string> phase;
    std::optional<std::string> duration;
    std::optional<std::string> milestone;
    std::optional<std::string> tech_tier;
    // The connected players' names ("name", else "playerName"); entries of another kind are
    // left out.
    std::vector<std::string> player_names;
};

// Any thread: one reading of `status` and the texts made from it. Never throws for what the
// game server sent.
DashboardStatus read_dashboard_status(const ServerStatus& status);

}  // namespace vq
