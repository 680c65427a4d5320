// The server's extra arguments as the user types them: any text. Splitting never fails, and
// words that split by the shell rules come back the same when each is quoted and split again.

#include "fuzz_support.h"
#include "server/argument_splitter.h"

namespace {

std::string single_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = vq::fuzz::as_text(data, size);
    const auto arguments = vq::split_extra_arguments(text);
    for (const auto& argument : arguments) {
        FUZZ_CHECK(argument.size() <= text.size(), argument);
    }
    if (const auto words = vq::split_shell_words(text)) {
        std::string joined;
        for (const auto& word : *words) {
            joined += single_quoted(word) + " ";
        }
        const auto again = vq::split_shell_words(joined);
        FUZZ_CHECK(again && *again == *words, joined);
    }
    return 0;
}
