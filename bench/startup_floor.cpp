// The floor of the start-up benchmark: the smallest Qt Widgets window, which
// reports its first painted frame the way the application does.
#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>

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
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
