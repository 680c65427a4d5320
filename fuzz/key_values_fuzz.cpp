// SteamCMD's KeyValues text (app manifests, app_info_print answers): any bytes. The reader either
// gives pairs or refuses with its own error, whose text is short and printable (it goes into the
// log); what it read, written out again, reads back the same. The app-info reader on the same
// bytes gives a build id or its own error.

#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "install/key_values.h"
#include "install/server_build.h"

namespace {

void check_message(const std::exception& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what.size() <= 512, what);
    for (const char c : what) {
        FUZZ_CHECK(c != '\0' && c != '\n' && c != '\r', what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = vq::fuzz::as_text(data, size);
    try {
        const vq::KeyValue root = vq::parse_key_values(input);
        FUZZ_CHECK(root.section, "root is not a section");
        const std::string written = vq::write_key_values(root);
        if (written.size() <= vq::KEY_VALUES_MAX_BYTES) {
            FUZZ_CHECK(vq::parse_key_values(written) == root, written);
        }
    } catch (const vq::KeyValuesError& e) {
        check_message(e);
    }
    try {
        const std::string build = vq::branch_build(input, "public");
        FUZZ_CHECK(!build.empty() && build.find_first_not_of("0123456789") == std::string::npos, build);
    } catch (const std::runtime_error& e) {
        check_message(e);
    }
    return 0;
}
