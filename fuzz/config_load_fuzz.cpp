// Any bytes as server_config.json. Loading never throws and always leaves a file that holds a
// JSON object with every setting; loading that file again (the next start) gives the same
// settings.

#include <cstdlib>
#include <fstream>

#include "config/config_store.h"
#include "fuzz_support.h"
#include "net/bounded_json.h"
#include "platform/text_file.h"

namespace {

struct LoadedStore {
    explicit LoadedStore(const std::filesystem::path& file) : store(file, theme, clock, log) {
        store.load_config();
    }
    vq::fuzz::FixedClock clock;
    vq::fuzz::DroppingDispatcher dispatcher;
    vq::ThemeEngine theme;
    vq::ActivityLog log{clock, dispatcher};
    vq::ConfigStore store;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The key that protects the API token in the file is made here, not in the user's own folder.
    const auto keys =
        vq::fuzz::scratch_folder().parent_path() / (vq::fuzz::scratch_folder().filename().string() + "-keys");
    std::filesystem::create_directories(keys);
    ::setenv("XDG_CONFIG_HOME", keys.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vq::fuzz::clear_scratch_folder();
    const auto file = vq::fuzz::scratch_folder() / "server_config.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const LoadedStore first(file);

    const auto saved = vq::net::parse_bounded_json(vq::platform::read_file(file));
    FUZZ_CHECK(saved.is_object(), saved.dump());
    const auto defaults = vq::default_config();
    for (const auto& [key, value] : defaults.items()) {
        FUZZ_CHECK(saved.contains(key), key);
    }
    const LoadedStore second(file);
    const auto before = first.store.snapshot().dump(-1, ' ', false, vq::Json::error_handler_t::replace);
    const auto after = second.store.snapshot().dump(-1, ' ', false, vq::Json::error_handler_t::replace);
    FUZZ_CHECK(before == after, before + "\n" + after);
    return 0;
}
