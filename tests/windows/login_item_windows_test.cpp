#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/login_item.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

// Spelled out here on purpose: a typo in the program's own key path must fail these tests.
constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value as Windows sees it, with its type.
std::optional<std::pair<DWORD, std::wstring>> raw_run_value(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    wchar_t data[2048] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::make_pair(type, std::wstring(data, wcsnlen(data, bytes / sizeof(wchar_t))));
}

TEST(LoginItemWindowsTest, RunValueIsWrittenReadBackAndRemoved) {
    // Windows has this key for every user; a fresh wine prefix may not yet.
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_READ, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(run);

    const std::string command =
        R"("C:\Program Files\Velquarry 服务器\VelquarryServerManager.exe" "C:\Tools\VelquarryServerManager.exe")";
    write_login_item("VelquarryServer", "an older command");
    write_login_item("VelquarryServer", command);

    const auto raw = raw_run_value(L"VelquarryServer");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->second, windows::widen(command));
    EXPECT_EQ(read_login_item("VelquarryServer"), command);

    remove_login_item("VelquarryServer");
    EXPECT_EQ(raw_run_value(L"VelquarryServer"), std::nullopt);
    EXPECT_EQ(read_login_item("VelquarryServer"), std::nullopt);
    EXPECT_NO_THROW(remove_login_item("VelquarryServer"));
}

// This process's HKEY_CURRENT_USER is pointed at an empty scratch key, so the real Run key is
// neither touched nor needed.
class ScratchCurrentUser {
public:
    ScratchCurrentUser() {
        name_ = L"Software\\VelquarryTests\\scratch-" + std::to_wstring(GetCurrentProcessId());
        RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, key_);
    }
    ~ScratchCurrentUser() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    HKEY key() const { return key_; }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
};

TEST(LoginItemWindowsTest, AMissingRunKeyIsReportedAndNotCreated) {
    ScratchCurrentUser scratch;
    ASSERT_NE(scratch.key(), nullptr);

    try {
        write_login_item("VelquarryServer", R"("C:\a.exe" "C:\a.exe")");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("CurrentVersion\\Run"));
    }
    HKEY run = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &run), ERROR_FILE_NOT_FOUND);
    EXPECT_NO_THROW(remove_login_item("VelquarryServer"));
    EXPECT_EQ(read_login_item("VelquarryServer"), std::nullopt);
}

}  // namespace
}  // namespace vq::platform
