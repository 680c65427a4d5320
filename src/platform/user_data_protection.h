#pragma once
// Protection of small secrets (the server API token) for the current user, so that the value in
// the configuration file is useless when copied to another account or machine. Windows uses
// DPAPI; Linux a secret box whose key is a per-user file readable only by its owner.
//
// The protected form is text: a scheme prefix followed by base64, e.g. "dpapi:AQAAANCM…".

#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

// True when the text has the protected form of this or another platform.
bool is_protected_form(std::string_view stored);

// Protects a secret. Throws std::runtime_error when the platform facility fails.
std::string protect_for_current_user(std::string_view secret);

// Turns a protected form back into the secret; nothing when it cannot (another user's value,
// a lost key, damaged text).
std::optional<std::string> unprotect_for_current_user(std::string_view stored);

}  // namespace vq::platform
