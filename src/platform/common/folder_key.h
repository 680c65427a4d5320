#pragma once
// Within the OS layer: folder_key from the bytes of a folder's normalised path.

#include <string>
#include <string_view>

namespace vq::platform {

std::string folder_key_of_bytes(std::string_view bytes);

}  // namespace vq::platform
