#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text_file.h"

namespace vq::platform {

std::string with_platform_line_ends(std::string_view lf_text) {
    if (TEXT_LINE_END == "\n") {
        return std::string(lf_text);
    }
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 16);
    for (const char c : lf_text) {
        if (c == '\n') {
            out += TEXT_LINE_END;
        } else {
            out += c;
        }
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("无法打开文件: " + path_to_utf8(path));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("读取文件失败: " + path_to_utf8(path));
    }
    return std::move(content).str();
}

void remove_unfinished_writes(const std::filesystem::path& path) noexcept {
    try {
        const std::string prefix = path_to_utf8(path.filename()) + std::string(TEMPORARY_SIBLING_MARK);
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(path.parent_path(), error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored) && path_to_utf8(it->path().filename()).starts_with(prefix)) {
                std::filesystem::remove(it->path(), ignored);
            }
        }
    } catch (...) {
        // Left-overs cost only space; the next cleanup tries again.
    }
}

}  // namespace vq::platform
