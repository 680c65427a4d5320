#include "server/argument_splitter.h"

#include "core/white_space.h"

namespace vq {
namespace {

bool is_word_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The fallback split: runs of white space, the Unicode spaces included, separate the pieces.
std::vector<std::string> split_on_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    while (!text.empty()) {
        if (const size_t space = white_space_at_front(text)) {
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                piece.clear();
            }
            text.remove_prefix(space);
        } else {
            piece += text.front();
            text.remove_prefix(1);
        }
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word has begun, even if it is still empty ("" or '')
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_word_separator(c)) {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                return std::nullopt;
            }
            word += text[i + 1];
            in_word = true;
            i += 2;
        } else if (c == '\'') {
            const auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    word += text[i + 1];
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed) {
                return std::nullopt;
            }
            in_word = true;
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> split_extra_arguments(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty()) {
        return {};
    }
    if (auto words = split_shell_words(text)) {
        return std::move(*words);
    }
    return split_on_white_space(text);
}

}  // namespace vq
