#include "ui/widgets/action_button.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/focus_scroller.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/scan_catcher.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/wheel_guard.h"
#include "ui/widgets/wrapping_label.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWindow>

#include "support/manual_timers.h"

#include <functional>

using namespace bovira;
using namespace std::chrono_literals;

class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badgeCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::newRow("none") << 0 << "0" << false;
        QTest::newRow("one") << 1 << "1" << true;
        QTest::newRow("99") << 99 << "99" << true;
        QTest::newRow("100") << 100 << "99+" << true;
        QTest::newRow("many") << 12345 << "99+" << true;
    }

    void badgeCounts()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QWidget host;
        auto *badge = new Badge(&host);
        host.show();
        badge->setCount(count);
        QCOMPARE(badge->text(), text);
        QCOMPARE(badge->isVisible(), visible);
    }

    void iconFontIsBuiltIn()
    {
        QVERIFY(!MaterialIcons::family().isEmpty());
        const QImage image = MaterialIcons::icon(QStringLiteral("sync"), Qt::black, 24).pixmap(24, 24).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        // One glyph, not the four letters of its name.
        QVERIFY2(inked > 20 && inked < 24 * 24, qPrintable(QString::number(inked)));
        const QFontMetrics metrics(MaterialIcons::font(24));
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("sync")) <= 26);
    }

    void snackBarShowsMessagesOneAfterAnother()
    {
        QWidget host;
        host.resize(800, 600);
        auto *bar = new SnackBar(&host);
        host.show();
        QSignalSpy shown(bar, &SnackBar::messageShown);
        // What is on screen as each message shows (the second shows after
        // 80 ms, or later on a busy machine, and goes 80 ms after that).
        QStringList onScreen;
        connect(bar, &SnackBar::messageShown, bar, [&onScreen, bar] { onScreen << bar->currentText(); });

        bar->showMessage(QStringLiteral("<b>Salvo</b> offline."), 80ms);
        bar->showMessage(QStringLiteral("Segunda"), 80ms);
        QCOMPARE(bar->currentText(), QStringLiteral("<b>Salvo</b> offline."));
        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("snackBarText"))->textFormat(), Qt::PlainText);
        QCOMPARE(bar->pending(), 1);
        QVERIFY(bar->geometry().bottom() <= host.height());

        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(onScreen, (QStringList{QStringLiteral("<b>Salvo</b> offline."), QStringLiteral("Segunda")}));
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(bar->currentText(), QString());
        QCOMPARE(shown.count(), 2);
    }

    // A test that gives messages a long tick ends each one when it likes.
    void snackBarMessageEndsOnRequest()
    {
        QWidget host;
        host.resize(800, 600);
        auto *bar = new SnackBar(&host);
        host.show();
        bar->setTick(1min);
        QSignalSpy shown(bar, &SnackBar::messageShown);
        bar->expire(); // nothing on screen: nothing happens
        QCOMPARE(shown.count(), 0);
        bar->showMessage(QStringLiteral("Primeira"), 4s);
        bar->showMessage(QStringLiteral("Segunda"), 2s);
        QCOMPARE(bar->currentText(), QStringLiteral("Primeira"));

        bar->expire();
        QCOMPARE(bar->currentText(), QStringLiteral("Segunda"));
        QCOMPARE(bar->currentDuration(), std::chrono::milliseconds(2s));
        QCOMPARE(bar->pending(), 0);
        QCOMPARE(shown.count(), 2);
        bar->expire();
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->currentText(), QString());
        QCOMPARE(bar->currentDuration(), 0ms);
        // A message after that shows at once.
        bar->showMessage(QStringLiteral("Terceira"));
        QCOMPARE(bar->currentText(), QStringLiteral("Terceira"));
        QCOMPARE(shown.count(), 3);
    }

    void snackBarTimeCanBeShortened()
    {
        QWidget host;
        host.resize(800, 600);
        auto *bar = new SnackBar(&host);
        host.show();
        bar->setTick(10ms); // one second of a message lasts 10 ms
        bar->showMessage(QStringLiteral("Salvo"), 3s);
        QCOMPARE(bar->currentDuration(), std::chrono::milliseconds(3s));
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(bar->currentDuration(), 0ms);
    }

    void snackBarStaysOverPagesAddedLater_data()
    {
        QTest::addColumn<bool>("stacked");
        QTest::newRow("a plain child") << false;
        QTest::newRow("a page of a stacked layout") << true;
    }

    void snackBarStaysOverPagesAddedLater()
    {
        QFETCH(bool, stacked);
        QWidget host;
        host.resize(800, 600);
        auto *layout = new QStackedLayout(&host);
        auto *first = new QWidget;
        layout->addWidget(first);
        auto *bar = new SnackBar(&host);
        host.show();
        bar->showMessage(QStringLiteral("Sessão encerrada."), 5s);

        // A page built after the message was put up, as a screen that
        // replaces the one that asked for it.
        auto *page = new QWidget;
        page->setAutoFillBackground(true);
        if (stacked) {
            layout->addWidget(page);
            layout->setCurrentWidget(page);
        } else {
            page->setParent(&host);
            page->setGeometry(host.rect());
            page->show();
        }
        QVERIFY(page->isVisible());
        QVERIFY(bar->isVisible());
        QWidget *atCentre = host.childAt(bar->geometry().center());
        QVERIFY(atCentre == bar || bar->isAncestorOf(atCentre));
    }
    // Queued, a message waits for the one on screen; replacing, it shows at
    // once with its own time and the one on screen is gone; waiting
    // messages keep their turn after it. A standing message shows as a
    // replacing one does, but has its whole time: replacing messages wait
    // for it (only the latest of them still true), and so do standing ones.
    //   messages: "text arrival" (q queued, r replacing, s standing), 4 s
    //   each but replacing ones, 2 s
    void snackBarMessageArrives_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("onScreen");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("after"); // on screen as each one ends
        QTest::newRow("queued") << QStringList{"Primeira q", "Segunda q", "Terceira q"} << "Primeira"
                                << QStringList{"Primeira"} << QStringList{"Segunda", "Terceira", ""};
        QTest::newRow("replacing") << QStringList{"Primeira q", "Segunda q", "Terceira r"} << "Terceira"
                                   << QStringList{"Primeira", "Terceira"} << QStringList{"Segunda", ""};
        QTest::newRow("standing, then replacing ones")
            << QStringList{"Aviso s", "Aguardando r", "Registrado r"} << "Aviso" << QStringList{"Aviso"}
            << QStringList{"Registrado", ""};
        QTest::newRow("standing over a replacing one")
            << QStringList{"Aguardando r", "Aviso s", "Registrado r", "Depois q"} << "Aviso"
            << QStringList{"Aguardando", "Aviso"} << QStringList{"Registrado", "Depois", ""};
        QTest::newRow("two standing") << QStringList{"Um s", "Dois s", "Agora r"} << "Um" << QStringList{"Um"}
                                      << QStringList{"Dois", "Agora", ""};
    }

    void snackBarMessageArrives()
    {
        QFETCH(QStringList, messages);
        QFETCH(QString, onScreen);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, after);
        QWidget host;
        host.resize(800, 600);
        auto *bar = new SnackBar(&host);
        host.show();
        bar->setTick(1min); // nothing ends by itself while the test reads
        QStringList seen;
        connect(bar, &SnackBar::messageShown, bar, [&seen](const QString &text) { seen << text; });
        for (const QString &message : messages) {
            const QChar kind = message.back();
            const SnackBar::Arrival arrival = kind == QLatin1Char('r')   ? SnackBar::Arrival::Replacing
                                              : kind == QLatin1Char('s') ? SnackBar::Arrival::Standing
                                                                         : SnackBar::Arrival::Queued;
            bar->showMessage(message.chopped(2), arrival == SnackBar::Arrival::Replacing ? 2s : 4s, arrival);
        }
        QCOMPARE(bar->currentText(), onScreen);
        QCOMPARE(seen, shown);
        QCOMPARE(bar->pending(), int(after.size()) - 1);
        for (const QString &next : after) {
            bar->expire();
            QCOMPARE(bar->currentText(), next);
        }
    }

    // A message keeps clear of the widget it is told to (a page's main
    // button) wherever it shows on the host: over the spot the message
    // takes it moves above it, or below it when there is no room above,
    // and it follows the widget as its scroll area moves it.
    void snackBarKeepsClearOfAWidget_data()
    {
        QTest::addColumn<int>("buttonTop"); // in the scrolled content, which starts at the host's top
        QTest::addColumn<int>("scrolled");
        QTest::addColumn<QString>("place"); // "bottom", "above" or "below" the button
        QTest::newRow("far from the message") << 100 << 0 << "bottom";
        QTest::newRow("where the message goes") << 520 << 0 << "above";
        QTest::newRow("at the top, under a tall message") << 4 << 0 << "below";
        QTest::newRow("scrolled into the message's place") << 900 << 380 << "above";
        QTest::newRow("scrolled out of sight") << 520 << 600 << "bottom";
    }

    void snackBarKeepsClearOfAWidget()
    {
        QFETCH(int, buttonTop);
        QFETCH(int, scrolled);
        QFETCH(QString, place);
        QWidget host;
        host.resize(590, 600);
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        auto *area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        content->setFixedSize(560, 2000);
        auto *button = new QPushButton(QStringLiteral("REC"), content);
        button->setGeometry(185, buttonTop, 220, 56);
        area->setWidget(content);
        column->addWidget(area);
        auto *bar = new SnackBar(&host);
        host.show();
        bar->setTick(1min);
        bar->keepClearOf(button);
        bar->keepClearOf(button);
        // A long message: two lines at this width, so that the top row's
        // button leaves no room above it.
        const QString text = place == QLatin1String("below")
                                 ? QStringLiteral("Registrado no servidor (412,5 kg). ").repeated(8)
                                 : QStringLiteral("Registrado no servidor (412,5 kg).");
        bar->showMessage(text, 4s, SnackBar::Arrival::Replacing);
        area->verticalScrollBar()->setValue(scrolled);
        QCoreApplication::sendPostedEvents();
        const QRect shown(button->mapTo(&host, QPoint(0, 0)), button->size());
        const QRect message = bar->geometry();
        QVERIFY(host.rect().contains(message));
        if (place == QLatin1String("bottom")) {
            QCOMPARE(message.bottom(), host.height() - 16 - 1);
        } else {
            QVERIFY2(!message.intersects(shown), qPrintable(QStringLiteral("%1 over %2").arg(
                                                     QString::number(message.top()), QString::number(shown.top()))));
            QCOMPARE(place == QLatin1String("above"), message.bottom() < shown.top());
        }
        // The button goes: the message returns to its place.
        button->hide();
        QCOMPARE(bar->geometry().bottom(), host.height() - 16 - 1);
    }

    // Keys held while a page is busy, released as the page says: a stretch
    // of keys under way at the release (a reader still typing) is held
    // whole until it ends (its Enter, a key after a pause, or a reader's
    // pause with no key), so that a scan is never split.
    //   keys: "<ms after the previous key> <text>" ("\n" is Enter), "release"
    //   marks the release (as the row says, or "release apply"); "wait <ms>"
    //   lets time pass with no key.
    void scanCatcherReleasesHeldKeys_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");     // the field's text at the end
        QTest::addColumn<QStringList>("scans"); // the runs scanned, "held" ones marked
        QTest::addColumn<QString>("dropped");   // what notApplied() told, "-" for nothing
        const int apply = int(ScanCatcher::HeldKeys::Apply);
        const int fromScan = int(ScanCatcher::HeldKeys::FromFirstScan);
        const int drop = int(ScanCatcher::HeldKeys::Drop);
        QTest::newRow("a read under way waits for the reader's pause")
            << QStringList{"12 98200", "release", "wait 499"} << apply << "" << QStringList() << "-";
        QTest::newRow("then it is typed")
            << QStringList{"12 98200", "release", "wait 500"} << apply << "98200" << QStringList() << "-";
        QTest::newRow("the rest of the read comes after the release")
            << QStringList{"12 98200", "release", "12 0000411001", "12 \n"} << fromScan << ""
            << QStringList{"held 982000000411001"} << "-";
        QTest::newRow("a key after a pause is typed on the page as it is")
            << QStringList{"150 4", "release", "600 5"} << apply << "45" << QStringList() << "-";
        QTest::newRow("ended by Enter: released at once")
            << QStringList{"150 4", "150 6", "150 0", "150 \n", "release"} << apply << "460" << QStringList()
            << "-";
        QTest::newRow("what came before the first scan is dropped")
            << QStringList{"150 4", "150 6", "150 0", "150 \n", "150 4", "150 7", "150 0", "150 \n",
                           "600 982000000411001", "12 \n", "150 4", "150 5", "150 1", "release", "wait 500"}
            << fromScan << "451" << QStringList{"held 982000000411001"} << "460, 470";
        QTest::newRow("after a failure every key is dropped")
            << QStringList{"150 4", "150 6", "150 0", "150 \n", "600 982000000411001", "12 \n", "release"}
            << drop << "" << QStringList() << "460, 982000000411001";
        // A second release while the first waits (a click on REC that
        // records nothing) lets through nothing the first would drop.
        QTest::newRow("a release while one waits keeps what it drops")
            << QStringList{"150 4", "150 6", "150 0", "150 \n", "600 98200", "release", "release apply", "12 0000411001",
                           "12 \n"}
            << fromScan << "" << QStringList{"held 982000000411001"} << "460";
        QTest::newRow("nothing held, nothing said")
            << QStringList{"release", "150 1", "150 2345", "12 \n"} << fromScan << "12345" << QStringList{"2345"}
            << "-";
    }

    void scanCatcherReleasesHeldKeys()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(QStringList, scans);
        QFETCH(QString, dropped);
        test::ManualTimers time;
        QWidget page;
        auto *line = new QLineEdit(&page);
        (new QVBoxLayout(&page))->addWidget(line);
        ScanCatcher catcher(&page);
        std::chrono::milliseconds now{0};
        catcher.setClock([&now](const QKeyEvent &) { return now; });
        QStringList scanned;
        connect(&catcher, &ScanCatcher::scanned, this, [&scanned](const brete::ScanRead &read, bool replayed) {
            scanned << (replayed ? QStringLiteral("held ") : QString()) + read.run;
        });
        QString told = QStringLiteral("-");
        connect(&catcher, &ScanCatcher::notApplied, this, [&told](bool, const QString &typed) { told = typed; });
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        line->setFocus();
        catcher.holdKeys();
        for (const QString &step : keys) {
            const QString first = step.section(QLatin1Char(' '), 0, 0);
            const QString rest = step.section(QLatin1Char(' '), 1);
            if (first == QLatin1String("release")) {
                catcher.releaseKeys(rest == QLatin1String("apply") ? ScanCatcher::HeldKeys::Apply
                                                                   : ScanCatcher::HeldKeys(mode));
            } else if (first == QLatin1String("wait")) {
                time.advance(std::chrono::milliseconds(rest.toInt()));
            } else {
                // The first key after the gap, the others of the text 12 ms apart.
                now += std::chrono::milliseconds(first.toInt());
                for (qsizetype i = 0; i < rest.size(); ++i) {
                    if (i > 0)
                        now += 12ms;
                    if (rest.at(i) == QLatin1Char('\n'))
                        QTest::keyClick(page.windowHandle(), Qt::Key_Return);
                    else
                        QTest::keyClick(page.windowHandle(), rest.at(i).toLatin1());
                }
            }
        }
        QCOMPARE(line->text(), field);
        QCOMPARE(scanned, scans);
        QCOMPARE(told, dropped);
    }

    void actionButtonShowsSpinnerWhileBusy()
    {
        ActionButton button;
        button.setLabel(QStringLiteral("Entrar"));
        button.setLeadingIcon(MaterialIcons::icon(QStringLiteral("mail"), Qt::black));
        button.show();
        QCOMPARE(button.text(), QStringLiteral("Entrar"));
        QVERIFY(!button.icon().isNull());
        QVERIFY(!button.spinner()->isVisible());

        button.setBusy(true);
        QVERIFY(button.text().isEmpty());
        QVERIFY(button.icon().isNull());
        QVERIFY(!button.isEnabled());
        QVERIFY(button.spinner()->isVisible());
        QVERIFY(button.spinner()->isSpinning());
        QCOMPARE(button.spinner()->color(), QColor(Qt::white)); // on the filled primary colour

        button.setBusy(false);
        QCOMPARE(button.text(), QStringLiteral("Entrar"));
        QVERIFY(button.isEnabled());
        QVERIFY(!button.spinner()->isSpinning());

        button.setAllowed(false);
        QVERIFY(!button.isEnabled());
    }

    void actionButtonCountsDown()
    {
        ActionButton button(QStringLiteral("outlined"));
        button.setTick(5ms);
        button.setLabel(QStringLiteral("Reenviar"));
        button.setCooldownLabel([](int seconds) { return QStringLiteral("Reenviar (%1s)").arg(seconds); });
        QSignalSpy changes(&button, &ActionButton::cooldownChanged);
        button.startCooldown(3);
        QCOMPARE(button.text(), QStringLiteral("Reenviar (3s)"));
        QVERIFY(!button.isEnabled());
        QTRY_COMPARE(button.cooldown(), 0);
        // 3, 2, 1 and back to 0: one change per tick, no more.
        QCOMPARE(changes.count(), 4);
        QCOMPARE(changes.at(1).at(0).toInt(), 2);
        QCOMPARE(changes.at(2).at(0).toInt(), 1);
        QCOMPARE(button.text(), QStringLiteral("Reenviar"));
        QVERIFY(button.isEnabled());

        // Busy during a count-down still shows the spinner; the count goes on.
        button.startCooldown(2);
        button.setBusy(true);
        QVERIFY(button.text().isEmpty());
        button.setBusy(false);
        QVERIFY(button.text().startsWith(QStringLiteral("Reenviar (")));
    }

    // Over a drop-down or a number or date box without the focus, the wheel
    // scrolls the page and leaves the value alone; with the focus it
    // changes the value.
    void wheelChangesOnlyAFocusedValue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("focused");
        for (const char *kind : {"combo", "spin", "date"}) {
            QTest::addRow("%s, no focus", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, focused", kind) << QString::fromLatin1(kind) << true;
        }
    }

    void wheelChangesOnlyAFocusedValue()
    {
        QFETCH(QString, kind);
        QFETCH(bool, focused);
        QObject owner;
        WheelGuard::install(&owner);
        QScrollArea area;
        area.resize(300, 200);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        QWidget *field = nullptr;
        std::function<QString()> value;
        if (kind == QLatin1String("combo")) {
            auto *combo = new QComboBox;
            combo->addItems({QStringLiteral("Bezerro(a)"), QStringLiteral("Novilha"), QStringLiteral("Vaca")});
            value = [combo] { return combo->currentText(); };
            field = combo;
        } else if (kind == QLatin1String("spin")) {
            auto *spin = new QSpinBox;
            spin->setValue(5);
            value = [spin] { return QString::number(spin->value()); };
            field = spin;
        } else {
            auto *date = new QDateEdit(QDate(2026, 3, 10));
            value = [date] { return date->date().toString(Qt::ISODate); };
            field = date;
        }
        auto *other = new QLineEdit;
        column->addWidget(other);
        column->addWidget(field);
        column->addSpacing(2000);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QApplication::setActiveWindow(&area);
        QWidget *focus = focused ? field : other;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        const QString before = value();
        const QPointF at(field->width() / 2.0, field->height() / 2.0);
        QWheelEvent wheel(at, field->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As from the mouse (sendEvent would make it a synthesized event, which
        // never goes on to the widgets around).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(field, &wheel);
        QCOMPARE(value() != before, focused);
        QCOMPARE(area.verticalScrollBar()->value() > 0, !focused);
    }
    // A field given the keyboard by the program or by Tab comes into view in
    // every scroll area around it, the inner one first; one given it by a
    // click stays where the pointer found it, and so does one that gets it
    // back with the window.
    void focusedFieldComesIntoView_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("by the program") << int(Qt::OtherFocusReason) << true;
        QTest::newRow("by Tab") << int(Qt::TabFocusReason) << true;
        QTest::newRow("by a click") << int(Qt::MouseFocusReason) << false;
        QTest::newRow("back with the window") << int(Qt::ActiveWindowFocusReason) << false;
    }

    void focusedFieldComesIntoView()
    {
        QFETCH(int, reason);
        QFETCH(bool, scrolls);
        QWidget root;
        root.resize(400, 300);
        auto *rootLayout = new QVBoxLayout(&root);
        auto *outer = new QScrollArea;
        outer->setObjectName(QStringLiteral("outer"));
        outer->setWidgetResizable(true);
        rootLayout->addWidget(outer);
        auto *outerContent = new QWidget;
        auto *outerColumn = new QVBoxLayout(outerContent);
        outerColumn->addSpacing(1500);
        auto *inner = new QScrollArea;
        inner->setWidgetResizable(true);
        inner->setFixedHeight(120);
        outerColumn->addWidget(inner);
        outerColumn->addSpacing(1500);
        auto *innerContent = new QWidget;
        auto *innerColumn = new QVBoxLayout(innerContent);
        innerColumn->addSpacing(800);
        auto *field = new QLineEdit;
        innerColumn->addWidget(field);
        innerColumn->addSpacing(800);
        inner->setWidget(innerContent);
        outer->setWidget(outerContent);
        // A field outside any scroll area takes the keyboard first.
        auto *start = new QLineEdit;
        rootLayout->addWidget(start);
        FocusScroller::install(&root);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QApplication::setActiveWindow(&root);
        start->setFocus();
        QTRY_VERIFY(start->hasFocus());
        const auto shownIn = [](QWidget *widget, QScrollArea *area) {
            const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
            return area->viewport()->rect().contains(rect);
        };
        QVERIFY(!shownIn(field, inner));
        QVERIFY(!shownIn(field, outer));

        field->setFocus(Qt::FocusReason(reason));
        QVERIFY(field->hasFocus());
        if (scrolls) {
            QTRY_VERIFY(shownIn(field, inner));
            QTRY_VERIFY(shownIn(field, outer));
        } else {
            // Given the turn of the event loop in which it would have scrolled.
            QCoreApplication::processEvents();
            QCOMPARE(inner->verticalScrollBar()->value(), 0);
            QCOMPARE(outer->verticalScrollBar()->value(), 0);
        }
    }

    // A wrapped label remembers the sizes it worked out: after any change of
    // what they depend on it must measure as a plain wrapped QLabel does.
    void wrappingLabelMeasuresAsAPlainLabel_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("text") << "text";
        QTest::newRow("font") << "font";
        QTest::newRow("margins") << "margins";
        QTest::newRow("indent") << "indent";
        QTest::newRow("style sheet padding and size") << "style";
        QTest::newRow("no longer wrapped") << "unwrapped";
    }

    void wrappingLabelMeasuresAsAPlainLabel()
    {
        QFETCH(QString, change);
        const QString text = QStringLiteral("Brinco visual (orelha esquerda) do animal que entrou na fazenda");
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *cached = new WrappingLabel(text);
        auto *plain = new QLabel(text);
        plain->setWordWrap(true);
        layout->addWidget(cached);
        layout->addWidget(plain);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int widths[] = {60, 140, 320, 900};
        auto sameSizes = [&] {
            for (const int width : widths) {
                if (cached->heightForWidth(width) != plain->heightForWidth(width))
                    return false;
            }
            return cached->minimumSizeHint() == plain->minimumSizeHint();
        };
        QVERIFY(sameSizes());
        for (QLabel *label : {static_cast<QLabel *>(cached), plain}) {
            if (change == QLatin1String("text")) {
                label->setText(QStringLiteral("Peso"));
            } else if (change == QLatin1String("font")) {
                QFont font = label->font();
                font.setPixelSize(30);
                label->setFont(font);
            } else if (change == QLatin1String("margins")) {
                label->setContentsMargins(25, 4, 40, 4);
            } else if (change == QLatin1String("indent")) {
                label->setIndent(50);
            } else if (change == QLatin1String("style")) {
                label->setStyleSheet(QStringLiteral("QLabel { padding: 14px 30px; font-size: 26px; }"));
            } else if (change == QLatin1String("unwrapped")) {
                label->setWordWrap(false);
            }
        }
        QVERIFY(sameSizes());
    }

    // The drop-downs of a form build their pop-up list only when it is first
    // opened, also those searched by typing (the parents of an animal); the
    // list then looks and works as a plain drop-down's does, before and
    // after the style changes, and a searchable one's field stays in its
    // place as the style changes.
    void dropDownBuildsItsListWhenFirstOpened_data()
    {
        QTest::addColumn<bool>("searchable");
        QTest::newRow("chosen from its list") << false;
        QTest::newRow("searched by typing") << true;
    }

    void dropDownBuildsItsListWhenFirstOpened()
    {
        QFETCH(bool, searchable);
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral("QComboBox { font-size: 23px; color: #123456; }"));
        const auto restore = qScopeGuard([&sheet] { qApp->setStyleSheet(sheet); });
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Put together from the inside out, as the forms are.
        auto addField = [layout](QComboBox *box) {
            box->addItems({QStringLiteral("Nelore"), QStringLiteral("Angus"), QStringLiteral("Brahman")});
            auto *field = new QWidget;
            (new QVBoxLayout(field))->addWidget(box);
            auto *card = new QWidget;
            (new QVBoxLayout(card))->addWidget(field);
            layout->addWidget(card);
        };
        auto *ours = new FormComboBox("breed");
        auto *plain = new QComboBox;
        if (searchable) {
            makeSearchable(ours);
            plain->setEditable(true);
        }
        addField(ours);
        addField(plain);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!ours->findChild<QAbstractItemView *>());
        QCOMPARE(ours->font().pixelSize(), 23);
        if (searchable) {
            // Wider padding and the same size: the field follows at once.
            ours->setFixedSize(ours->size());
            qApp->setStyleSheet(QStringLiteral("QComboBox { font-size: 23px; color: #123456; padding: 1px 40px; }"));
            QStyleOptionComboBox option;
            option.initFrom(ours);
            option.editable = true;
            const QRect field =
                ours->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, ours);
            QTRY_COMPARE(ours->lineEdit()->geometry(), field);
            QVERIFY(!ours->findChild<QAbstractItemView *>());
        }

        auto sameLists = [ours, plain] {
            const QAbstractItemView *a = ours->view();
            const QAbstractItemView *b = plain->view();
            return a->font() == b->font() && a->palette().color(QPalette::Text) == b->palette().color(QPalette::Text)
                   && a->palette().color(QPalette::Base) == b->palette().color(QPalette::Base)
                   && qstrcmp(a->itemDelegate()->metaObject()->className(),
                              b->itemDelegate()->metaObject()->className())
                          == 0;
        };
        ours->showPopup();
        QAbstractItemView *list = ours->view();
        QTRY_VERIFY(list->isVisible());
        QVERIFY(sameLists());
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(ours->currentText(), QStringLiteral("Angus"));

        qApp->setStyleSheet(QStringLiteral("QComboBox { font-size: 17px; } QAbstractItemView { color: #654321; }"));
        QTRY_COMPARE(ours->font().pixelSize(), 17);
        QVERIFY(sameLists());
    }

    // A drop-down of the herd's tens of thousands of animals is as wide as
    // one of three choices: its width never measures the choices.
    void dropDownWidthIgnoresItsChoices()
    {
        ElidedComboBox few;
        few.addItems({QStringLiteral("Sim"), QStringLiteral("Não")});
        ElidedComboBox many;
        auto *choices = new ChoiceListModel(QStringLiteral("---------"), &many);
        QList<ChoiceListModel::Choice> animals;
        for (int i = 0; i < 20000; ++i)
            animals.append({QString::number(i), QStringLiteral("BR-%1 Animal de nome bem comprido").arg(i, 8, 10, QLatin1Char('0'))});
        choices->setChoices(animals);
        many.setModel(choices);
        QCOMPARE(many.sizeHint(), few.sizeHint());
        QCOMPARE(many.minimumSizeHint(), few.minimumSizeHint());
        // Wider for more characters asked, or a longer placeholder.
        const int base = few.sizeHint().width();
        few.setMinimumChars(16);
        QVERIFY(few.sizeHint().width() > base);
        many.setPlaceholderText(QStringLiteral("Escolha o animal que vai entrar no lote"));
        QVERIFY(many.sizeHint().width() > base);
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
