#pragma once
// UTF-8 ⇄ UTF-16 for the wide Win32 calls.

#include <string>
#include <string_view>

namespace vq::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Bytes in a Windows code page (such as the OEM one of console tools) as UTF-8.
std::string code_page_to_utf8(std::string_view bytes, unsigned code_page);
// Text of a Win32 error code (FormatMessageW), as UTF-8.
std::string error_text(unsigned long code);

}  // namespace vq::platform::windows
