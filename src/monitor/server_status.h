#pragma once
// What the monitor last learnt about the server and the machine, shared between threads.
// The monitor thread writes all four fields; the server's output reader also moves
// `player_count` (joins and leaves); the status refresh and the web control end read them.
// Each field is replaced as a whole; a stored state is never changed afterwards, so readers
// hold their copy without a lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace vq {

// The server's answer: data.serverGameState as the API returned it.
using ServerGameState = nlohmann::ordered_json;

class ServerStatus {
public:
    // Never null; an empty object while the last query had no answer.
    std::shared_ptr<const ServerGameState> server_state() const {
        std::lock_guard lock(mutex_);
        return server_state_;
    }
    void set_server_state(ServerGameState state) {
        auto stored = std::make_shared<const ServerGameState>(std::move(state));
        std::lock_guard lock(mutex_);
        server_state_ = std::move(stored);
    }

    // The last count the API gave, moved by joins and leaves in between.
    std::atomic<int> player_count{0};
    // Whether the last query was answered with a state: false while the API does not answer.
    std::atomic<bool> players_known{false};
    std::atomic<double> cpu_usage{0.0};
    std::atomic<double> memory_usage{0.0};

    // The players online, or nothing while the API does not answer (unknown is not zero).
    std::optional<int> players_if_known() const {
        if (!players_known.load()) {
            return std::nullopt;
        }
        return player_count.load();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ServerGameState> server_state_ =
        std::make_shared<const ServerGameState>(ServerGameState::object());
};

}  // namespace vq
