// The server configuration view: installation, ports, player limit, API token, start-up arguments.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/form_vars.h"
#include "ui/style/appearance.h"
#include "ui/views/settings_views.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/card.h"
#include "ui/widgets/desktop_helpers.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

// The server console command that makes the API token.
constexpr const char* TOKEN_COMMAND = "server.GenerateAPIToken";

QWidget* token_hint(QWidget* parent) {
    auto* hint = transparent_frame(parent);
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(caption(QStringLiteral("(在服务器控制台执行 "), 9, hint));
    auto* link = new LinkLabel(QString::fromUtf8(TOKEN_COMMAND), hint);
    link->setObjectName("token_command_link");
    set_text_size(link, 9);
    QObject::connect(link, &LinkLabel::clicked,
                     [link] { _copy_to_clipboard(link->window(), QString::fromUtf8(TOKEN_COMMAND)); });
    row->addWidget(link);
    row->addWidget(caption(QStringLiteral(" 获取)"), 9, hint));
    return hint;
}

void build_basic_card(QVBoxLayout* view_layout, FormVars& vars) {
    QWidget* body = make_card(view_layout, QStringLiteral("🔧 基础参数"));
    QGridLayout* grid = make_card_grid(body);
    make_setting_row(grid, vars, Setting::InstallPath, FormRowKind::Entry, {}, 0, 0);
    auto* browse = small_accent_button(QStringLiteral("浏览..."), 60, body);
    browse->setObjectName("install_path_browse");
    QObject::connect(browse, &QPushButton::clicked, [browse, &vars] {
        _browse_dir(browse->window(), vars, std::string(form_key(Setting::InstallPath)));
    });
    auto* browse_cell = transparent_frame(body);
    auto* browse_row = new QHBoxLayout(browse_cell);
    browse_row->setContentsMargins(0, 0, 8, 0);
    browse_row->addStretch(1);
    browse_row->addWidget(browse);
    grid->addWidget(browse_cell, 0, 1);

    make_setting_row(grid, vars, Setting::MaxPlayers, FormRowKind::SpinBox, {}, 1, 0);
    FormRowOptions branches;
    branches.choices = {"public", "experimental"};
    make_setting_row(grid, vars, Setting::Branch, FormRowKind::Combo, branches, 1, 1);
    make_setting_row(grid, vars, Setting::GamePort, FormRowKind::SpinBox, {}, 2, 0);
    make_setting_row(grid, vars, Setting::BeaconPort, FormRowKind::SpinBox, {}, 2, 1);
    FormRowOptions masked;
    masked.masked = true;
    make_setting_row(grid, vars, Setting::ApiToken, FormRowKind::Entry, masked, 3, 0);
    auto* hint_cell = transparent_frame(body);
    auto* hint_row = new QHBoxLayout(hint_cell);
    hint_row->setContentsMargins(4, 0, 0, 0);
    hint_row->addWidget(token_hint(hint_cell));
    hint_row->addStretch(1);
    grid->addWidget(hint_cell, 3, 1);
}

void build_game_card(QVBoxLayout* view_layout, FormVars& vars) {
    QWidget* body = make_card(view_layout, QStringLiteral("🎮 高级游戏设置"));
    QGridLayout* grid = make_card_grid(body);
    make_setting_row(grid, vars, Setting::SavedAutosaves, FormRowKind::SpinBox, {}, 0, 0);
    make_setting_row(grid, vars, Setting::AutosaveCount, FormRowKind::SpinBox, {}, 0, 1);
}

void build_params_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🔩 自定义启动参数"), 0);
    column->addWidget(caption(QStringLiteral("启动参数:"), 11, body), 0, Qt::AlignLeft);
    auto* params = new QLineEdit(body);
    params->setObjectName("custom_params_entry");
    params->setFixedHeight(32);
    params->setStyleSheet(
        QStringLiteral("font-family: Consolas, \"DejaVu Sans Mono\", monospace; font-size: 12px;"));
    bind_line_edit(params, vars, std::string(form_key(Setting::CustomStartupParams)));
    column->addSpacing(4);
    column->addWidget(params);
    column->addSpacing(4);
    column->addWidget(caption(QStringLiteral("示例: -log -Unattended -NewConsole"), 10, body), 0,
                      Qt::AlignLeft);
}

}  // namespace

void build_config_view(QVBoxLayout* view_layout, const SettingsForm& form) {
    build_basic_card(view_layout, form.vars);
    build_game_card(view_layout, form.vars);
    build_params_card(view_layout, form.vars);
    add_save_button(view_layout, QStringLiteral("💾 保存所有设置"), form.save);
}

}  // namespace vq::ui
