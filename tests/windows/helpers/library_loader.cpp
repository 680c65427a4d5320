// A child program for the module loading tests: loads the module named by its argument with the
// program's own loader (platform/shared_library.h), in a fresh process so that no DLL loaded
// before decides the search, and prints which copy of the module's dependency it got
// ("beside", "decoy"), or "load failed: <reason>".

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/shared_library.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n" line ends, as the test reads them
    if (argc != 2) {
        std::puts("usage: library_loader <module>");
        return 2;
    }
    try {
        const auto module = vq::platform::SharedLibrary::load(std::filesystem::path(argv[1]));
        const auto origin =
            reinterpret_cast<const char* (*)()>(module->symbol("vq_module_dependency_origin"));
        if (origin == nullptr) {
            std::puts("the module has no vq_module_dependency_origin");
            return 1;
        }
        std::puts(origin());
    } catch (const std::exception& error) {
        std::printf("load failed: %s\n", error.what());
    }
    std::fflush(stdout);
    return 0;
}
