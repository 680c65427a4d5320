// SteamCMD's output, one line at a time: any bytes. A line is a progress line or not; a progress
// line has one of the known stages and never more done than a known total; a line longer than
// the bound is never one.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "install/steamcmd_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = vq::fuzz::as_text(data, size);
    const auto progress = vq::parse_steamcmd_progress(input);
    if (!progress) {
        return 0;
    }
    FUZZ_CHECK(input.size() <= vq::MAX_STEAMCMD_PROGRESS_LINE, "a long line read as progress");
    FUZZ_CHECK(progress->total == 0 || progress->done <= progress->total, "done past the total");
    static constexpr std::string_view stages[] = {"下载", "校验", "提交", "分配空间", "处理中"};
    bool known = false;
    for (const auto stage : stages) {
        known = known || progress->stage == stage;
    }
    FUZZ_CHECK(known, std::string(progress->stage));
    return 0;
}
