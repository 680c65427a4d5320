#include "core/view.h"

#include "platform/paths.h"

namespace vq {

void open_folder_or_tell(View& view, const std::filesystem::path& folder) {
    if (!view.open_folder(folder)) {
        view.show_message(MessageKind::Error, "错误", "无法打开文件夹: " + platform::path_to_utf8(folder));
    }
}

}  // namespace vq
