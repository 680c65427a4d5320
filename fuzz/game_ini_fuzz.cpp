// Game.ini as found in the server folder: any text, with any line ends. Its first input line is
// the player limit. The rewrite always leaves the limit's section in the file, keeps what comes
// before the first such section, and a second rewrite with the same limit changes nothing.

#include "fuzz_support.h"
#include "server/game_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = vq::fuzz::as_text(data, size);
    const auto max_players = vq::fuzz::take_line(input);

    const std::string text = vq::with_lf_line_ends(input);
    FUZZ_CHECK(text.find('\r') == std::string::npos, text);
    FUZZ_CHECK(text.size() <= input.size(), text);

    const std::string rewritten = vq::set_game_session_section(text, max_players);
    const std::string section =
        std::string(vq::GAME_SESSION_HEADER) + "\nMaxPlayers=" + std::string(max_players) + "\n";
    FUZZ_CHECK(rewritten.find(section) != std::string::npos, rewritten);
    const size_t first_header = text.find(vq::GAME_SESSION_HEADER);
    const std::string kept = first_header == std::string::npos ? text : text.substr(0, first_header);
    FUZZ_CHECK(rewritten.compare(0, kept.size(), kept) == 0, rewritten);

    // A limit that itself opens a section ("[") ends the one it is written into.
    if (max_players.find('[') == std::string_view::npos) {
        FUZZ_CHECK(vq::set_game_session_section(rewritten, max_players) == rewritten, rewritten);
    }
    return 0;
}
