// The local update history file (any bytes) and version texts. Reading the file never throws and
// gives entries with a version and a text; written back through the program's own writer they
// read the same. Versions: an unreadable one is [0, 0], a readable one survives being written out
// again, and "newer" is a strict order.

#include <fstream>

#include "fuzz_support.h"
#include "update/changelogs.h"
#include "update/version.h"

namespace {

void check_versions(std::string_view a, std::string_view b) {
    const auto parsed = vq::try_parse_version(a);
    if (!parsed) {
        FUZZ_CHECK((vq::parse_version(a) == vq::VersionList{0, 0}), a);
    } else {
        FUZZ_CHECK(!parsed->empty(), a);
        std::string written = "v";
        for (size_t i = 0; i < parsed->size(); ++i) {
            written += (i > 0 ? "." : "") + std::to_string((*parsed)[i]);
        }
        FUZZ_CHECK(vq::try_parse_version(written) == parsed, written);
    }
    const auto x = vq::parse_version(a);
    const auto y = vq::parse_version(b);
    FUZZ_CHECK(!vq::is_newer_version(x, x), a);
    FUZZ_CHECK(!(vq::is_newer_version(x, y) && vq::is_newer_version(y, x)),
               std::string(a) + " / " + std::string(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = vq::fuzz::as_text(data, size);
    {
        auto rest = input;
        const auto a = vq::fuzz::take_line(rest);
        check_versions(a, vq::fuzz::take_line(rest));
    }

    vq::fuzz::clear_scratch_folder();
    const auto file = vq::fuzz::scratch_folder() / "update_history.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const auto entries = vq::load_local_update_history(file);
    if (!vq::fuzz::is_utf8(input)) {
        FUZZ_CHECK(entries.empty(), "entries from a file that is not UTF-8");
    }
    const auto rewritten = vq::fuzz::scratch_folder() / "rewritten.txt";
    bool plain = true;
    for (const auto& [version, text] : entries.entries()) {
        FUZZ_CHECK(!version.empty() && !text.empty(), version);
        // A text that holds a header of its own, or a CR LF pair (read back as LF), does not come
        // back unchanged; the history's own entries are never such.
        plain = plain && (version + text).find("===") == std::string::npos &&
                (version + text).find('\r') == std::string::npos;
        vq::append_update_history(rewritten, version, text, "2026-12-16 03:00:00");
        FUZZ_CHECK(vq::fuzz::is_utf8(vq::history_dialog_text(entries, version)), version);
    }
    if (plain) {
        FUZZ_CHECK(vq::load_local_update_history(rewritten) == entries, "rewritten history differs");
    }
    return 0;
}
