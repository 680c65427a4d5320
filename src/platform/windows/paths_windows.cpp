#include <windows.h>

#include <system_error>

#include "platform/paths.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot find the running executable");
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = windows::widen(name);
    std::wstring value;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();  // set, but empty
        }
        if (length < value.size()) {
            value.resize(length);
            return windows::narrow(value);
        }
        value.resize(length);  // the size it needs, closing NUL included; it may grow meanwhile
    }
}

std::filesystem::path user_config_dir() {
    const auto app_data = environment_variable("APPDATA");
    return app_data ? path_from_utf8(*app_data) : std::filesystem::path();
}

std::filesystem::path default_save_game_dir() {
    const std::filesystem::path game_folders =
        std::filesystem::path(L"FactoryGame") / L"Saved" / L"SaveGames";
    if (const auto local_app_data = environment_variable("LOCALAPPDATA")) {
        return path_from_utf8(*local_app_data) / game_folders;
    }
    return game_folders;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(windows::widen(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return windows::narrow(path.native());
}

}  // namespace vq::platform
