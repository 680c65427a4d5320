#pragma once
// What save_loop writes, shared with the test that checks what it left.

#include <string>

namespace vq::test {

// The install path saved with a player limit: a torn save, or one mixing two saves, would not match.
inline std::string install_path_for(long long max_players) {
    return "/srv/服务器/" + std::string(static_cast<size_t>(max_players % 97) * 37, 'x');
}

}  // namespace vq::test
