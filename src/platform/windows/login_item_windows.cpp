// The login entry as a string value under the current user's Run key. The key belongs to
// Windows: it is opened, never created.

#include <windows.h>

#include <stdexcept>

#include "platform/login_item.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

[[noreturn]] void fail(const std::string& what, LSTATUS code) {
    throw std::runtime_error(what + ": " + windows::error_text(static_cast<unsigned long>(code)));
}

class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

// Nothing when the key does not exist.
std::optional<RegistryKey> open_run_key_for_setting() {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        fail("无法打开注册表项 HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", status);
    }
    return std::optional<RegistryKey>(std::in_place, key);
}

}  // namespace

void write_login_item(std::string_view name, std::string_view command) {
    auto key = open_run_key_for_setting();
    if (!key) {
        fail("无法打开注册表项 HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
             ERROR_FILE_NOT_FOUND);
    }
    const std::wstring value_name = windows::widen(name);
    const std::wstring data = windows::widen(command);
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the closing NUL
    const LSTATUS status = RegSetValueExW(key->get(), value_name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        fail("无法写入注册表值 " + std::string(name), status);
    }
}

void remove_login_item(std::string_view name) {
    auto key = open_run_key_for_setting();
    if (!key) {
        return;  // no Run key, so no entry either
    }
    const LSTATUS status = RegDeleteValueW(key->get(), windows::widen(name).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        fail("无法删除注册表值 " + std::string(name), status);
    }
}

std::optional<std::string> read_login_item(std::string_view name) {
    const std::wstring value_name = windows::widen(name);
    for (;;) {
        DWORD bytes = 0;
        LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, value_name.c_str(), RRF_RT_REG_SZ, nullptr,
                                      nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        if (status != ERROR_SUCCESS) {
            fail("无法读取注册表值 " + std::string(name), status);
        }
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, value_name.c_str(), RRF_RT_REG_SZ, nullptr,
                              data.data(), &bytes);
        if (status == ERROR_MORE_DATA) {
            continue;  // changed between the two calls
        }
        if (status == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        if (status != ERROR_SUCCESS) {
            fail("无法读取注册表值 " + std::string(name), status);
        }
        data.resize(wcsnlen(data.c_str(), bytes / sizeof(wchar_t)));
        return windows::narrow(data);
    }
}

}  // namespace vq::platform
