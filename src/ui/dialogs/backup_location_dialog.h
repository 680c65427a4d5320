#pragma once
// "备份位置": type, path or address, and the on switch of one backup location. Its "保存" changes
// the location list in memory; the file follows with the next settings save.

class QWidget;

namespace vq {
class BackupLocations;
struct BackupDialogRequest;
}  // namespace vq

namespace vq::ui {

// Modal over `parent`; returns when the dialog is closed.
void _open_backup_dialog(QWidget* parent, BackupLocations& locations, const BackupDialogRequest& request);

}  // namespace vq::ui
