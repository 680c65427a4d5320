#include "install/server_build.h"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "install/key_values.h"
#include "platform/paths.h"

namespace vq {
namespace {

bool is_build_id(std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The app's section starts at a line that holds only its quoted id, outside any section: a depot
// of the app (or of another app printed before it) can be keyed by the same number. SteamCMD
// writes every brace on a line of its own, so the lines that hold only a brace give the depth.
std::size_t app_section_start(std::string_view output) {
    const std::string quoted = "\"" + std::string(SERVER_BUILD_APP_ID) + "\"";
    std::size_t line_start = 0;
    std::size_t depth = 0;
    while (line_start < output.size()) {
        std::size_t line_end = output.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            line_end = output.size();
        }
        std::string_view line = output.substr(line_start, line_end - line_start);
        const auto first = line.find_first_not_of(" \t\r");
        const auto last = line.find_last_not_of(" \t\r");
        const std::string_view content =
            first == std::string_view::npos ? std::string_view() : line.substr(first, last - first + 1);
        if (content == "{") {
            ++depth;
        } else if (content == "}") {
            depth -= depth > 0 ? 1 : 0;
        } else if (depth == 0 && content == quoted) {
            return line_start + first;
        }
        line_start = line_end + 1;
    }
    throw std::runtime_error("SteamCMD 输出中没有应用 " + std::string(SERVER_BUILD_APP_ID) + " 的信息");
}

}  // namespace

std::filesystem::path app_manifest_path(const std::filesystem::path& server_dir) {
    return server_dir / "steamapps" / ("appmanifest_" + std::string(SERVER_BUILD_APP_ID) + ".acf");
}

std::string installed_build(const std::filesystem::path& server_dir) {
    const auto file = app_manifest_path(server_dir);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return {};
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > APP_MANIFEST_MAX_BYTES) {
        throw std::runtime_error("无法读取 " + platform::path_to_utf8(file.filename()));
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        throw std::runtime_error("无法读取 " + platform::path_to_utf8(file.filename()));
    }
    try {
        const KeyValue root = parse_key_values(text);
        const KeyValue* build = root.find_path({"AppState", "buildid"});
        if (build == nullptr || build->section || !is_build_id(build->value)) {
            throw std::runtime_error("没有 buildid");
        }
        return build->value;
    } catch (const std::exception& e) {
        throw std::runtime_error(platform::path_to_utf8(file.filename()) + ": " + e.what());
    }
}

std::string branch_build(std::string_view output, std::string_view branch) {
    if (output.size() > APP_INFO_MAX_BYTES) {
        throw std::runtime_error("SteamCMD 输出过长");
    }
    const KeyValue app = parse_first_pair(output, app_section_start(output));
    const KeyValue* branches = app.find_path({"depots", "branches"});
    if (branches == nullptr) {
        throw std::runtime_error("应用信息中没有分支");
    }
    const KeyValue* section = branches->find(branch);
    if (section == nullptr) {
        throw std::runtime_error("没有分支 " + std::string(branch.substr(0, 64)));
    }
    const KeyValue* build = section->find("buildid");
    if (build == nullptr || build->section || !is_build_id(build->value)) {
        throw std::runtime_error("分支 " + std::string(branch.substr(0, 64)) + " 没有 buildid");
    }
    return build->value;
}

bool is_newer_build(std::string_view remote, std::string_view local) {
    unsigned long long r = 0;
    unsigned long long l = 0;
    const bool numbers = std::from_chars(remote.data(), remote.data() + remote.size(), r).ec == std::errc() &&
                         std::from_chars(local.data(), local.data() + local.size(), l).ec == std::errc();
    return numbers ? r > l : remote != local;
}

}  // namespace vq
