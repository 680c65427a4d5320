#include <windows.h>

#include <stdexcept>

#include "platform/shared_library.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

class WindowsLibrary final : public SharedLibrary {
public:
    explicit WindowsLibrary(HMODULE module) : module_(module) {}
    // Stays loaded for the life of the process: the module may still run on its own thread.
    ~WindowsLibrary() override = default;
    void* symbol(const std::string& name) const override {
        return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
    }

private:
    HMODULE module_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::load(const std::filesystem::path& file) {
    HMODULE module = LoadLibraryW(file.c_str());
    if (module == nullptr) {
        throw std::runtime_error(windows::error_text(GetLastError()));
    }
    return std::make_unique<WindowsLibrary>(module);
}

std::string shared_library_file_name(const std::string& base_name) {
    return base_name + ".dll";
}

}  // namespace vq::platform
