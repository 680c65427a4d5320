#pragma once
// Loading a code module at run time (the web control end) and finding its exported symbols.

#include <filesystem>
#include <memory>
#include <string>

namespace vq::platform {

class SharedLibrary {
public:
    // Loads the module. Throws std::runtime_error with the loader's reason.
    static std::unique_ptr<SharedLibrary> load(const std::filesystem::path& file);
    virtual ~SharedLibrary() = default;
    // Address of an exported symbol, or nullptr when the module has none of that name.
    virtual void* symbol(const std::string& name) const = 0;
};

// File name of a module on this platform: "web_server" → "web_server.so" / "web_server.dll".
std::string shared_library_file_name(const std::string& base_name);

}  // namespace vq::platform
