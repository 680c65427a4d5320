// changelog.json from the update server: any bytes. Only the members that name a version are
// kept, each version's text is found, and merging and showing never throw and give UTF-8.

#include "fuzz_support.h"
#include "net/bounded_json.h"
#include "update/changelogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::ordered_json changelog;
    try {
        changelog = vq::net::parse_bounded_json(vq::fuzz::as_text(data, size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (!changelog.is_object()) {
        return 0;
    }
    const auto versions = vq::version_changelogs(changelog);
    size_t version_members = 0;
    for (const auto& [name, value] : changelog.items()) {
        const bool kept = versions.find(name) != nullptr;
        FUZZ_CHECK(kept == vq::is_version_member_name(name), name);
        version_members += kept ? 1 : 0;
        FUZZ_CHECK(vq::fuzz::is_utf8(vq::changelog_for_version(changelog, name)), name);
    }
    FUZZ_CHECK(versions.size() == version_members, "duplicate version members");

    const auto merged = vq::merge_changelogs(versions, versions);
    FUZZ_CHECK(merged == versions, "merging a change log with itself changed it");
    const std::string current = versions.empty() ? "v0.4.7" : versions.entries().front().first;
    FUZZ_CHECK(vq::fuzz::is_utf8(vq::history_dialog_text(merged, current)), current);
    return 0;
}
