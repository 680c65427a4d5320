// The backup view: automatic backups, the save-game folder, the backup locations and the list
// of backups with their restore.

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "automation/backup_locations.h"
#include "automation/backup_records.h"
#include "config/form_vars.h"
#include "ui/dialogs/backup_location_dialog.h"
#include "ui/style/appearance.h"
#include "ui/views/settings_views.h"
#include "ui/widget_registry.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/card.h"
#include "ui/widgets/desktop_helpers.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

void build_policy_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📋 备份策略"), 0);
    column->addWidget(make_setting_check(body, vars, Setting::EnableAutoBackup), 0, Qt::AlignLeft);
    column->addSpacing(6);

    auto* numbers = transparent_frame(body);
    QGridLayout* grid = make_card_grid(numbers);
    make_setting_row(grid, vars, Setting::BackupInterval, FormRowKind::SpinBox, {}, 0, 0);
    make_setting_row(grid, vars, Setting::BackupRetain, FormRowKind::SpinBox, {}, 0, 1);
    column->addWidget(numbers);
}

void build_save_path_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📁 存档路径"), 0);
    auto* fields = transparent_frame(body);
    make_setting_row(make_card_grid(fields), vars, Setting::SaveGamePath, FormRowKind::Entry);
    column->addWidget(fields);
    auto* browse = small_accent_button(QStringLiteral("浏览..."), 60, body);
    browse->setObjectName("save_path_browse");
    QObject::connect(browse, &QPushButton::clicked, [browse, &vars] {
        _browse_dir(browse->window(), vars, std::string(form_key(Setting::SaveGamePath)));
    });
    column->addWidget(browse, 0, Qt::AlignRight);
    column->addSpacing(4);
}

// A row of the card's small buttons, edge to edge.
std::pair<QFrame*, QHBoxLayout*> button_row(QWidget* card_body) {
    auto* frame = transparent_frame(card_body);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    return {frame, row};
}

void build_locations_card(QVBoxLayout* view_layout, BackupLocations& locations, BackupRecords& history,
                          WidgetRegistry& registry) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📍 备份位置"), 0);
    auto* list = new QPlainTextEdit(body);
    list->setObjectName("backup_listbox");
    list->setFixedHeight(120);
    // Its own sheet, so that the header and the rows take the size too.
    list->setStyleSheet(QStringLiteral("font-size: 11px;"));
    column->addWidget(list);
    column->addSpacing(8);
    registry.backup_listbox = list;

    auto [buttons, row] = button_row(body);
    // The list of backups follows the locations.
    auto* add = small_accent_button(QStringLiteral("➕ 添加"), 70, buttons);
    add->setObjectName("backup_add");
    QObject::connect(add, &QPushButton::clicked, [add, &locations, &history] {
        _open_backup_dialog(add->window(), locations, locations.add_backup_location());
        history.refresh_backup_list();
    });
    auto* edit = small_accent_button(QStringLiteral("✏️ 编辑"), 70, buttons);
    edit->setObjectName("backup_edit");
    QObject::connect(edit, &QPushButton::clicked, [edit, &locations, &history] {
        if (const auto request = locations.edit_selected_backup_location()) {
            _open_backup_dialog(edit->window(), locations, *request);
            history.refresh_backup_list();
        }
    });
    auto* remove = small_accent_button(QStringLiteral("🗑️ 删除"), 70, buttons);
    remove->setObjectName("backup_delete");
    QObject::connect(remove, &QPushButton::clicked, [&locations, &history] {
        locations.delete_selected_backup_location();
        history.refresh_backup_list();
    });
    row->addWidget(add);
    row->addWidget(edit);
    row->addWidget(remove);
    row->addStretch(1);
    column->addWidget(buttons);

    locations.refresh_backup_locations_display();
}

std::optional<size_t> selected_row(QTreeWidget* list) {
    QTreeWidgetItem* item = list->currentItem();
    if (item == nullptr || !item->isSelected()) {
        return std::nullopt;
    }
    return static_cast<size_t>(list->indexOfTopLevelItem(item));
}

void build_records_card(QVBoxLayout* view_layout, BackupRecords& history, WidgetRegistry& registry) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🗂 备份记录"), 0);
    auto* list = new QTreeWidget(body);
    list->setObjectName("backup_records");
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("位置"), QStringLiteral("大小")});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFixedHeight(180);
    // Its own sheet, so that the header and the rows take the size too.
    list->setStyleSheet(QStringLiteral("font-size: 11px;"));
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    column->addWidget(list);
    column->addSpacing(8);
    registry.backup_records = list;

    auto [buttons, row] = button_row(body);
    auto* restore = small_accent_button(QStringLiteral("还原"), 70, buttons);
    restore->setObjectName("backup_restore");
    restore->setEnabled(!history.restore_running());
    registry.action_buttons[ButtonKey::RestoreBackup] = restore;
    QObject::connect(restore, &QPushButton::clicked,
                     [list, &history] { history.restore_backup(selected_row(list)); });
    auto* open = small_accent_button(QStringLiteral("打开文件夹"), 90, buttons);
    open->setObjectName("backup_open_folder");
    QObject::connect(open, &QPushButton::clicked,
                     [list, &history] { history.open_backup_folder(selected_row(list)); });
    auto* refresh = small_accent_button(QStringLiteral("🔄 刷新"), 70, buttons);
    refresh->setObjectName("backup_refresh");
    QObject::connect(refresh, &QPushButton::clicked, [&history] { history.refresh_backup_list(); });
    row->addWidget(restore);
    row->addWidget(open);
    row->addWidget(refresh);
    row->addStretch(1);
    column->addWidget(buttons);

    history.refresh_backup_list();
}

}  // namespace

void build_backup_view(QVBoxLayout* view_layout, const SettingsForm& form, BackupLocations& locations,
                       BackupRecords& records, WidgetRegistry& registry) {
    build_policy_card(view_layout, form.vars);
    build_save_path_card(view_layout, form.vars);
    build_locations_card(view_layout, locations, records, registry);
    build_records_card(view_layout, records, registry);
    add_save_button(view_layout, QStringLiteral("💾 保存备份设置"), form.save);
}

}  // namespace vq::ui
