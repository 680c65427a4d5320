#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include "platform/base64.h"

namespace vq::platform {
namespace {

// The system's decoder also takes line breaks, blanks and missing padding; the protected form
// is only ever written padded and on one line, so anything else is refused first.
bool is_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool letter_or_digit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '+' && c != '/') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto size = static_cast<DWORD>(bytes.size());
    DWORD length = 0;
    if (!CryptBinaryToStringA(data, size, FLAGS, nullptr, &length)) {
        return {};
    }
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, FLAGS, text.data(), &length)) {
        return {};
    }
    text.resize(length);  // without the terminating NUL
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (!is_padded_base64(text)) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    DWORD length = static_cast<DWORD>(text.size() / 4 * 3);
    std::string bytes(length, '\0');
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &length, nullptr, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace vq::platform
