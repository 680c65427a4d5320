#include "ui/views/notify_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <string_view>

#include "config/form_vars.h"
#include "notify/notify_events.h"
#include "notify/notify_kind.h"
#include "ui/style/appearance.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/card.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

struct KindChoice {
    NotifyKind kind;
    const char* caption;
};
// In the order of NotifyKind.
constexpr std::array<KindChoice, 5> KIND_CHOICES{{
    {NotifyKind::Discord, "Discord"},
    {NotifyKind::WeCom, "企业微信"},
    {NotifyKind::DingTalk, "钉钉"},
    {NotifyKind::Feishu, "飞书"},
    {NotifyKind::Json, "JSON"},
}};

// The check boxes of the events, in rows of this many.
constexpr int EVENT_COLUMNS = 3;

bool signs(std::string_view kind_name) {
    const auto kind = notify_kind_from_name(kind_name);
    return kind == NotifyKind::DingTalk || kind == NotifyKind::Feishu;
}

QLabel* field_caption(Setting setting, QWidget* parent) {
    auto* label = new QLabel(qs(spec(setting).caption) + QStringLiteral(":"), parent);
    set_text_size(label, 12);
    return label;
}

// A text field for a secret: its characters show as "*", as the API token's do.
QLineEdit* secret_field(QWidget* parent, FormVars& vars, Setting setting) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(qs(form_key(setting)));
    edit->setFixedHeight(32);
    edit->setEchoMode(QLineEdit::Password);
    bind_line_edit(edit, vars, std::string(form_key(setting)));
    return edit;
}

QComboBox* kind_box(QWidget* parent, FormVars& vars) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(qs(form_key(Setting::NotifyKind)));
    combo->setFixedSize(140, 32);
    for (const KindChoice& choice : KIND_CHOICES) {
        combo->addItem(QString::fromUtf8(choice.caption), qs(notify_kind_name(choice.kind)));
    }
    bind_combo_data(combo, vars, std::string(form_key(Setting::NotifyKind)));
    return combo;
}

// The address, the kind and the secret, in a grid of captions and fields.
void add_target_fields(QVBoxLayout* column, QWidget* body, FormVars& vars) {
    auto* fields = transparent_frame(body);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);

    grid->addWidget(field_caption(Setting::NotifyUrl, fields), 0, 0);
    QLineEdit* address = secret_field(fields, vars, Setting::NotifyUrl);
    address->setPlaceholderText(QStringLiteral("https://…"));
    grid->addWidget(address, 0, 1, 1, 4);

    grid->addWidget(field_caption(Setting::NotifyKind, fields), 1, 0);
    QComboBox* kind = kind_box(fields, vars);
    grid->addWidget(kind, 1, 1);
    grid->addItem(new QSpacerItem(16, 0), 1, 2);
    grid->addWidget(field_caption(Setting::NotifySecret, fields), 1, 3);
    QLineEdit* secret = secret_field(fields, vars, Setting::NotifySecret);
    secret->setPlaceholderText(QStringLiteral("仅钉钉、飞书加签时填写"));
    grid->addWidget(secret, 1, 4);
    grid->setColumnStretch(4, 1);
    column->addWidget(fields);
    column->addWidget(
        caption(QStringLiteral("粘贴地址后自动识别类型（可手动更改）；签名密钥仅用于钉钉、飞书的加签"), 10,
                body),
        0, Qt::AlignLeft);

    // The kind follows the address when the address's own kind changes, so that a kind chosen
    // by hand stays while the rest of the address is edited.
    const std::string kind_key(form_key(Setting::NotifyKind));
    auto guessed = std::make_shared<NotifyKind>(guess_notify_kind(vars.text(Setting::NotifyUrl)));
    QObject::connect(address, &QLineEdit::textEdited, [&vars, kind_key, guessed](const QString& text) {
        const NotifyKind guess = guess_notify_kind(text.toStdString());
        if (guess != *guessed) {
            *guessed = guess;
            vars.set_text(kind_key, std::string(notify_kind_name(guess)));
        }
    });
    const auto enable_secret = [&vars, secret, kind_key] { secret->setEnabled(signs(vars.text(kind_key))); };
    enable_secret();
    QObject::connect(kind, &QComboBox::currentIndexChanged, secret, enable_secret);
}

void add_event_checks(QVBoxLayout* column, QWidget* body, FormVars& vars) {
    column->addWidget(caption(QStringLiteral("通知以下事件:"), 11, body), 0, Qt::AlignLeft);
    auto* events = transparent_frame(body);
    auto* grid = new QGridLayout(events);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);
    int index = 0;
    for (const NotifyEventRow& event : NOTIFY_EVENT_ROWS) {
        const std::string key = notify_event_form_key(event.id);
        auto* check = new QCheckBox(qs(event.caption), events);
        check->setObjectName(QString::fromStdString(key) + QStringLiteral("_check"));
        bind_check(check, vars, key);
        grid->addWidget(check, index / EVENT_COLUMNS, index % EVENT_COLUMNS, Qt::AlignLeft);
        ++index;
    }
    grid->setColumnStretch(EVENT_COLUMNS, 1);
    column->addWidget(events);
}

// "发送测试通知" and the answer beside it.
void add_test_row(QVBoxLayout* column, QWidget* body, FormVars& vars, TestNotificationSender send_test) {
    auto* row_frame = transparent_frame(body);
    auto* row = new QHBoxLayout(row_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* button = new QPushButton(QStringLiteral("发送测试通知"), row_frame);
    button->setObjectName("notify_test_button");
    set_style_role(button, role::OUTLINE_BUTTON);
    button->setFixedHeight(30);
    button->setMinimumWidth(120);
    row->addWidget(button, 0, Qt::AlignTop);
    // The answer may be the service's own words: shown as plain text, wrapped.
    auto* answer = new QLabel(row_frame);
    answer->setObjectName("notify_test_answer");
    answer->setTextFormat(Qt::PlainText);
    answer->setWordWrap(true);
    answer->setMinimumHeight(30);
    set_text_size(answer, 11);
    row->addWidget(answer, 1);
    column->addWidget(row_frame);

    if (!send_test) {
        button->setEnabled(false);
        return;
    }
    QObject::connect(button, &QPushButton::clicked, [&vars, answer, send_test = std::move(send_test)] {
        WebhookTarget target;
        target.url = vars.text(Setting::NotifyUrl);
        target.secret = vars.text(Setting::NotifySecret);
        target.kind = notify_kind_from_name(vars.text(Setting::NotifyKind)).value_or(NotifyKind::Json);
        answer->setText(QStringLiteral("正在发送…"));
        // The view may be rebuilt before the answer comes.
        send_test(std::move(target), [shown = QPointer<QLabel>(answer)](const std::string& text) {
            if (shown) {
                shown->setText(QString::fromStdString(text));
            }
        });
    });
}

}  // namespace

void build_notify_card(QVBoxLayout* view_layout, FormVars& vars, TestNotificationSender send_test) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🔔 通知"), 6);
    add_target_fields(column, body, vars);
    column->addSpacing(6);
    add_event_checks(column, body, vars);
    column->addSpacing(6);
    add_test_row(column, body, vars, std::move(send_test));
}

}  // namespace vq::ui
