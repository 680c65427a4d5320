/* Compiled as C, not C++: the module contract must stay a plain C header that any compiler can
 * build a module against. */
#include "desktop/web_module_api.h"

int vq_module_api_c_check(const VqWebController* controller);

int vq_module_api_c_check(const VqWebController* controller) {
    VqRunWebServer run = 0;
    VqShutdownWebServer shutdown = 0;
    return controller->version == VQ_WEB_CONTROLLER_VERSION && run == 0 && shutdown == 0;
}
