#include "install/key_values.h"

#include <cstdio>
#include <optional>

namespace vq {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

class Parser {
public:
    Parser(std::string_view text, std::size_t offset) : text_(text), position_(offset) {
        if (text_.size() > KEY_VALUES_MAX_BYTES) {
            throw KeyValuesError("KeyValues text too large");
        }
        if (position_ == 0 && text_.starts_with("\xEF\xBB\xBF")) {
            position_ = 3;
        }
    }

    KeyValue all_pairs() {
        KeyValue root;
        root.section = true;
        while (auto pair = next_pair(0)) {
            root.children.push_back(std::move(*pair));
        }
        if (closed_) {
            throw error("\"}\" without a section");
        }
        return root;
    }

    KeyValue first_pair() {
        auto pair = next_pair(0);
        if (!pair) {
            throw KeyValuesError("KeyValues text holds no pair");
        }
        return std::move(*pair);
    }

private:
    enum class Token { End, Text, Open, Close };

    // Nothing at the end of the text, or at a "}" that closes the enclosing section (left
    // unread for the caller).
    std::optional<KeyValue> next_pair(std::size_t depth) {
        std::string key;
        const Token first = next_token(key);
        if (first == Token::End || first == Token::Close) {
            if (first == Token::Close) {
                closed_ = true;
            }
            return std::nullopt;
        }
        if (first == Token::Open) {
            throw error("a section without a key");
        }
        if (++pairs_ > KEY_VALUES_MAX_PAIRS) {
            throw error("too many pairs");
        }
        KeyValue pair;
        pair.key = std::move(key);
        std::string value;
        const Token second = next_token(value);
        if (second == Token::Text) {
            pair.value = std::move(value);
            skip_condition();
            return pair;
        }
        if (second != Token::Open) {
            throw error("key \"" + printable_excerpt(pair.key) + "\" without a value");
        }
        if (depth + 1 > KEY_VALUES_MAX_DEPTH) {
            throw error("sections nested too deep");
        }
        pair.section = true;
        closed_ = false;
        while (auto child = next_pair(depth + 1)) {
            pair.children.push_back(std::move(*child));
        }
        if (!closed_) {
            throw error("section \"" + printable_excerpt(pair.key) + "\" not closed");
        }
        closed_ = false;
        skip_condition();
        return pair;
    }

    void skip_space_and_comments() {
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++position_;
            } else if (text_.substr(position_, 2) == "//") {
                const auto end = text_.find('\n', position_);
                position_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // A "[$WIN32]"-style condition after a value: skipped (this program reads no platform values).
    void skip_condition() {
        const std::size_t saved = position_;
        skip_space_and_comments();
        if (position_ < text_.size() && text_[position_] == '[') {
            const auto end = text_.find(']', position_);
            if (end == std::string_view::npos) {
                throw error("condition not closed");
            }
            position_ = end + 1;
            return;
        }
        position_ = saved;
    }

    Token next_token(std::string& text) {
        skip_space_and_comments();
        if (position_ >= text_.size()) {
            return Token::End;
        }
        const char c = text_[position_];
        if (c == '{') {
            ++position_;
            return Token::Open;
        }
        if (c == '}') {
            ++position_;
            return Token::Close;
        }
        if (c == '"') {
            ++position_;
            while (true) {
                if (position_ >= text_.size()) {
                    throw error("quoted text not closed");
                }
                const char d = text_[position_++];
                if (d == '"') {
                    return Token::Text;
                }
                if (d == '\\' && position_ < text_.size()) {
                    if (text_[position_] == '"' && quote_ends_line(position_ + 1)) {
                        text += '\\';  // a raw backslash at the end of a path ("bin\")
                        ++position_;
                        return Token::Text;
                    }
                    const char escaped = text_[position_++];
                    switch (escaped) {
                        case 'n':
                            text += '\n';
                            break;
                        case 't':
                            text += '\t';
                            break;
                        case '\\':
                            text += '\\';
                            break;
                        case '"':
                            text += '"';
                            break;
                        default:
                            // Not an escape Steam knows: both characters stand as written.
                            text += '\\';
                            text += escaped;
                    }
                } else {
                    text += d;
                }
            }
        }
        while (position_ < text_.size()) {
            const char d = text_[position_];
            if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '{' || d == '}' || d == '"') {
                break;
            }
            text += d;
            ++position_;
        }
        return Token::Text;
    }

    // Whether only blanks and the line's end (or the text's) follow `from`.
    bool quote_ends_line(std::size_t from) const {
        while (from < text_.size() && is_blank(text_[from])) {
            ++from;
        }
        return from >= text_.size() || text_[from] == '\n' || text_.substr(from, 2) == "\r\n";
    }

    KeyValuesError error(const std::string& what) const {
        return KeyValuesError("KeyValues: " + what + " (byte " + std::to_string(position_) + ")");
    }

    std::string_view text_;
    std::size_t position_;
    std::size_t pairs_ = 0;
    bool closed_ = false;
};

}  // namespace

const KeyValue* KeyValue::find(std::string_view child_key) const {
    for (const auto& child : children) {
        if (same_key(child.key, child_key)) {
            return &child;
        }
    }
    return nullptr;
}

const KeyValue* KeyValue::find_path(std::initializer_list<std::string_view> keys) const {
    const KeyValue* node = this;
    for (const auto key : keys) {
        node = node->find(key);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

KeyValue parse_key_values(std::string_view text) {
    Parser parser(text, 0);
    KeyValue root = parser.all_pairs();
    return root;
}

KeyValue parse_first_pair(std::string_view text, std::size_t offset) {
    return Parser(text, offset).first_pair();
}

namespace {

void write_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void write_pairs(std::string& out, const KeyValue& section, std::size_t depth) {
    for (const auto& pair : section.children) {
        out.append(depth, '\t');
        write_quoted(out, pair.key);
        if (pair.section) {
            out += '\n';
            out.append(depth, '\t');
            out += "{\n";
            write_pairs(out, pair, depth + 1);
            out.append(depth, '\t');
            out += "}\n";
        } else {
            out += "\t\t";
            write_quoted(out, pair.value);
            out += '\n';
        }
    }
}

}  // namespace

std::string write_key_values(const KeyValue& root) {
    std::string out;
    write_pairs(out, root, 0);
    return out;
}

std::string printable_excerpt(std::string_view text, std::size_t limit) {
    std::string excerpt;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            excerpt += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            excerpt += escaped;
        }
    }
    if (text.size() > limit) {
        excerpt += "…";
    }
    return excerpt;
}

}  // namespace vq
