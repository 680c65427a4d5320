#pragma once
// Sizes in bytes as people read them.

#include <cstdint>
#include <string>

namespace vq {

// "512 B", "1.5 KB", "23.4 MB", "2.0 GB" (units of 1024).
std::string size_text(std::uintmax_t bytes);

}  // namespace vq
