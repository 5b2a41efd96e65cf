#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <chrono>

class QLabel;

namespace bovira {

// Short messages at the bottom of a page, one at a time: a message waits
// until the one before it has had its time, or takes the place of the one
// on screen.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // How a message meets the one on screen.
    enum class Arrival {
        // After it, once it has had its time.
        Queued,
        // At once, in its place (its time starts again): a page whose
        // messages follow each other quickly says what is true now.
        Replacing,
        // At once, in the place of a message that could be replaced, and it
        // has its whole time: a replacing message that comes meanwhile waits
        // for it (only the latest such one), and so does another standing
        // one. For what the user must not miss.
        Standing,
    };

    // Floats over the bottom of `host`.
    explicit SnackBar(QWidget *host);

    void showMessage(const QString &text, std::chrono::milliseconds duration = kDefaultDuration,
                     Arrival arrival = Arrival::Queued);
    // A message never covers `widget` where it shows on the host (a page's
    // main button): it moves above it, or below it when there is no room
    // above, and follows it as it scrolls. Asking twice changes nothing.
    void keepClearOf(QWidget *widget);

    // The snack bar of the nearest widget, from `widget` up, that hosts one;
    // none when no ancestor does. Messages shown there outlive the page
    // that asked for them.
    static SnackBar *of(const QWidget *widget);
    // of(widget), else a snack bar of its own over `widget` (made once: the
    // next call finds it).
    static SnackBar *orOwn(QWidget *widget);
    // The snack bar of `above` or of a widget over it; else `own`, made on
    // `page` the first time it is wanted.
    static SnackBar *ofOrOwn(const QWidget *above, QWidget *page, SnackBar *&own);
    // The message on screen, empty when none.
    QString currentText() const;
    // How long the message on screen was asked to stay; zero when none.
    std::chrono::milliseconds currentDuration() const;
    int pending() const { return int(m_queue.size()); }

    // The length of one second of a message's time (tests shorten it).
    void setTick(std::chrono::milliseconds tick);
    // Ends the message on screen now, as the end of its time does, and shows
    // the next one: tests that give messages a long tick step through them.
    void expire();

Q_SIGNALS:
    void messageShown(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Message
    {
        QString text;
        std::chrono::milliseconds duration;
        Arrival arrival = Arrival::Queued;
    };

    void showNext();
    // The message on screen has had its time.
    void finishCurrent();
    void place();
    // Follows the stacking of a widget beside it on the host.
    void watchSibling(QObject *child);
    // Follows where a widget to keep clear of shows: it and the widgets
    // that hold it, up to the host.
    void watchKept(QWidget *widget);

    QLabel *m_label;
    QTimer m_timer;
    QQueue<Message> m_queue;
    QList<QPointer<QWidget>> m_keepClear;
    QList<QPointer<QObject>> m_keptChain;
    std::chrono::milliseconds m_currentDuration{0};
    Arrival m_currentArrival = Arrival::Queued;
    std::chrono::milliseconds m_tick{1000};
};

} // namespace bovira
