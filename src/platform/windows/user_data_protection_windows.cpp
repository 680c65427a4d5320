// DPAPI protection of secrets for the current user (CryptProtectData without a UI).

#include <windows.h>
// wincrypt.h needs windows.h first.
#include <dpapi.h>
#include <wincrypt.h>

#include <stdexcept>

#include "platform/base64.h"
#include "platform/user_data_protection.h"
#include "platform/user_data_protection_schemes.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

std::string protect_for_current_user(std::string_view secret) {
    DATA_BLOB input{static_cast<DWORD>(secret.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB output{};
    if (!CryptProtectData(&input, L"VelquarryServer", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output)) {
        throw std::runtime_error("CryptProtectData: " + windows::error_text(GetLastError()));
    }
    std::string blob(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    return std::string(DPAPI_PREFIX) + base64_encode(blob);
}

std::optional<std::string> unprotect_for_current_user(std::string_view stored) {
    if (!stored.starts_with(DPAPI_PREFIX)) {
        return std::nullopt;
    }
    auto blob = base64_decode(stored.substr(DPAPI_PREFIX.size()));
    if (!blob) {
        return std::nullopt;
    }
    DATA_BLOB input{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        return std::nullopt;
    }
    std::string secret(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return secret;
}

}  // namespace vq::platform
