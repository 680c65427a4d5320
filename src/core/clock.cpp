#include "core/clock.h"

#include <array>

namespace vq {

std::tm to_local_tm(Clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

std::string format_local(Clock::time_point moment, const char* format) {
    const std::tm local = to_local_tm(moment);
    std::array<char, 128> buffer{};
    const size_t length = std::strftime(buffer.data(), buffer.size(), format, &local);
    return std::string(buffer.data(), length);
}

}  // namespace vq
