#include <windows.h>

#include <string>

#include "platform/machine_name.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

std::string machine_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
        return {};
    }
    name.resize(size);
    return windows::narrow(name);
}

}  // namespace vq::platform
