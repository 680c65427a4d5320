// The floor the start-up benchmark measures the program against: the least a Qt Widgets program
// does to show a window of the program's size with the same kind of text (Chinese and colour
// emoji, so that the CJK and the emoji fonts are loaded as the program loads them).

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("服务器管理器 最小窗口"));
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("🏭 服务器管理器")));
    column->addWidget(new QLabel(QStringLiteral("▶ 启动  ⏹ 停止  🔄 重启")));
    column->addWidget(new QLabel(
        QStringLiteral("📊 仪表盘  ⚙️ 服务器配置  🤖 自动化  💾 备份管理")));
    column->addStretch(1);
    window.resize(1440, 920);
    window.show();
    return app.exec();
}
