#include "ui/views/dashboard_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "automation/backup_manager.h"
#include "config/config_store.h"
#include "config/theme_engine.h"
#include "core/activity_log.h"
#include "core/json_values.h"
#include "desktop/web_host.h"
#include "install/server_installation.h"
#include "ui/dialogs/api_key_dialog.h"
#include "ui/style/appearance.h"
#include "ui/style/colors.h"
#include "ui/views/trend_card.h"
#include "ui/widget_registry.h"
#include "ui/widgets/card.h"
#include "ui/widgets/progress_panel.h"
#include "ui/widgets/segmented_selector.h"
#include "ui/widgets/toggle_switch.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

struct Metric {
    LabelKey key;
    const char* caption;
    const char* initial;
};

void build_metric_row(QVBoxLayout* view_layout, WidgetRegistry& registry,
                      std::initializer_list<Metric> metrics) {
    auto* row = transparent_frame(nullptr);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const auto& metric : metrics) {
        auto* card = new QFrame(row);
        set_style_role(card, role::METRIC_CARD);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 14, 16, 14);
        inner->setSpacing(4);
        inner->addWidget(caption(QString::fromUtf8(metric.caption), 11, card));
        inner->addWidget(registered_label(registry, metric.key, QString::fromUtf8(metric.initial),
                                          QStringLiteral("font-size: 22px; font-weight: bold;"), {}, card));
        layout->addWidget(card, 1);
    }
    view_layout->addWidget(row);
}

QPushButton* quick_action(QHBoxLayout* row, const QString& text, const char* style_role) {
    auto* button = new QPushButton(text);
    if (style_role != nullptr) {
        set_style_role(button, style_role);
    }
    button->setFixedHeight(34);
    row->addWidget(button);
    return button;
}

void build_quick_actions(QVBoxLayout* view_layout, const DashboardParts& parts, WidgetRegistry& registry) {
    auto [body, row] = make_card_with<QHBoxLayout>(view_layout, QStringLiteral("⚡ 快捷操作"), 8);

    auto* install = quick_action(row, QStringLiteral("📦 安装/更新服务器"), nullptr);
    auto* steamcmd = quick_action(row, QStringLiteral("🛠 更新SteamCMD"), role::OUTLINE_BUTTON);
    auto* backup = quick_action(row, QStringLiteral("💾 立即备份"), role::OUTLINE_BUTTON);
    auto* open_saves = quick_action(row, QStringLiteral("📂 打开存档目录"), role::OUTLINE_BUTTON);
    auto* check_build = quick_action(row, QStringLiteral("🔎 检查服务器更新"), role::OUTLINE_BUTTON);
    row->addStretch(1);
    // The game server's build, and the newer one when the branch has it; a rebuild shows what
    // the last check found.
    ServerInstallation& installation = parts.installation;
    BackupManager& backups = parts.backups;
    const ServerBuildCheck& build_check = installation.build_check();
    auto* builds = new QVBoxLayout;
    builds->setSpacing(2);
    for (const auto& label : build_check.labels()) {
        builds->addWidget(registered_label(registry, label.key, QString::fromStdString(label.text),
                                           QStringLiteral("font-size: 12px; font-weight: bold;"),
                                           label.tone ? tone_color(*label.tone, parts.theme) : "", body));
    }
    row->addLayout(builds);
    install->setToolTip(QString::fromStdString(build_check.install_tooltip()));
    registry.action_buttons[ButtonKey::CheckServerUpdate] = check_build;
    check_build->setEnabled(!build_check.running());
    QObject::connect(check_build, &QPushButton::clicked,
                     [&installation] { installation.check_server_update(); });
    registry.action_buttons[ButtonKey::Install] = install;
    registry.action_buttons[ButtonKey::Steamcmd] = steamcmd;
    registry.action_buttons[ButtonKey::Backup] = backup;
    // A rebuild while SteamCMD or a manual backup runs must not offer a second run.
    install->setEnabled(!installation.installer().install_running());
    steamcmd->setEnabled(!installation.installer().steamcmd_update_running());
    backup->setEnabled(!backups.manual_backup_running());
    QObject::connect(install, &QPushButton::clicked, [&installation] { installation.install_server(); });
    QObject::connect(steamcmd, &QPushButton::clicked, [&installation] { installation.update_steamcmd(); });
    QObject::connect(backup, &QPushButton::clicked, [&backups] { backups.manual_backup(); });
    QObject::connect(open_saves, &QPushButton::clicked, parts.open_save_directory);
}

void build_selector_card(QVBoxLayout* view_layout, const QString& title, SegmentedSelector* selector) {
    auto [body, row] = make_card_with<QHBoxLayout>(view_layout, title);
    row->addWidget(selector);
    row->addStretch(1);
}

QString api_key_state_text(const WebHost::ApiKeyState& state) {
    return !state.made      ? QStringLiteral("未创建")
           : state.controls ? QStringLiteral("已创建（可控制服务器）")
                            : QStringLiteral("已创建（只读）");
}

