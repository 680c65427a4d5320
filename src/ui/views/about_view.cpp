#include "ui/views/about_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/program_version.h"
#include "ui/style/appearance.h"
#include "ui/widget_registry.h"
#include "ui/widgets/card.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/view_parts.h"
#include "update/update_checker.h"
#include "update/update_installer.h"

namespace vq::ui {
namespace {

QLabel* centred_label(const QString& text, int size, QWidget* parent,
                      TextWeight weight = TextWeight::Normal) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    set_text_size(label, size, weight);
    return label;
}

// "{caption}" beside a link label, centred as one line.
QWidget* link_line(const QString& caption_text, const QString& link_text, const char* address,
                   const char* name, QWidget* parent) {
    auto* line = transparent_frame(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto* label = new QLabel(caption_text, line);
    set_text_size(label, 13);
    layout->addWidget(label);
    auto* link = new LinkLabel(link_text, line);
    link->setObjectName(name);
    set_text_size(link, 13);
    QObject::connect(link, &LinkLabel::clicked, link, [address] { _open_url(address); });
    layout->addWidget(link);
    layout->addStretch(1);
    return line;
}

}  // namespace

void _open_url(const char* address) {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address)));
}

void build_about_view(QVBoxLayout* view_layout, const std::string& version_text, UpdateChecker& checker,
                      const UpdateInstaller& installer, WidgetRegistry& registry) {
    view_layout->addSpacing(20);
    auto [card, card_layout] = make_card_with<QVBoxLayout>(view_layout, {});
    auto* inner = transparent_frame(card);
    card_layout->addWidget(inner, 0, Qt::AlignHCenter);
    auto* lines = new QVBoxLayout(inner);
    lines->setContentsMargins(20, 30, 20, 30);
    lines->setSpacing(0);

    lines->addWidget(centred_label(QStringLiteral("🏭"), 48, inner));
    lines->addSpacing(8);
    lines->addWidget(centred_label(qs(PROGRAM_NAME), 22, inner, TextWeight::Bold));
    lines->addSpacing(4);
    auto* version = caption(qs(version_text), 13, inner);
    version->setObjectName("about_version_label");
    // Both version lines show text that came from the update server: never as rich text.
    version->setTextFormat(Qt::PlainText);
    version->setAlignment(Qt::AlignCenter);
    lines->addWidget(version);
    lines->addSpacing(12);
    QLabel* remote = registered_label(registry, LabelKey::RemoteVersion, {},
                                      QStringLiteral("font-size: 11px;"), {}, inner);
    set_style_role(remote, role::CAPTION);
    remote->setTextFormat(Qt::PlainText);
    remote->setAlignment(Qt::AlignCenter);
    lines->addWidget(remote);
    lines->addSpacing(8);

    auto* check = new QPushButton(QStringLiteral("🔍 检查更新"), inner);
    check->setObjectName("check_update_button");
    check->setFixedHeight(32);
    registry.action_buttons[ButtonKey::CheckUpdate] = check;
    // A rebuild while a check or an install runs must not offer a second one.
    check->setEnabled(!checker.version_query_running() && !installer.update_running());
    QObject::connect(check, &QPushButton::clicked, check,
                     [&checker] { checker.check_controller_update(false); });
    lines->addWidget(check, 0, Qt::AlignHCenter);
    lines->addSpacing(4);

    lines->addSpacing(12);
    auto* separator = new QFrame(inner);
    set_style_role(separator, role::SEPARATOR);
    separator->setFixedHeight(1);
    lines->addWidget(separator);
    lines->addSpacing(16);

    auto* info = transparent_frame(inner);
    auto* info_lines = new QVBoxLayout(info);
    info_lines->setContentsMargins(0, 0, 0, 0);
    info_lines->setSpacing(0);
    info_lines->addWidget(
        centred_label(QStringLiteral("作者：") + QString::fromUtf8(about::AUTHOR), 14, info));
    info_lines->addSpacing(12);
    info_lines->addWidget(link_line(QStringLiteral("网站："), QString::fromUtf8(about::WEBSITE_TEXT),
                                    about::WEBSITE_URL, "website_link", info));
    info_lines->addSpacing(8);
    info_lines->addWidget(link_line(QStringLiteral("反馈QQ群："),
                                    QString::fromUtf8(about::FEEDBACK_GROUP) + QStringLiteral("（点击加入）"),
                                    about::FEEDBACK_GROUP_URL, "feedback_link", info));
    info_lines->addSpacing(8);
    lines->addWidget(info);

    auto* thanks = caption(QStringLiteral("感谢使用本工具，如有问题或建议请加群反馈！"), 11, nullptr);
    thanks->setAlignment(Qt::AlignCenter);
    view_layout->addSpacing(20);
    view_layout->addWidget(thanks);
}

}  // namespace vq::ui
