#pragma once
// Within the OS layer: the two lines the hand-over channel carries, and how long either side waits.

#include <chrono>
#include <string_view>

namespace vq::platform::hand_over {

inline constexpr std::string_view REQUEST = "show\n";
inline constexpr std::string_view ANSWER = "ok\n";
// A peer that says nothing within this is dropped; the asking copy waits as long for the answer.
inline constexpr std::chrono::milliseconds PEER_TIMEOUT{2000};

}  // namespace vq::platform::hand_over