// "API 密钥": what exists, the kind of a new key, "创建 API 密钥" (shows the key once) and "撤销".
void build_web_api_key_row(QVBoxLayout* rows, QWidget* body, WebHost& web_host) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("API 密钥:"), body);
    set_text_size(label, 12);
    row->addWidget(label);
    row->addSpacing(4);
    auto* state = new QLabel(api_key_state_text(web_host.web_api_key()), body);
    state->setObjectName("web_api_key_state");
    set_text_size(state, 11);
    row->addWidget(state);
    row->addSpacing(8);
    auto* access = new QComboBox(body);
    access->setObjectName("web_api_key_access");
    access->addItem(QStringLiteral("只读"));
    access->addItem(QStringLiteral("可控制服务器"));
    access->setFixedHeight(28);
    row->addWidget(access);
    row->addSpacing(8);
    auto* create = new QPushButton(QStringLiteral("创建 API 密钥"), body);
    create->setObjectName("web_api_key_create");
    create->setToolTip(QStringLiteral("供脚本调用 Web 接口；创建新密钥后旧密钥立即失效"));
    create->setFixedHeight(28);
    set_text_size(create, 11);
    row->addWidget(create);
    auto* revoke = new QPushButton(QStringLiteral("撤销"), body);
    revoke->setObjectName("web_api_key_revoke");
    revoke->setFixedSize(60, 28);
    set_text_size(revoke, 11);
    revoke->setEnabled(web_host.web_api_key().made);
    row->addWidget(revoke);
    row->addStretch(1);
    rows->addLayout(row);

    const auto show_state = [&web_host, state, revoke] {
        state->setText(api_key_state_text(web_host.web_api_key()));
        revoke->setEnabled(web_host.web_api_key().made);
    };
    QObject::connect(create, &QPushButton::clicked, body, [&web_host, access, body, show_state] {
        const auto key = web_host._create_web_api_key(access->currentIndex() == 1);
        show_state();
        if (key) {
            show_api_key_dialog(body->window(), QString::fromStdString(*key));
        }
    });
    QObject::connect(revoke, &QPushButton::clicked, body, [&web_host, show_state] {
        web_host._revoke_web_api_key();
        show_state();
    });
}

void build_web_card(QVBoxLayout* view_layout, const DashboardParts& parts, WidgetRegistry& registry) {
    auto [body, rows] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🌐 Web 控制端"), 8);
    const Json settings = parts.config.snapshot();
    WebHost& web_host = parts.web_host;

    auto* first = new QHBoxLayout;
    auto* web_switch = new ToggleSwitch(QStringLiteral("启用 Web 控制端"), body);
    web_switch->setObjectName("web_enabled_switch");
    web_switch->setChecked(get_setting<Setting::WebEnabled>(settings));
    first->addWidget(web_switch);
    first->addSpacing(16);
    auto* port_label = new QLabel(QStringLiteral("端口:"), body);
    set_text_size(port_label, 12);
    first->addWidget(port_label);
    auto* port = new QLineEdit(body);
    port->setObjectName("web_port_entry");
    // The port the web control end starts on.
    port->setText(QString::number(get_setting<Setting::WebPort>(settings)));
    port->setFixedSize(70, 28);
    first->addSpacing(4);
    first->addWidget(port);
    first->addSpacing(8);
    const bool running = web_host.web_server_running();
    first->addWidget(registered_label(registry, LabelKey::WebStatus,
                                      running ? QStringLiteral("运行中") : QStringLiteral("已停止"),
                                      QStringLiteral("font-size: 11px;"),
                                      tone_color(running ? Tone::Good : Tone::Muted, parts.theme), body));
    first->addStretch(1);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    auto* password_label = new QLabel(QStringLiteral("登录密码:"), body);
    set_text_size(password_label, 12);
    second->addWidget(password_label);
    auto* password = new QLineEdit(body);
    password->setObjectName("web_password_entry");
    password->setEchoMode(QLineEdit::Password);
    password->setFixedSize(150, 28);
    second->addSpacing(4);
    second->addWidget(password);
    second->addSpacing(8);
    auto* save = new QPushButton(QStringLiteral("保存密码"), body);
    save->setFixedSize(80, 28);
    set_text_size(save, 11);
    second->addWidget(save);
    second->addSpacing(8);
    second->addWidget(caption(QStringLiteral("（留空则无需登录）"), 10, body));
    second->addStretch(1);
    rows->addLayout(second);
    build_web_api_key_row(rows, body, web_host);

    QObject::connect(web_switch, &ToggleSwitch::toggled, [&web_host, port](bool on) {
        web_host._toggle_web_server(on, port->text().toStdString());
    });
    QObject::connect(save, &QPushButton::clicked,
                     [&web_host, password] { web_host._save_web_password(password->text().toStdString()); });
}

