#include "platform/user_data_protection.h"
#include "platform/user_data_protection_schemes.h"

namespace vq::platform {

bool is_protected_form(std::string_view stored) {
    return stored.starts_with(DPAPI_PREFIX) || stored.starts_with(SECRET_BOX_PREFIX);
}

}  // namespace vq::platform
