#include <dlfcn.h>

#include <stdexcept>

#include "platform/shared_library.h"

namespace vq::platform {
namespace {

class PosixLibrary final : public SharedLibrary {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    // The module may still run code on its own thread when we let go of it, so it stays
    // loaded for the life of the process.
    ~PosixLibrary() override = default;
    void* symbol(const std::string& name) const override { return ::dlsym(handle_, name.c_str()); }

private:
    void* handle_;
};

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::load(const std::filesystem::path& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error(reason != nullptr ? reason : "cannot load " + file.string());
    }
    return std::make_unique<PosixLibrary>(handle);
}

std::string shared_library_file_name(const std::string& base_name) {
    return base_name + ".so";
}

}  // namespace vq::platform
