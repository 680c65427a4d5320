#pragma once
// Texts from outside (a player's name, a service's error answer) made fit for one line of a
// notification or of the log: bounded, without control characters, valid UTF-8; and any text
// made free of the notification's secrets before it is shown or logged.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// The text on one line: control characters (line ends too) become spaces, bytes that are not
// UTF-8 become "?", and a text longer than `max_bytes` is cut at a character's end with "…".
std::string one_line(std::string_view text, std::size_t max_bytes);

// The text with every occurrence of each non-empty secret replaced by "***" (the longest first,
// so that a secret holding another goes as a whole); a text that ends with the first 4 or more
// bytes of a secret (an echo cut off) loses them too. Whatever cuts the text comes after this.
std::string without_secrets(std::string text, std::vector<std::string_view> secrets);

// The text without the "from ip: <address>" part a service adds about the sender (WeCom): the
// machine's public address is not for the log or the web page.
std::string without_sender_address(std::string text);

// What of a web-hook address is secret on its own: the whole address, what follows its host,
// and each longer path segment and query value (the service's token is one of them, and a
// service may well quote it without the rest).
std::vector<std::string_view> secret_parts_of_address(std::string_view url);

}  // namespace vq
