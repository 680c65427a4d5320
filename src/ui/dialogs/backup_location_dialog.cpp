/*
 * Edits one backup location in a modal form that starts from the request's values and hands the
 * result to save_backup_location(). The request's index goes back with it unchanged, so it is
 * BackupLocations, not the dialog, that decides which entry it stands for.
 */
#include "ui/dialogs/backup_location_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "automation/backup_locations.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {

void _open_backup_dialog(QWidget* parent, BackupLocations& locations, const BackupDialogRequest& request) {
    QDialog dialog(parent);
    QVBoxLayout* layout =
        set_up_dialog(dialog, "backup_location_dialog", QStringLiteral("备份位置"), 420, 320);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(6);

    layout->addWidget(new QLabel(QStringLiteral("类型:"), &dialog));
    auto* type = new QComboBox(&dialog);
    type->setObjectName("location_type");
    type->setEditable(false);
    // The list is filled before show_choice() is given the form's type. As the box isn't editable,
    // the user can pick a name but not type one.
    for (const auto& name : BACKUP_LOCATION_TYPES) {
        type->addItem(qs(name));
    }
    show_choice(type, qs(request.form.type));
    layout->addWidget(type);

    layout->addWidget(new QLabel(QStringLiteral("路径/地址:"), &dialog));
    auto* path = new QLineEdit(qs(request.form.path), &dialog);
    path->setObjectName("location_path");
    layout->addWidget(path);

    auto* enabled = new QCheckBox(QStringLiteral("启用"), &dialog);
    enabled->setObjectName("location_enabled");
    enabled->setChecked(request.form.enabled);
    layout->addWidget(enabled);
    layout->addStretch(1);

    // The widgets are read when the callback runs, not now. Capturing by reference works because
    // exec() below keeps this function's locals alive until the dialog closes.
    layout->addWidget(save_cancel_row(&dialog, [&] {
        locations.save_backup_location(
            {type->currentText().toStdString(), path->text().toStdString(), enabled->isChecked()},
            request.index);
    }));
    dialog.exec();
}

}  // namespace vq::ui
