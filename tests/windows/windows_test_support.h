#pragma once
// Small helpers for the Windows tests: temporary folders, environment variables, files, and the
// helper programs built beside the test program.

#include <filesystem>
#include <optional>
#include <string>

namespace vq::test {

// A fresh folder under the user's temporary folder, removed with its content at the end.
class TempDir {
public:
    explicit TempDir(const std::wstring& name_part = L"vq-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable of this process for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::wstring name, std::optional<std::wstring> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// A helper program built beside the test program (argv_printer.exe, idle_helper.exe).
std::filesystem::path helper_program(const std::wstring& file_name);

}  // namespace vq::test
