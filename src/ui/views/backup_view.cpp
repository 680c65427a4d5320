// The backup view: automatic backups, the save-game folder and the backup locations.

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/velquarry_server_controller.h"
#include "ui/dialogs/backup_location_dialog.h"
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
    auto* enabled = new QCheckBox(QStringLiteral("启用自动备份"), body);
    enabled->setObjectName("enable_auto_backup_check");
    bind_check(enabled, vars, "enable_auto_backup");
    column->addWidget(enabled, 0, Qt::AlignLeft);
    column->addSpacing(6);

    auto* numbers = transparent_frame(body);
    QGridLayout* grid = make_card_grid(numbers);
    FormRowOptions interval;
    interval.from_ = 5;
    interval.to = 1440;
    make_form_row(grid, QStringLiteral("间隔 (分钟):"), vars, "backup_interval", FormRowKind::SpinBox,
                  interval, 0, 0);
    FormRowOptions retain;
    retain.from_ = 1;
    retain.to = 100;
    make_form_row(grid, QStringLiteral("保留数量:"), vars, "backup_retain", FormRowKind::SpinBox, retain, 0,
                  1);
    column->addWidget(numbers);
}

void build_save_path_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📁 存档路径"), 0);
    auto* fields = transparent_frame(body);
    make_form_row(make_card_grid(fields), QStringLiteral("存档目录:"), vars, "save_path");
    column->addWidget(fields);
    auto* browse = small_accent_button(QStringLiteral("浏览..."), 60, body);
    browse->setObjectName("save_path_browse");
    QObject::connect(browse, &QPushButton::clicked,
                     [browse, &vars] { _browse_dir(browse->window(), vars, "save_path"); });
    column->addWidget(browse, 0, Qt::AlignRight);
    column->addSpacing(4);
}

void build_locations_card(QVBoxLayout* view_layout, VelquarryServerController& controller,
                          WidgetRegistry& registry) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📍 备份位置"), 0);
    auto* list = new QPlainTextEdit(body);
    list->setObjectName("backup_listbox");
    list->setFixedHeight(120);
    list->setStyleSheet(QStringLiteral("font-size: 11px;"));
    column->addWidget(list);
    column->addSpacing(8);
    registry.backup_listbox = list;

    auto* buttons = transparent_frame(body);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    BackupLocations& locations = controller.backup_locations();
    auto* add = small_accent_button(QStringLiteral("➕ 添加"), 70, buttons);
    add->setObjectName("backup_add");
    QObject::connect(add, &QPushButton::clicked, [add, &locations] {
        _open_backup_dialog(add->window(), locations, locations.add_backup_location());
    });
    auto* edit = small_accent_button(QStringLiteral("✏️ 编辑"), 70, buttons);
    edit->setObjectName("backup_edit");
    QObject::connect(edit, &QPushButton::clicked, [edit, &locations] {
        if (const auto request = locations.edit_selected_backup_location()) {
            _open_backup_dialog(edit->window(), locations, *request);
        }
    });
    auto* remove = small_accent_button(QStringLiteral("🗑️ 删除"), 70, buttons);
    remove->setObjectName("backup_delete");
    QObject::connect(remove, &QPushButton::clicked,
                     [&locations] { locations.delete_selected_backup_location(); });
    row->addWidget(add);
    row->addWidget(edit);
    row->addWidget(remove);
    row->addStretch(1);
    column->addWidget(buttons);

    locations.refresh_backup_locations_display();
}

}  // namespace

void build_backup_view(QVBoxLayout* view_layout, VelquarryServerController& controller,
                       WidgetRegistry& registry) {
    build_policy_card(view_layout, controller.vars());
    build_save_path_card(view_layout, controller.vars());
    build_locations_card(view_layout, controller, registry);
    add_save_button(view_layout, QStringLiteral("💾 保存备份设置"),
                    [&controller] { controller.save_settings(); });
}

}  // namespace vq::ui
