#include "ui/tray_icon.h"

#include <QPainter>
#include <QPolygon>

#include "config/theme_engine.h"
#include "platform/paths.h"

namespace vq::ui {
namespace {

QColor theme_color(const ThemeEngine& theme, const char* key, const char* fallback) {
    const QColor color(QString::fromStdString(theme.color(key)));
    return color.isValid() ? color : QColor(fallback);
}

}  // namespace

QImage create_tray_icon(const std::filesystem::path& icon_base_path, const ThemeEngine& theme) {
    QImage source(QString::fromStdString(platform::path_to_utf8(icon_base_path)));
    if (!source.isNull()) {
        return source.convertToFormat(QImage::Format_RGBA8888)
            .scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 255));
    QPainter painter(&image);
    painter.setPen(QPen(QColor("#065F46"), 2));
    painter.setBrush(theme_color(theme, "success", "#10B981"));
    painter.drawRect(QRect(QPoint(10, 20), QPoint(54, 50)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme_color(theme, "primary", "#3B82F6"));
    painter.drawPolygon(QPolygon({QPoint(10, 20), QPoint(32, 10), QPoint(54, 20)}));
    return image;
}

}  // namespace vq::ui
