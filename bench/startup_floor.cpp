// The floor of the start-up benchmark: the usual ten-line hello-world Qt
// Widgets window, one line of text in a label, which reports its first
// painted frame the way the application does. Any real window shows text, so
// the font stack (fontconfig, FreeType, HarfBuzz and the fonts) belongs to
// the floor.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <utility>

class FloorWindow : public QWidget
{
    void paintEvent(QPaintEvent *) override
    {
        if (std::exchange(m_painted, true))
            return;
        QMetaObject::invokeMethod(this, [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-paint %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
            std::fflush(stdout);
        }, Qt::QueuedConnection);
    }
    bool m_painted = false;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FloorWindow window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello, world")));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
