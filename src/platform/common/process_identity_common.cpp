#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/process_identity.h"

namespace vq::platform {
namespace {

std::filesystem::path normal_form(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::weakly_canonical(path, error);
    if (error) {
        absolute = std::filesystem::absolute(path, error).lexically_normal();
    }
    return absolute;
}

bool same_part(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
    const auto& left = a.native();
    const auto& right = b.native();
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
#else
    return a == b;
#endif
}

}  // namespace

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (path.empty() || root.empty()) {
        return false;
    }
    const auto inner = normal_form(path);
    const auto outer = normal_form(root);
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out) {
        if (out->empty()) {
            continue;  // the empty last part of a folder written with a trailing separator
        }
        if (in == inner.end() || !same_part(*in, *out)) {
            return false;
        }
        ++in;
    }
    return in != inner.end() && !in->empty();
}

}  // namespace vq::platform
