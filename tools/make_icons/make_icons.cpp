// Draws the program's icon and writes resources/icon_256.png and resources/icon.ico.
// Re-run after changing the design:  cmake --build build --target icons
// Usage: make_icons <resources-folder>

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A rounded tile in the accent blue with a stylised quarry: stepped terraces cut into a hill,
// a green ore seam, and a small pick on top.
QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);

    QLinearGradient background(0, 0, 0, 256);
    background.setColorAt(0, QColor("#3B82F6"));
    background.setColorAt(1, QColor("#1E3A8A"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    painter.drawPath(tile);
    painter.setClipPath(tile);

    // Terraces, darkest at the bottom.
    const QColor terraces[] = {QColor("#E2E8F0"), QColor("#CBD5E1"), QColor("#94A3B8")};
    for (int i = 0; i < 3; ++i) {
        QPainterPath step;
        const double top = 104 + i * 40;
        const double inset = 70 - i * 22;
        step.moveTo(inset, top);
        step.lineTo(256 - inset, top);
        step.lineTo(256 - inset + 22, top + 40);
        step.lineTo(inset - 22, top + 40);
        step.closeSubpath();
        painter.setBrush(terraces[i]);
        painter.drawPath(step);
    }
    // Ore seam.
    painter.setBrush(QColor("#10B981"));
    painter.drawRoundedRect(QRectF(100, 150, 56, 14), 7, 7);

    // Pick: handle and head.
    painter.save();
    painter.translate(128, 70);
    painter.rotate(-30);
    painter.setBrush(QColor("#F59E0B"));
    painter.drawRoundedRect(QRectF(-6, -8, 12, 62), 5, 5);
    QPainterPath head;
    head.moveTo(-46, -2);
    head.quadTo(0, -30, 46, -2);
    head.quadTo(0, -16, -46, -2);
    painter.setBrush(QColor("#F8FAFC"));
    painter.drawPath(head);
    painter.restore();
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <resources-folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QImage icon = draw_icon(256);
    if (!icon.save(folder + "/icon_256.png", "PNG")) {
        std::fprintf(stderr, "cannot write icon_256.png\n");
        return 1;
    }
    QImageWriter ico(folder + "/icon.ico", "ico");
    if (!ico.write(icon.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "cannot write icon.ico: %s\n", qPrintable(ico.errorString()));
        return 1;
    }
    return 0;
}