void build_automation_card(QVBoxLayout* view_layout, const ThemeEngine& theme, WidgetRegistry& registry) {
    auto [body, grid] = make_card_with<QGridLayout>(view_layout, QStringLiteral("⏰ 自动化状态"));
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(10);
    struct Row {
        const char* caption;
        LabelKey key;
        const char* initial;
        Tone tone;
    };
    const Row rows[] = {
        {"下次备份:", LabelKey::NextBackup, "未计划", Tone::Warning},
        {"定时开关机:", LabelKey::ScheduleStatus, "已禁用", Tone::Muted},
        {"下次重启:", LabelKey::NextRestart, "--:--", Tone::Accent},
        {"剩余时间:", LabelKey::RestartCountdown, "无计划", Tone::Good},
    };
    int index = 0;
    for (const auto& row : rows) {
        grid->addWidget(caption(QString::fromUtf8(row.caption), 11, body), index, 0, Qt::AlignLeft);
        grid->addWidget(registered_label(registry, row.key, QString::fromUtf8(row.initial),
                                         QStringLiteral("font-size: 13px; font-weight: bold;"),
                                         tone_color(row.tone, theme), body),
                        index, 1, Qt::AlignLeft);
        ++index;
    }
    grid->setColumnStretch(2, 1);
}

void build_log_card(QVBoxLayout* view_layout, ActivityLog& log, WidgetRegistry& registry) {
    auto [body, layout] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📋 实时日志"));
    auto* box = new QPlainTextEdit(body);
    box->setObjectName("log_textbox");
    set_style_role(box, role::LOG_BOX);
    box->setReadOnly(true);
    box->setFixedHeight(180);
    box->setMaximumBlockCount(LOG_BOX_MAX_LINES);
    layout->addWidget(box);
    registry.log_textbox = box;

    const auto lines = log.take_lines_for_new_box(LOG_BOX_INITIAL_LINES);
    // Joined without a final line break: appended batches start a line of their own.
    QStringList text;
    for (const auto& line : lines) {
        text.append(QString::fromStdString(line));
    }
    box->setPlainText(text.join(QLatin1Char('\n')));
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

}  // namespace

void build_dashboard_view(QVBoxLayout* view_layout, const DashboardParts& parts, WidgetRegistry& registry) {
    build_metric_row(view_layout, registry,
                     {{LabelKey::Server, "服务器状态", "检测中..."},
                      {LabelKey::Cpu, "CPU", "0%"},
                      {LabelKey::Mem, "内存", "0%"},
                      {LabelKey::Port, "端口状态", "关闭"},
                      {LabelKey::Players, "在线玩家", "0"}});
    build_metric_row(view_layout, registry,
                     {{LabelKey::Phase, "游戏阶段", "--"},
                      {LabelKey::Duration, "游戏时长", "--"},
                      {LabelKey::Milestone, "当前里程碑", "--"},
                      {LabelKey::TechTier, "科技等级", "--"}});

    QWidget* players = make_card(view_layout, QStringLiteral("👥 在线玩家"));
    auto* players_layout = new QVBoxLayout(players);
    players_layout->setContentsMargins(10, 0, 10, 8);
    // In the caption grey of the appearance (the design's "gray" when dark), legible when light.
    auto* player_list = registered_label(registry, LabelKey::PlayerList, QStringLiteral("暂无数据"),
                                         QStringLiteral("font-size: 12px;"), std::string(), players);
    set_style_role(player_list, role::CAPTION);
    players_layout->addWidget(player_list);

    build_trend_card(view_layout, parts.history);
    build_quick_actions(view_layout, parts, registry);
    view_layout->addWidget(new ProgressPanel(parts.progress));

    std::vector<std::pair<QString, QString>> layouts;
    for (const auto& record : LAYOUTS) {
        layouts.emplace_back(qs(record.key), qs(record.name));
    }
    auto* layout_selector = new SegmentedSelector(layouts);
    layout_selector->setObjectName("layout_selector");
    layout_selector->set_value(QString::fromStdString(parts.theme.layout_key));
    QObject::connect(
        layout_selector, &SegmentedSelector::value_chosen,
        [switch_layout = parts.switch_layout](const QString& key) { switch_layout(key.toStdString()); });
    build_selector_card(view_layout, QStringLiteral("📐 界面布局"), layout_selector);

    auto* appearance_selector =
        new SegmentedSelector({{QStringLiteral("Light"), QStringLiteral("☀️ 浅色")},
                               {QStringLiteral("Dark"), QStringLiteral("🌙 深色")}});
    appearance_selector->setObjectName("appearance_selector");
    appearance_selector->set_value(QString::fromStdString(parts.theme.appearance_mode));
    QObject::connect(appearance_selector, &SegmentedSelector::value_chosen,
                     [switch_appearance = parts.switch_appearance](const QString& mode) {
                         switch_appearance(mode.toStdString());
                     });
    build_selector_card(view_layout, QStringLiteral("🌓 外观模式"), appearance_selector);

    build_web_card(view_layout, parts, registry);
    build_automation_card(view_layout, parts.theme, registry);
    build_log_card(view_layout, parts.log, registry);
}

}  // namespace vq::ui
