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
    // The DLLs the module needs are looked for in its own folder (libraries shipped beside it),
    // then the program's folder and the system's; never in the current folder or on PATH, where
    // a planted DLL of the same name would otherwise be taken. The module's own folder is known to
    // the loader only from an absolute path.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) {
        throw std::runtime_error(error.message());
    }
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        throw std::runtime_error(windows::error_text(GetLastError()));
    }
    return std::make_unique<WindowsLibrary>(module);
}

std::string shared_library_file_name(const std::string& base_name) {
    return base_name + ".dll";
}

}  // namespace vq::platform
