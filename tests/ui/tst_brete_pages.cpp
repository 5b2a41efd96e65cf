#include "config/bovira_theme.h"
#include "data/api/api_client.h"
#include "data/brete/chute_entry.h"
#include "data/brete/separation_session.h"
#include "data/brete/session_summaries.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "support/app_fixture.h"
#include "support/chute_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/brete_home_page.h"
#include "ui/brete_work_page.h"
#include "ui/brete_work_panels.h"
#include "ui/page_routes.h"
#include "ui/brete_medication_panel.h"
#include "ui/chute_records_model.h"
#include "ui/widgets/focus_scroller.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/scan_catcher.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/weight_history_chart.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <optional>

using namespace bovira;
using test::RecordedRequest;
using test::ScriptedAnswer;

namespace {

using test::chute::kFarm;
using test::chute::kLookupPath;
using test::chute::kNow;
using test::chute::kRecordsPath;
using test::chute::kSession;
using test::chute::quoted;

constexpr std::chrono::milliseconds kShortPause{40};
// The time between two keys: a person's, and a keyboard-wedge tag reader's.
constexpr std::chrono::milliseconds kPersonPace{150};
constexpr std::chrono::milliseconds kReaderPace{12};

ScriptedAnswer json(int status, const QByteArray &body, int delayMs = 0)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.delayMs = delayMs;
    return answer;
}

// A server lookup answer that found the animal with this uid.
QByteArray foundOnline(const QString &uid, const QString &extra = {})
{
    return quoted("{'found':true,'cattle':{'id':'srv-%1','uid':'%1','sex':'F','category':'novilha'%2},"
             "'weight_history':[]}")
        .replace("%1", uid.toUtf8())
        .replace("%2", extra.toUtf8());
}

// Server records of the session with these uids, newest first.
QByteArray serverRecords(const QStringList &uids)
{
    QStringList items;
    for (qsizetype i = 0; i < uids.size(); ++i) {
        items << QStringLiteral("{\"id\":\"r%1\",\"sequence\":%2,\"uid\":\"%3\",\"cattle\":{\"id\":\"c-%3\",\"uid\":\"%3\"},"
                                "\"weight_kg\":%4,\"sex\":\"M\",\"recorded_at\":\"2024-06-30T12:%5:00Z\"}")
                     .arg(i)
                     .arg(uids.size() - i)
                     .arg(uids.at(i))
                     .arg(300 + 10 * i)
                     .arg(10 + i, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("[%1]").arg(items.join(QLatin1Char(','))).toUtf8();
}

} // namespace

class TestBretePages : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::AppFixture> m_fx;
    std::shared_ptr<db::AppDatabase> m_db;
    std::unique_ptr<QWidget> m_host;
    SnackBar *m_snack = nullptr;
    QStringList m_messages;
    QPointer<BreteWorkPage> m_page;
    QPointer<BreteHomePage> m_home;
    QPointer<PageStack> m_stack;
    // The time of the keys typed on the work page: each key comes this long
    // after the one before.
    std::chrono::milliseconds m_keyTime{0};
    std::chrono::milliseconds m_keyPace = kPersonPace;

    void storeAnimal(const QString &id, const QString &uid, double weightKg = 350.5)
    {
        test::chute::storeAnimal(*m_db, id, uid, QStringLiteral("K2222"), weightKg);
    }

    // An active animal of the farm with these identifiers and weight, and a
    // visual tag, tattoo and branding when given.
    void storeCattle(const QString &id, const QString &uid, const QString &rfid, double weightKg,
                     const QString &leftTag = {}, const QString &tattoo = {}, const QString &branding = {})
    {
        m_db->upsertCattle(db::CattleCompanion{.id = id,
                                               .farmId = kFarm,
                                               .uid = uid,
                                               .electronicTag = rfid,
                                               .visualTagLeft = leftTag,
                                               .tattoo = tattoo,
                                               .branding = branding,
                                               .sex = QStringLiteral("M"),
                                               .status = QStringLiteral("active"),
                                               .currentWeightKg = weightKg});
    }

    // A catalogue of a farm's usual medications, of two kinds.
    static constexpr int kUsualCatalogue = 6;
    void serveUsualCatalogue()
    {
        QStringList vaccines;
        for (int i = 0; i < kUsualCatalogue; ++i) {
            vaccines << QStringLiteral("{'id':'u%1','farm':'F1','name':'Remédio %1','kind':'%2',"
                                       "'dose_basis':'per_weight','dose_amount':1,'weight_per_dose_kg':50,'volume_unit':'ml'}")
                            .arg(i)
                            .arg(i < 3 ? QStringLiteral("vaccine") : QStringLiteral("pour_on"));
        }
        const QString list = QStringLiteral("[%1]").arg(vaccines.join(QLatin1Char(',')));
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/s1/vaccines/"),
                        json(200, quoted(list.toUtf8().constData())));
    }

    // Where `widget` shows on the host, as much of it as its scroll areas
    // let be seen.
    QRect shownOnHost(QWidget *widget) const
    {
        return widget->visibleRegion().boundingRect().translated(widget->mapTo(m_host.get(), QPoint(0, 0)));
    }

    void storeSession(const QString &id, const QString &status, const QDateTime &started)
    {
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{.id = id,
                                                                 .farmId = kFarm,
                                                                 .name = QStringLiteral("Sessão ") + id,
                                                                 .status = status,
                                                                 .startedAt = started,
                                                                 .recordCount = 2});
    }

    QWidget *makeHost(const QSize &size)
    {
        m_host = std::make_unique<QWidget>();
        m_snack = new SnackBar(m_host.get());
        m_snack->setTick(std::chrono::milliseconds(1));
        m_messages.clear();
        connect(m_snack, &SnackBar::messageShown, this, [this](const QString &text) { m_messages << text; });
        m_host->resize(size);
        return m_host.get();
    }

    // Opens the work page of session s1 and waits for its records.
    void openWork(bool readOnly = false, const QSize &size = QSize(1280, 900))
    {
        QWidget *host = makeHost(size);
        m_page = new BreteWorkPage(*m_fx->services, kFarm, kSession, QStringLiteral("Pesagem de junho"), readOnly);
        m_page->state().setLookupDebounce(kShortPause);
        m_keyPace = kPersonPace;
        m_page->scanCatcher().setClock([this](const QKeyEvent &) { return m_keyTime += m_keyPace; });
        QSignalSpy loaded(&m_page->state(), &brete::ChuteWorkState::sessionRecordsLoaded);
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        host->show();
        m_page->setFocus();
        QVERIFY(loaded.wait(5000));
    }

    void activate()
    {
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    }

    // Opens the start page in a page stack and waits for its first load.
    void openHome(const QSize &size = QSize(1280, 900))
    {
        QWidget *host = makeHost(size);
        m_home = new BreteHomePage(*m_fx->services,
                                   PageRoutes(*m_fx->services, [this] { return m_stack.data(); }).chute());
        QSignalSpy loaded(m_home.data(), &BreteHomePage::loadFinished);
        m_stack = new PageStack(m_home);
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_stack);
        host->show();
        QVERIFY(loaded.wait(5000));
    }

    template <typename T>
    T *w(const char *name) const
    {
        QObject *root = m_page ? static_cast<QObject *>(m_page.data()) : static_cast<QObject *>(m_home.data());
        return test::child<T>(root, name);
    }

    QLineEdit *field(const char *name) const { return w<QLineEdit>(name); }

    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == method && request.path == path)
                found << request;
        }
        return found;
    }

    Json lastBody(const QByteArray &method, const QString &path) const
    {
        const QList<RecordedRequest> sent = requests(method, path);
        return sent.isEmpty() ? Json() : Json::parse(sent.last().body.toStdString());
    }

    // The server goes away: new connections are refused and connections
    // still open end without an answer.
    void goOffline()
    {
        const auto drop = [](const RecordedRequest &) {
            ScriptedAnswer answer;
            answer.dropConnection = true;
            return answer;
        };
        for (const char *path : {"/chute-sessions/", "/chute-sessions/s1/records/", "/chute-sessions/s1/lookup/",
                                 "/chute-sessions/s1/complete/"}) {
            m_fx->server.setHandler("GET", QLatin1String(path), drop);
            m_fx->server.setHandler("POST", QLatin1String(path), drop);
        }
        m_fx->server.close();
    }

    QString status() const { return m_page->state().lookupStatus().value_or(QStringLiteral("<none>")); }

    void typeInto(const char *name, const QString &text)
    {
        QLineEdit *edit = field(name);
        QVERIFY(edit);
        QTest::keyClicks(edit, text);
    }

    // A keyboard-wedge reader reads `tag`: its characters a few milliseconds
    // apart, then Enter, sent to the window as the system sends them, to
    // whatever has the keyboard.
    // The four animals of a day at the chute, BR-10000001 to 4 with tags
    // 982000000411001 to 4; the server keeps the records sent and lists
    // them, newest first, each answer `delayMs` late.
    void serveTheDaysRecords(int delayMs)
    {
        for (int i = 1; i <= 4; ++i)
            storeCattle(QStringLiteral("c%1").arg(i), QStringLiteral("BR-1000000%1").arg(i),
                        QStringLiteral("98200000041100%1").arg(i), 400 + i);
        auto sent = std::make_shared<int>(0);
        m_fx->server.setHandler("POST", kRecordsPath, [sent, delayMs](const RecordedRequest &) {
            return json(201, QStringLiteral("{\"id\":\"srv-r%1\"}").arg(++*sent).toUtf8(), delayMs);
        });
        m_fx->server.setHandler("GET", kRecordsPath, [this, delayMs](const RecordedRequest &) {
            QStringList items;
            int sequence = 0;
            for (const RecordedRequest &request : requests("POST", kRecordsPath)) {
                Json record = Json::parse(request.body.toStdString());
                record["sequence"] = ++sequence;
                items.prepend(QString::fromStdString(record.dump()));
            }
            return json(200, QStringLiteral("[%1]").arg(items.join(QLatin1Char(','))).toUtf8(), delayMs);
        });
    }

    // A tag reader's keys; `gapBefore` gives the time before each character
    // after the first (and before Enter, at the tag's size).
    void readTag(const QString &tag,
                 const std::function<std::chrono::milliseconds(qsizetype)> &gapBefore = {})
    {
        QWindow *window = m_host->windowHandle();
        QVERIFY(window);
        // The animal comes into the chute after what was typed before.
        m_keyTime += kPersonPace;
        const QScopedValueRollback<std::chrono::milliseconds> pace(m_keyPace, kReaderPace);
        for (qsizetype i = 0; i <= tag.size(); ++i) {
            m_keyPace = i == 0 ? std::chrono::milliseconds(0) : gapBefore ? gapBefore(i) : kReaderPace;
            if (i < tag.size())
                QTest::keyClick(window, tag.at(i).toLatin1());
            else
                QTest::keyClick(window, Qt::Key_Return);
        }
    }

    // What a person types on the keyboard, to whatever has it.
    void typeKeys(const QString &text)
    {
        QWindow *window = m_host->windowHandle();
        QVERIFY(window);
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    void waitLookups(QSignalSpy &spy, int count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= count, 5000);
    }

    // Runs the layouts still posted, as the next turns of the event loop
    // would (a layout may post another, down the nested scroll areas and
    // wrapping rows); timers are not let run.
    static void settle()
    {
        for (int pass = 0; pass < 10; ++pass)
            QCoreApplication::sendPostedEvents();
    }

    // True when all of `widget` can be seen: inside the viewport of every
    // scroll area that holds it and inside the window.
    static bool wholeOnScreen(QWidget *widget)
    {
        if (!widget->isVisible())
            return false;
        for (QWidget *holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(holder);
            if (area && area->widget() && area->widget()->isAncestorOf(widget)) {
                const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
                if (!area->viewport()->rect().contains(rect))
                    return false;
            }
        }
        QWidget *window = widget->window();
        return window->rect().contains(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    }

    // A catalogue so long that the medication panel alone is taller than
    // the work area.
    static constexpr int kLongCatalogue = 14;
    void serveLongCatalogue()
    {
        QStringList vaccines;
        for (int i = 0; i < kLongCatalogue; ++i) {
            vaccines << QStringLiteral("{'id':'v%1','farm':'F1','name':'Medicamento %1','kind':'%2',"
                                       "'dose_basis':'per_head','dose_amount':5,'volume_unit':'ml'}")
                            .arg(i)
                            .arg(i % 2 ? QStringLiteral("vaccine") : QStringLiteral("antibiotic"));
        }
        const QString list = QStringLiteral("[%1]").arg(vaccines.join(QLatin1Char(',')));
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/s1/vaccines/"),
                        json(200, quoted(list.toUtf8().constData())));
    }

    static void scrollToEnd(QScrollArea *area)
    {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }

private Q_SLOTS:
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_db = test::chute::signInWithFarm(*m_fx, {.id = kFarm,
                                                   .name = QStringLiteral("Boa Vista"),
                                                   .state = QStringLiteral("GO"),
                                                   .myRole = QStringLiteral("owner")});
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{.id = kSession,
                                                                 .farmId = kFarm,
                                                                 .name = QStringLiteral("Pesagem de junho"),
                                                                 .status = QStringLiteral("active"),
                                                                 .startedAt = kNow.addSecs(-3600)});
    }

    void cleanup()
    {
        m_host.reset();
        // Late answers of the server find nothing to touch.
        QTest::qWait(20);
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- identification ------------------------------------------------------------

    void identifiesByEachIdentifier_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("queryKey");
        QTest::addColumn<QString>("queryValue");
        QTest::newRow("uid") << "uidField" << "br-0001" << "uid" << "br-0001";
        QTest::newRow("rfid") << "rfidField" << "982000111" << "electronic_tag" << "982000111";
        QTest::newRow("tattoo") << "tattooField" << "T77" << "tattoo" << "T77";
        QTest::newRow("left tag, typed loosely") << "tagLeftField" << "k-2222 " << "visual_tag_left" << "K2222";
        QTest::newRow("right tag") << "tagRightField" << "R55" << "visual_tag_right" << "R55";
    }

    void identifiesByEachIdentifier()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, typed);
        QFETCH(QString, queryKey);
        QFETCH(QString, queryValue);
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        // The left ear is the default; both ears show for the right-tag case.
        m_fx->services->visualTagEar().set(QStringLiteral("both"));
        openWork();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        typeInto(fieldName.toLatin1().constData(), typed);
        waitLookups(looked, 1);

        // Searched locally and on the server, by that identifier alone.
        const QList<RecordedRequest> asked = requests("GET", kLookupPath);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().query.queryItemValue(queryKey), queryValue);
        QCOMPARE(asked.first().query.queryItems().size(), 1);
        // The local animal fills the page.
        QCOMPARE(status(), QStringLiteral("Encontrado: BR-0001"));
        QCOMPARE(field("uidField")->text(), QStringLiteral("BR-0001"));
        QCOMPARE(field("rfidField")->text(), QStringLiteral("982000111"));
        QCOMPARE(field("tagLeftField")->text(), QStringLiteral("K2222"));
        QCOMPARE(field("tagRightField")->text(), QStringLiteral("R55"));
        QCOMPARE(field("weightField")->text(), QStringLiteral("351"));
        QCOMPARE(m_page->state().sex(), QStringLiteral("F"));
        QCOMPARE(m_page->state().pregnancyStatus(), QStringLiteral("pregnant"));
        QCOMPARE(m_page->state().breed(), QStringLiteral("angus"));
        QCOMPARE(m_page->state().currentCattleId(), std::optional<QString>(QStringLiteral("c1")));
        QCOMPARE(m_page->state().chartKg(), QList<double>{350.5});
        QCOMPARE(m_page->state().chartLabels(), QStringList{QStringLiteral("atual")});
        QVERIFY(w<QLabel>("statusPill")->isVisible());
        // The fill is the page's own: it starts no second lookup.
        QVERIFY(!m_page->state().isLookupPending());
        QCOMPARE(looked.size(), 1);
        QCOMPARE(requests("GET", kLookupPath).size(), 1);
    }

    void serverAnswersFillThePage_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("rfid");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QList<double>>("chart");
        QTest::newRow("found on the server")
            << quoted("{'found':true,'cattle':{'id':'srv-9','uid':'BR-0009','current_weight_kg':'412.5',"
                 "'visual_tag_right':' r9 '},'weight_history':[{'weight_kg':'400','recorded_at':'2024-05-02T12:00:00Z'},"
                 "{'weight_kg':410.5,'recorded_at':'ontem'}]}")
            << "Encontrado: BR-0009" << "BR-0009" << "5551" << "413" << QList<double>{400, 410.5};
        QTest::newRow("not found: the uid of the animal before goes")
            << quoted("{'found':false}") << "Novo animal" << "" << "5551" << "" << QList<double>{};
    }

    void serverAnswersFillThePage()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, status);
        QFETCH(QString, uid);
        QFETCH(QString, rfid);
        QFETCH(QString, weight);
        QFETCH(QList<double>, chart);
        m_fx->server.on("GET", kLookupPath, json(200, answer));
        openWork();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        m_page->state().setFieldText(brete::ChuteField::Uid, QStringLiteral("BR-OLD"));
        typeInto("rfidField", QStringLiteral("5551"));
        waitLookups(looked, 1);
        QCOMPARE(this->status(), status);
        QCOMPARE(field("uidField")->text(), uid);
        QCOMPARE(field("rfidField")->text(), rfid);
        QCOMPARE(field("weightField")->text(), weight);
        QCOMPARE(m_page->state().chartKg(), chart);
        if (!chart.isEmpty()) {
            QCOMPARE(m_page->state().chartLabels(), (QStringList{kNow.addDays(-59).toLocalTime().toString("dd/MM"), "ontem"}));
            QCOMPARE(field("tagRightField")->text(), QStringLiteral("R9"));
            QCOMPARE(m_page->state().currentCattleId(), std::optional<QString>(QStringLiteral("srv-9")));
        }
    }

    void rfidReaderWorksWithoutTheMouse()
    {
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork();
        // Only Enter may search: the pause is longer than the test.
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        // The reader types the tag and presses Enter.
        readTag(QStringLiteral("982000111"));
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
        waitLookups(looked, 1);
        QCOMPARE(status(), QStringLiteral("Encontrado: BR-0001"));
        QVERIFY(!m_page->state().isLookupPending());
        // The operator types over the filled weight and records with Enter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("412"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        const Json body = lastBody("POST", kRecordsPath);
        QCOMPARE(QString::fromStdString(body.value("electronic_tag", std::string())), QStringLiteral("982000111"));
        QCOMPARE(body.value("weight_kg", 0.0), 412.0);
        QCOMPARE(requests("GET", kLookupPath).size(), 1);
        // Ready for the next animal.
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        QVERIFY(field("rfidField")->text().isEmpty());
        QVERIFY(field("weightField")->text().isEmpty());
    }

    // The page's first frame goes out before its loaders start: what they
    // read and store (the session remembered in the settings file, which is
    // flushed to the disk) holds no frame of the page back. They start on
    // the turn after it.
    void loadersStartAfterTheFirstFrame()
    {
        openHome();
        QVERIFY(!m_fx->settings->contains(QStringLiteral("bovira_brete_last_session")));
        m_page = PageRoutes(*m_fx->services, [this] { return m_stack.data(); })
                     .openChuteSession(kFarm, kSession, QStringLiteral("Pesagem de junho"), false);
        QVERIFY(m_page);
        // Whether the session was remembered when the page's body first painted.
        class FirstPaint : public QObject
        {
        public:
            explicit FirstPaint(QSettings &settings) : m_settings(settings) {}
            std::optional<bool> rememberedThen;

        protected:
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && !rememberedThen)
                    rememberedThen = m_settings.contains(QStringLiteral("bovira_brete_last_session"));
                return false;
            }

        private:
            QSettings &m_settings;
        } firstPaint(*m_fx->settings);
        w<QWidget>("workContent")->installEventFilter(&firstPaint);
        QSignalSpy loaded(&m_page->state(), &brete::ChuteWorkState::sessionRecordsLoaded);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(firstPaint.rememberedThen, std::optional<bool>(false));
        QCOMPARE(m_fx->settings->value(QStringLiteral("bovira_brete_last_session")).toString(),
                 QStringLiteral("s1|Pesagem de junho|F1"));
    }

    // A tag the reader sends right after "Continuar" opens the page, before
    // the page's first frame and before its loaders have started: it lands
    // in the tag field whole, Enter looks the animal up and hands the
    // keyboard to the weight box, and the page loads as usual.
    void scanRightAfterOpening()
    {
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        openHome();
        activate();
        m_page = PageRoutes(*m_fx->services, [this] { return m_stack.data(); })
                     .openChuteSession(kFarm, kSession, QStringLiteral("Pesagem de junho"), false);
        QVERIFY(m_page);
        // Only Enter may search: the pause is longer than the test.
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        m_page->scanCatcher().setClock([this](const QKeyEvent &) { return m_keyTime += m_keyPace; });
        QSignalSpy loaded(&m_page->state(), &brete::ChuteWorkState::sessionRecordsLoaded);
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        readTag(QStringLiteral("982000111"));
        QCOMPARE(field("rfidField")->text(), QStringLiteral("982000111"));
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
        waitLookups(looked, 1);
        QCOMPARE(status(), QStringLiteral("Encontrado: BR-0001"));
        QCOMPARE(requests("GET", kLookupPath).size(), 1);
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
    }

    // The next animal's tag, typed by the reader over the animal on screen
    // (the digits, then Enter): that tag alone is looked up, and what the
    // animal before brought goes with it; the weight recorded next is the
    // new animal's.
    void scanningTheNextAnimal_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("leftTag");
        QTest::addColumn<QString>("branding");
        QTest::addColumn<QString>("weightShown");
        QTest::addColumn<int>("lookups");
        QTest::newRow("a tag no animal has")
            << "982000000411006" << "Novo animal" << "" << "" << "" << "" << 2;
        QTest::newRow("another stored animal")
            << "982000000411007" << "Encontrado: BR-10000007" << "BR-10000007" << "" << "" << "380" << 2;
        // Read again: the animal on screen stays, with no new lookup.
        QTest::newRow("the same animal again")
            << "982000000411004" << "Encontrado: BR-10000005" << "BR-10000005" << "K1001" << "AB" << "420" << 1;
    }

    void scanningTheNextAnimal()
    {
        QFETCH(QString, tag);
        QFETCH(QString, status);
        QFETCH(QString, uid);
        QFETCH(QString, leftTag);
        QFETCH(QString, branding);
        QFETCH(QString, weightShown);
        QFETCH(int, lookups);
        storeCattle(QStringLiteral("cA"), QStringLiteral("BR-10000005"), QStringLiteral("982000000411004"), 420,
                    QStringLiteral("K1001"), QStringLiteral("T5"), QStringLiteral("AB"));
        storeCattle(QStringLiteral("cB"), QStringLiteral("BR-10000007"), QStringLiteral("982000000411007"), 380);
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork();
        // Only Enter searches: the pause is longer than the test.
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        readTag(QStringLiteral("982000000411004"));
        waitLookups(looked, 1);
        QCOMPARE(this->status(), QStringLiteral("Encontrado: BR-10000005"));
        QCOMPARE(field("weightField")->text(), QStringLiteral("420"));

        // The next animal: the operator clicks the tag field, the reader types.
        QTest::mouseClick(field("rfidField"), Qt::LeftButton);
        readTag(tag);
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
        if (lookups > 1)
            waitLookups(looked, lookups);
        const QList<RecordedRequest> asked = requests("GET", kLookupPath);
        QCOMPARE(asked.size(), lookups);
        QCOMPARE(asked.last().query.queryItems().size(), 1);
        QCOMPARE(asked.last().query.queryItemValue(QStringLiteral("electronic_tag")), tag);
        QCOMPARE(this->status(), status);
        QCOMPARE(field("uidField")->text(), uid);
        QCOMPARE(field("rfidField")->text(), tag);
        QCOMPARE(field("tattooField")->text(), leftTag.isEmpty() ? QString() : QStringLiteral("T5"));
        QCOMPARE(field("tagLeftField")->text(), leftTag);
        QCOMPARE(field("brandingField")->text(), branding);
        QCOMPARE(field("weightField")->text(), weightShown);

        // The weight typed is the one recorded, on this animal.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("455"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        const Json body = lastBody("POST", kRecordsPath);
        QCOMPARE(body.value("weight_kg", 0.0), 455.0);
        QCOMPARE(QString::fromStdString(body.value("electronic_tag", std::string())), tag);
        QCOMPARE(QString::fromStdString(body.value("uid", std::string())), uid);
        QCOMPARE(QString::fromStdString(body.value("branding", std::string())), branding);
        QCOMPARE(QString::fromStdString(body.value("visual_tag_left", std::string())), leftTag);
    }

    // The operator's day at the chute, as a table of days: a keyboard-wedge
    // reader scans each animal (its digits 12 ms apart, then Enter, into
    // whatever has the keyboard), the operator types the weight and Enter
    // (or clicks "REC") and, between animals, clicks about the page. Every
    // animal reaches the server once, with its own weight: none missing,
    // none wrong.
    //   scan T     the reader reads tag T
    //   type X     the operator types X (a person's pace), Enter not included
    //   enter      Enter
    //   rec        a click on "REC"
    //   click N    a click in the middle of the widget named N
    //   nowhere    nothing has the keyboard
    void operatorsDay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("records"); // "tag kg", in order
        const auto tag = [](int i) { return QStringLiteral("98200000041100%1").arg(i); };
        const auto steps = [&tag](const QString &text) {
            QString expanded = text;
            for (int i = 1; i <= 4; ++i)
                expanded.replace(QStringLiteral("#%1").arg(i), tag(i));
            return expanded.split(QLatin1Char('|'));
        };
        QTest::newRow("clicks about the page between animals")
            << steps("scan #1|type 450|enter|click noHistory|scan #2|type 460|enter|click medicationPanel"
                     "|scan #3|type 470|enter|click chartColumn|scan #4|type 480|enter|click pregnancyPanel"
                     "|scan #1|type 451|rec|click recordsTable|scan #2|type 461|enter|click workSubtitle"
                     "|scan #3|type 471|enter|click workTitle|scan #4|type 481|enter")
            << steps("#1 450|#2 460|#3 470|#4 480|#1 451|#2 461|#3 471|#4 481");
        QTest::newRow("a re-read, and the next animal before REC")
            << steps("scan #1|scan #1|type 450|enter|scan #2|scan #3|type 470|enter")
            << steps("#1 450|#3 470");
        QTest::newRow("a scan over a weight typed")
            << steps("scan #1|type 45|scan #2|type 460|enter")
            << steps("#2 460");
        QTest::newRow("a tag typed into the weight box")
            << steps("scan #1|type #2|enter|type 460|enter")
            << steps("#2 460");
        QTest::newRow("after Voltar animal anterior")
            << steps("scan #1|type 450|enter|click prevAnimalTile|scan #2|type 460|enter"
                     "|click prevAnimalTile|click rfidField|scan #3|type 470|enter")
            << steps("#1 450|#2 460|#3 470");
        QTest::newRow("an unknown tag")
            << steps("scan 982000000499999|type 300|enter|scan #1|type 450|enter")
            << steps("982000000499999 300|#1 450");
        QTest::newRow("the keyboard nowhere")
            << steps("nowhere|scan #2|type 460|enter|nowhere|scan #3|type 470|rec")
            << steps("#2 460|#3 470");
    }

    void operatorsDay()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, records);
        serveTheDaysRecords(0);
        openWork(false, QSize(1280, 800));
        activate();
        brete::ChuteWorkState &state = m_page->state();
        for (const QString &step : steps) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString what = step.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("scan")) {
                readTag(what);
            } else if (verb == QLatin1String("type")) {
                typeKeys(what);
            } else if (verb == QLatin1String("enter")) {
                QTest::keyClick(m_host->windowHandle(), Qt::Key_Return);
            } else if (verb == QLatin1String("rec")) {
                QTest::mouseClick(w<QPushButton>("recButton"), Qt::LeftButton);
            } else if (verb == QLatin1String("click")) {
                auto *target = w<QWidget>(what.toLatin1().constData());
                QVERIFY2(target && target->isVisible(), qPrintable(what));
                // Clicks land where the operator sees the widget.
                FocusScroller::reveal(target, m_page);
                settle();
                QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
            } else if (verb == QLatin1String("nowhere")) {
                if (QWidget *focus = QApplication::focusWidget())
                    focus->clearFocus();
            }
            // The operator goes on once the page has answered.
            QTRY_VERIFY_WITH_TIMEOUT(!state.isSaving() && !state.isLookingUp() && !state.isLookupPending(), 5000);
        }
        QStringList made;
        for (const RecordedRequest &request : requests("POST", kRecordsPath)) {
            const Json body = Json::parse(request.body.toStdString());
            const QString tag = QString::fromStdString(body.value("electronic_tag", std::string()));
            made << tag + QLatin1Char(' ') + QString::number(body.value("weight_kg", 0.0));
            // A stored animal's record names it.
            if (tag.startsWith(QLatin1String("98200000041100")))
                QCOMPARE(QString::fromStdString(body.value("uid", std::string())),
                         QStringLiteral("BR-1000000") + tag.right(1));
        }
        QCOMPARE(made, records);
    }

    // A day at the chute on a link that answers late, the
    // operator never waiting for it, at both widths: every key typed counts
    // (what is typed while a record is sent follows once it is in), a record
    // is made for the animal the page found (REC waits for the lookup), a
    // weight typed fast stays a weight, a reader's late or split digits make
    // one tag, and a partial read never becomes an animal. Each POST names
    // the right animal with its uid; nothing else is sent.
    void slowLinkDay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("records"); // "tag kg", in order
        QTest::addColumn<int>("width");
        const auto tag = [](int i) { return QStringLiteral("98200000041100%1").arg(i); };
        const auto steps = [&tag](const QString &text) {
            QString expanded = text;
            for (int i = 1; i <= 4; ++i)
                expanded.replace(QStringLiteral("#%1").arg(i), tag(i));
            return expanded.split(QLatin1Char('|'));
        };
        struct Day
        {
            const char *name;
            const char *steps;
            const char *records;
        };
        const Day days[] = {
            {"typed while a record is sent", "scan #1|type 441|enter|scan #2|type 451|enter|scan #3|type 461|enter",
             "#1 441|#2 451|#3 461"},
            {"REC before the lookup answers", "scan #3|type 461|enter|wait|scan #4|type 471|rec", "#3 461|#4 471"},
            {"a weight typed fast", "scan #1|wait|fast 412,5|wait|scan #2|fast 380", "#1 412.5|#2 380"},
            {"the first digit late", "late #2|type 450|enter|late #3|type 460|enter", "#2 450|#3 460"},
            {"a pause in a tag", "split #4|type 470|enter|split #1|type 480|enter", "#4 470|#1 480"},
            {"a partial read, then the tag", "scan #1|type 441|enter|scan 00000411002|scan #2|type 451|enter",
             "#1 441|#2 451"},
            {"a partial read, then typing", "scan 00000411002|type 300|enter|wait|scan #2|type 451|enter", "#2 451"},
            {"the reader's rows, unhurried", "scan #1|wait|type 450|enter|wait|scan #2|wait|type 460|rec|wait"
             "|scan #1|scan #2|type 461|enter", "#1 450|#2 460|#2 461"},
        };
        for (const int width : {1280, 590}) {
            for (const Day &day : days)
                QTest::addRow("%s, %d px", day.name, width)
                    << steps(QString::fromUtf8(day.steps)) << steps(QString::fromUtf8(day.records)) << width;
        }
    }

    void slowLinkDay()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, records);
        QFETCH(int, width);
        // Longer than the keys take: they all come while it is waited for.
        constexpr int kLinkDelay = 200;
        // The server finds the farm's animals by their tag, keeps the records
        // sent and lists them, newest first; every answer takes its time.
        serveTheDaysRecords(kLinkDelay);
        m_fx->server.setHandler("GET", kLookupPath, [](const RecordedRequest &request) {
            const QString tag = request.query.queryItemValue(QStringLiteral("electronic_tag"));
            if (tag.startsWith(QLatin1String("98200000041100")) && tag.size() == 15)
                return json(200, foundOnline(QStringLiteral("BR-1000000") + tag.right(1)), kLinkDelay);
            return json(200, "{\"found\":false}", kLinkDelay);
        });
        openWork(false, QSize(width, 800));
        activate();
        brete::ChuteWorkState &state = m_page->state();
        const auto idle = [&state, this] {
            return !state.isSaving() && !state.isLookingUp() && !state.isLookupPending()
                   && m_page->scanCatcher().heldCount() == 0;
        };
        QWindow *window = m_host->windowHandle();
        for (const QString &step : steps) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString what = step.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("scan")) {
                readTag(what);
            } else if (verb == QLatin1String("late")) {
                // The reader's first digit comes 60 ms before the others.
                readTag(what, [](qsizetype i) { return i == 1 ? std::chrono::milliseconds(60) : kReaderPace; });
            } else if (verb == QLatin1String("split")) {
                readTag(what, [](qsizetype i) { return i == 7 ? std::chrono::milliseconds(60) : kReaderPace; });
            } else if (verb == QLatin1String("type")) {
                // A person at 70 ms a key.
                const QScopedValueRollback<std::chrono::milliseconds> pace(m_keyPace, std::chrono::milliseconds(70));
                typeKeys(what);
            } else if (verb == QLatin1String("fast")) {
                // A person racing, Enter too, at 34 ms a key.
                const QScopedValueRollback<std::chrono::milliseconds> pace(m_keyPace, std::chrono::milliseconds(34));
                typeKeys(what);
                QTest::keyClick(window, Qt::Key_Return);
            } else if (verb == QLatin1String("enter")) {
                QTest::keyClick(window, Qt::Key_Return);
            } else if (verb == QLatin1String("rec")) {
                QTest::mouseClick(w<QPushButton>("recButton"), Qt::LeftButton);
            } else if (verb == QLatin1String("wait")) {
                QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle() && requests("POST", kRecordsPath).size() >= records.size(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
        QStringList made;
        for (const RecordedRequest &request : requests("POST", kRecordsPath)) {
            const Json body = Json::parse(request.body.toStdString());
            const QString tag = QString::fromStdString(body.value("electronic_tag", std::string()));
            made << tag + QLatin1Char(' ') + QString::number(body.value("weight_kg", 0.0));
            // Made for the animal found: its uid, never a half-empty page.
            QCOMPARE(QString::fromStdString(body.value("uid", std::string())), QStringLiteral("BR-1000000") + tag.right(1));
        }
        QCOMPARE(made, records);
        QString name = QStringLiteral("chute_slow_link_") + QString::fromUtf8(QTest::currentDataTag());
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        QVERIFY(test::saveGrab(*m_host, name));
    }

    // The chute on a link whose answers the test holds back and lets go on
    // cue, the keys stamped with the reader's and the operator's own times:
    // a send may end anywhere in what is typed meanwhile. Every record goes
    // to the server once, for the animal the page found, with its weight;
    // what was typed for an animal already sent is never applied to the
    // next one, and the operator is told.
    //   scan T         the reader reads tag T
    //   part T A B     the reader types tag T's keys A to B - 1 (the key at
    //                  T's size is Enter)
    //   lateenter T    the reader reads tag T, its Enter 70 ms late
    //   type X         the operator types X (150 ms a key), Enter not included
    //   enter          Enter
    //   answer         the server answers everything asked, until the page
    //                  has ended the send
    //   failing / ok   the records sent from now on are refused (503) / taken
    //   heldlookups    the server's lookups wait for "answer"
    //   hunglookups    the server's lookups never answer
    //   wait           the page is idle
    //   readerpause    a stretch of keys held across the end of a send ends
    //                  50 ms after its last key (else only keys end it)
    //   close          the window is closed: the page finishes first, the
    //                  server answering meanwhile
    void heldAnswersDay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("records"); // "tag kg" of each record sent, in order
        QTest::addColumn<QStringList>("messages"); // among those shown
        const auto tag = [](int i) { return QStringLiteral("98200000041100%1").arg(i); };
        const auto list = [&tag](const QString &text) {
            QString expanded = text;
            for (int i = 1; i <= 4; ++i)
                expanded.replace(QStringLiteral("#%1").arg(i), tag(i));
            return text.isEmpty() ? QStringList() : expanded.split(QLatin1Char('|'));
        };
        // The send ends after each key of the next animal's scan.
        for (const int key : {1, 2, 3, 7, 11, 14, 15}) {
            QTest::addRow("the send ends after key %d of the next scan", key)
                << list(QStringLiteral("scan #1|type 441|enter|part #2 0 %1|answer|part #2 %1 16|type 451|enter"
                                       "|answer|wait")
                            .arg(key))
                << list("#1 441|#2 451") << QStringList();
        }
        QTest::newRow("the send ends after the next scan's Enter")
            << list("scan #1|type 441|enter|scan #2|answer|type 451|enter|answer|wait") << list("#1 441|#2 451")
            << QStringList();
        QTest::newRow("a read whose Enter comes late, during a send and after")
            << list("scan #1|type 441|enter|lateenter #2|type 451|enter|answer|wait|lateenter #3|type 461|enter"
                    "|answer|wait")
            << list("#1 441|#2 451|#3 461") << QStringList();
        // One key of a read held during a send comes late (a window system
        // busy repainting): the read is judged as it would be live.
        for (const int key : {1, 7, 12, 13, 14}) {
            QTest::addRow("key %d of a read held during a send comes late", key + 1)
                << list(QStringLiteral("scan #1|type 441|enter|latekey #2 %1|type 451|enter|answer|wait|latekey #3 %1"
                                       "|type 461|enter|answer|wait")
                            .arg(key))
                << list("#1 441|#2 451|#3 461") << QStringList();
        }
        // The operator, unsure the last weight took, types it again after the
        // send, where the next tag goes: it is a weight, never a new animal.
        QTest::newRow("a weight typed twice after a send")
            << list("scan #1|type 460|enter|answer|wait|type 460|enter|type 460|enter|wait|scan #2|type 451|enter"
                    "|answer|wait")
            << list("#1 460|#2 451")
            << list("460 não é um brinco eletrônico: foi para o peso. Leia o brinco do animal."
                    "|Nenhum brinco lido para este peso: leia o brinco do animal antes de registrar.");
        // An identifier typed by hand for the next animal during a send is
        // taken as it would be typed then; a weight typed again is not.
        QTest::newRow("the next tag typed by hand during a send")
            << list("scan #1|type 441|enter|type 982000000411002|enter|answer|wait|type 451|enter|answer|wait")
            << list("#1 441|#2 451") << QStringList();
        QTest::newRow("a weight typed again, then the next tag by hand, during a send")
            << list("scan #1|type 441|enter|type 441|enter|type 982000000411002|enter|answer|wait|type 451|enter"
                    "|answer|wait")
            << list("#1 441|#2 451") << list("Digitado durante o envio e não aplicado: 441");
        QTest::newRow("a weight typed again during a send that succeeds")
            << list("scan #1|type 460|enter|type 460|enter|answer|wait|scan #2|type 451|enter|answer|wait")
            << list("#1 460|#2 451")
            << list("Registrado no servidor (460 kg).|Digitado durante o envio e não aplicado: 460");
        QTest::newRow("a weight typed again during a send that fails")
            << list("failing|scan #1|type 460|enter|type 460|enter|answer|wait|ok|scan #2|type 451|enter|answer"
                    "|wait")
            << list("#1 460|#2 451")
            << list("Enfileirado offline (460 kg). Sincronize depois.|Digitado durante o envio e não aplicado: 460");
        QTest::newRow("a weight typed again, then the next scan, during a send")
            << list("scan #1|type 460|enter|type 460|enter|scan #2|type 451|enter|answer|wait")
            << list("#1 460|#2 451") << list("Digitado durante o envio e não aplicado: 460");
        QTest::newRow("Enter alone while the lookup runs")
            << list("heldlookups|scan #1|enter|answer|wait") << list("#1 401") << QStringList();
        QTest::newRow("a lookup that never answers")
            << list("hunglookups|scan #1|type 460|enter|answer|wait|scan #2|enter|answer|wait")
            << list("#1 460|#2 402") << list("Aguardando o servidor identificar o animal…");
        QTest::newRow("a close with keys held")
            << list("scan #1|type 441|enter|scan #2|type 451|enter|scan #3|type 461|enter|close")
            << list("#1 441|#2 451|#3 461") << QStringList();
        QTest::newRow("a close with a scan under way")
            << list("readerpause|scan #1|type 441|enter|part #2 0 9|close") << list("#1 441")
            << list("Digitado durante o envio e não aplicado: 982000000");
    }

    void heldAnswersDay()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, records);
        QFETCH(QStringList, messages);
        for (int i = 1; i <= 4; ++i)
            storeCattle(QStringLiteral("c%1").arg(i), QStringLiteral("BR-1000000%1").arg(i),
                        QStringLiteral("98200000041100%1").arg(i), 400 + i);
        // The records sent wait for "answer"; the listing of those taken is
        // answered at once.
        auto refusing = std::make_shared<bool>(false);
        auto taken = std::make_shared<QStringList>();
        m_fx->server.setHandler("POST", kRecordsPath, [refusing, taken](const RecordedRequest &request) {
            ScriptedAnswer answer = json(*refusing ? 503 : 201, "{}");
            if (!*refusing) {
                Json record = Json::parse(request.body.toStdString());
                record["id"] = QStringLiteral("srv-r%1").arg(taken->size() + 1).toStdString();
                record["sequence"] = taken->size() + 1;
                answer.body = QByteArray::fromStdString(record.dump());
                taken->prepend(QString::fromUtf8(answer.body));
            }
            answer.held = true;
            return answer;
        });
        m_fx->server.setHandler("GET", kRecordsPath, [taken](const RecordedRequest &) {
            return json(200, QStringLiteral("[%1]").arg(taken->join(QLatin1Char(','))).toUtf8());
        });
        enum class Lookups { Answered, Held, Hung };
        auto lookups = std::make_shared<Lookups>(Lookups::Answered);
        m_fx->server.setHandler("GET", kLookupPath, [lookups](const RecordedRequest &request) {
            const QString tag = request.query.queryItemValue(QStringLiteral("electronic_tag"));
            ScriptedAnswer answer = tag.startsWith(QLatin1String("98200000041100")) && tag.size() == 15
                                        ? json(200, foundOnline(QStringLiteral("BR-1000000") + tag.right(1)))
                                        : json(200, "{\"found\":false}");
            answer.held = *lookups == Lookups::Held;
            answer.delayMs = *lookups == Lookups::Hung ? 600000 : 0;
            return answer;
        });
        openWork(false, QSize(1280, 800));
        activate();
        // Messages end only when the test ends them.
        m_snack->setTick(std::chrono::minutes(1));
        brete::ChuteWorkState &state = m_page->state();
        state.setRecordLookupWait(std::chrono::milliseconds(300));
        // Only the keys end a stretch held across the end of a send, and
        // only an Enter a tag typed: the keys' times are the test's own, and
        // however long the machine takes between two of them is no pause.
        m_page->scanCatcher().setReleaseWait(std::chrono::hours(1));
        state.setLookupDebounce(std::chrono::hours(1));
        const auto idle = [&state, this] {
            return m_page->isIdle() && !state.isLookingUp() && !state.isLookupPending();
        };
        QWindow *window = m_host->windowHandle();
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString &verb = words.first();
            if (verb == QLatin1String("scan")) {
                readTag(words.at(1));
            } else if (verb == QLatin1String("part")) {
                const QString tag = words.at(1);
                const qsizetype from = words.at(2).toInt();
                const qsizetype to = words.at(3).toInt();
                if (from == 0)
                    m_keyTime += kPersonPace;
                for (qsizetype i = from; i < to; ++i) {
                    m_keyPace = i == 0 ? std::chrono::milliseconds(0) : kReaderPace;
                    if (i < tag.size())
                        QTest::keyClick(window, tag.at(i).toLatin1());
                    else
                        QTest::keyClick(window, Qt::Key_Return);
                }
                m_keyPace = kPersonPace;
            } else if (verb == QLatin1String("latekey")) {
                const qsizetype late = words.at(2).toInt();
                readTag(words.at(1), [late](qsizetype i) {
                    return i == late ? std::chrono::milliseconds(60) : kReaderPace;
                });
            } else if (verb == QLatin1String("lateenter")) {
                const qsizetype digits = words.at(1).size();
                readTag(words.at(1), [digits](qsizetype i) {
                    return i == digits ? std::chrono::milliseconds(70) : kReaderPace;
                });
            } else if (verb == QLatin1String("type")) {
                typeKeys(words.at(1));
            } else if (verb == QLatin1String("enter")) {
                QTest::keyClick(window, Qt::Key_Return);
            } else if (verb == QLatin1String("answer")) {
                // Whatever the page asks meanwhile is answered too.
                QTRY_VERIFY_WITH_TIMEOUT((m_fx->server.releaseHeld(), state.isSaving()), 10000);
                QTRY_VERIFY_WITH_TIMEOUT((m_fx->server.releaseHeld(), !state.isSaving()), 10000);
            } else if (verb == QLatin1String("failing") || verb == QLatin1String("ok")) {
                *refusing = verb == QLatin1String("failing");
            } else if (verb == QLatin1String("heldlookups")) {
                *lookups = Lookups::Held;
            } else if (verb == QLatin1String("hunglookups")) {
                *lookups = Lookups::Hung;
            } else if (verb == QLatin1String("wait")) {
                QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
            } else if (verb == QLatin1String("readerpause")) {
                m_page->scanCatcher().setReleaseWait(std::chrono::milliseconds(50));
            } else if (verb == QLatin1String("close")) {
                bool finished = false;
                [](BreteWorkPage *page, bool &finished) -> QCoro::Task<> {
                    co_await page->finishWork();
                    finished = true;
                }(m_page, finished);
                QTRY_VERIFY_WITH_TIMEOUT((m_fx->server.releaseHeld(), finished), 20000);
                // Nothing is left on the way once the page let the window go.
                QVERIFY(m_page->isIdle());
                QCOMPARE(requests("POST", kRecordsPath).size(), records.size());
            } else {
                QFAIL(qPrintable(step));
            }
        }
        QStringList made;
        for (const RecordedRequest &request : requests("POST", kRecordsPath)) {
            const Json body = Json::parse(request.body.toStdString());
            const QString tag = QString::fromStdString(body.value("electronic_tag", std::string()));
            made << tag + QLatin1Char(' ') + QString::number(body.value("weight_kg", 0.0));
            // Made for the animal found: its uid, never a half-empty page.
            QCOMPARE(QString::fromStdString(body.value("uid", std::string())),
                     QStringLiteral("BR-1000000") + tag.right(1));
        }
        QCOMPARE(made, records);
        // No key typed for one animal became another's tag.
        for (const RecordedRequest &request : requests("GET", kLookupPath))
            QVERIFY2(request.query.queryItemValue(QStringLiteral("electronic_tag")).size() == 15,
                     qPrintable(request.query.toString()));
        for (const QString &message : messages)
            QVERIFY2(m_messages.contains(message), qPrintable(m_messages.join(QLatin1Char('\n'))));
        // What was not applied stays on screen its whole time, whatever the
        // next animal's messages say meanwhile.
        for (const QString &message : messages) {
            if (message.startsWith(QLatin1String("Digitado durante o envio")))
                QCOMPARE(m_snack->currentText(), message);
        }
    }

    // However the weight box gets the keyboard, a weight on show in it is
    // replaced by what the operator types, never added to.
    void typedWeightReplacesTheShownOne_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter in the tag field, the answer after") << "enter";
        QTest::newRow("Tab from the branding box") << "tab";
        QTest::newRow("a click on the box") << "click";
    }

    void typedWeightReplacesTheShownOne()
    {
        QFETCH(QString, how);
        storeCattle(QStringLiteral("cA"), QStringLiteral("BR-10000005"), QStringLiteral("982000000411004"), 420);
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork();
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("982000000411004"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        waitLookups(looked, 1);
        QLineEdit *weight = field("weightField");
        QCOMPARE(weight->text(), QStringLiteral("420"));
        if (how == QLatin1String("tab")) {
            field("brandingField")->setFocus();
            QTest::keyClick(field("brandingField"), Qt::Key_Tab);
        } else if (how == QLatin1String("click")) {
            field("rfidField")->setFocus();
            QTest::mouseClick(weight, Qt::LeftButton, {}, QPoint(weight->width() - 4, weight->height() / 2));
        }
        QCOMPARE(QApplication::focusWidget(), weight);
        QTest::keyClicks(weight, QStringLiteral("455"));
        QCOMPARE(weight->text(), QStringLiteral("455"));
        QTest::keyClick(weight, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        QCOMPARE(lastBody("POST", kRecordsPath).value("weight_kg", 0.0), 455.0);
    }

    void lookupWaitsForThePause_data()
    {
        QTest::addColumn<QStringList>("steps"); // field name, text typed, ...
        QTest::addColumn<int>("lookups");
        QTest::addColumn<QString>("queryKey");
        QTest::addColumn<QString>("queryValue");
        QTest::newRow("1, 12, 123 searched once") << QStringList{"tagLeftField", "1", "tagLeftField", "2",
                                                                 "tagLeftField", "3"}
                                                  << 1 << "visual_tag_left" << "123";
        QTest::newRow("two digits alone search nothing") << QStringList{"tagLeftField", "12"} << 0 << "" << "";
        QTest::newRow("a letter is enough") << QStringList{"tagLeftField", "K2"} << 1 << "visual_tag_left" << "K2";
        QTest::newRow("uid then rfid within the pause: rfid only")
            << QStringList{"uidField", "BR-1", "rfidField", "777"} << 1 << "electronic_tag" << "777";
    }

    void lookupWaitsForThePause()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, lookups);
        QFETCH(QString, queryKey);
        QFETCH(QString, queryValue);
        openWork();
        m_page->state().setLookupDebounce(std::chrono::milliseconds(150));
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        for (qsizetype i = 0; i < steps.size(); i += 2)
            typeInto(steps.at(i).toLatin1().constData(), steps.at(i + 1));
        // Nothing is searched while the operator types.
        QCOMPARE(requests("GET", kLookupPath).size(), 0);
        QCOMPARE(m_page->state().isLookupPending(), true);
        // The pause ends in one lookup, which asks the server or ends at once.
        QTRY_VERIFY(!m_page->state().isLookupPending());
        waitLookups(looked, 1);
        QCOMPARE(looked.size(), 1);
        QVERIFY(!m_page->state().isLookupPending());
        const QList<RecordedRequest> asked = requests("GET", kLookupPath);
        QCOMPARE(asked.size(), lookups);
        if (lookups > 0) {
            QCOMPARE(asked.first().query.queryItems().size(), 1);
            QCOMPARE(asked.first().query.queryItemValue(queryKey), queryValue);
            QCOMPARE(status(), QStringLiteral("Novo animal"));
        }
    }

    void staleLookupIsDropped()
    {
        m_fx->server.setHandler("GET", kLookupPath, [](const RecordedRequest &request) {
            const bool slow = request.query.queryItemValue(QStringLiteral("electronic_tag")) == QStringLiteral("982000000000111");
            return json(200, foundOnline(slow ? QStringLiteral("BR-OLD") : QStringLiteral("BR-NEW")), slow ? 400 : 0);
        });
        openWork();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        typeInto("rfidField", QStringLiteral("982000000000111"));
        QTest::keyClick(field("rfidField"), Qt::Key_Return);
        field("rfidField")->clear();
        typeInto("rfidField", QStringLiteral("982000000000222"));
        QTest::keyClick(field("rfidField"), Qt::Key_Return);
        // The quick answer fills the page; the slow one, older, arrives later
        // and is dropped.
        waitLookups(looked, 2);
        QCOMPARE(requests("GET", kLookupPath).size(), 2);
        QCOMPARE(field("uidField")->text(), QStringLiteral("BR-NEW"));
        QCOMPARE(status(), QStringLiteral("Encontrado: BR-NEW"));
        QCOMPARE(field("rfidField")->text(), QStringLiteral("982000000000222"));
    }

    void closedPageIgnoresLateAnswers_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("lookup in flight") << false;
        QTest::newRow("record in flight") << true;
    }

    void closedPageIgnoresLateAnswers()
    {
        QFETCH(bool, recording);
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        m_fx->server.on("GET", kLookupPath, json(200, foundOnline(QStringLiteral("BR-0001")), 200));
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}"), 200));
        openWork();
        m_page->state().setFieldText(brete::ChuteField::Rfid, QStringLiteral("982000111"));
        if (recording) {
            QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
            m_page->state().lookup(QStringLiteral("all"));
            waitLookups(looked, 1);
            m_page->state().fillWeight(QStringLiteral("300"), false);
            m_page->record();
            QVERIFY(m_page->state().isSaving());
        } else {
            m_page->state().lookup(QStringLiteral("all"));
        }
        auto *network = m_fx->services->apiClient().findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QSignalSpy answered(network, &QNetworkAccessManager::finished);
        // The page goes while the server still thinks.
        m_host.reset();
        QVERIFY(m_page.isNull());
        const QString path = recording ? kRecordsPath : kLookupPath;
        const QByteArray method = recording ? "POST" : "GET";
        QTRY_COMPARE(requests(method, path).size(), 1);
        // The late answer arrives for a page that is gone.
        QTRY_VERIFY(!answered.isEmpty());
        if (recording) {
            // The record handed over was still sent and kept.
            QTRY_COMPARE(m_db->listChuteRecords(kSession).size(), 1);
            QTRY_COMPARE(m_db->getCattle(QStringLiteral("c1"))->currentWeightKg, std::optional<double>(300.0));
        }
    }

    // ---- recording -----------------------------------------------------------------

    void recordsOnlineAndOffline_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("createWaits"); // the animal's own create still waits in the queue
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("statusAfter");
        QTest::newRow("online") << true << false << "Registrado no servidor (350,5 kg)." << "OK online";
        QTest::newRow("offline") << false << false << "Enfileirado offline (350,5 kg). Sincronize depois."
                                 << "Na fila de sync";
        QTest::newRow("online, its create waits")
            << true << true << "Enfileirado atrás da alteração pendente do animal (350,5 kg). Sincronize depois."
            << "Na fila de sync";
    }

    void recordsOnlineAndOffline()
    {
        QFETCH(bool, online);
        QFETCH(bool, createWaits);
        QFETCH(QString, message);
        QFETCH(QString, statusAfter);
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        if (createWaits)
            m_db->enqueue(QDateTime::currentDateTimeUtc(), queue::entity::kCattle, QStringLiteral("c1"), kFarm,
                          queue::op::kCreate, Json{{"id", "c1"}});
        m_fx->server.on("GET", kRecordsPath, json(200, "[]"));
        // The server lists the record it took; none when it took none.
        m_fx->server.on("GET", kRecordsPath,
                        createWaits ? json(200, "[]")
                                    : json(200, quoted("[{'id':'srv-r1','sequence':1,'cattle':{'id':'c1','uid':'BR-0001'},"
                                                       "'weight_kg':350.5}]")));
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork();
        QCOMPARE(m_page->state().sessionRecords().size(), 0);
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        typeInto("uidField", QStringLiteral("BR-0001"));
        waitLookups(looked, 1);
        // A typed weight with a comma; the medications ticked and a note.
        m_page->state().fillWeight(QString(), false);
        typeInto("weightField", QStringLiteral("350,5"));
        m_page->state().setSelectedVaccines({QStringLiteral("0b7c3f9e-5d7c-4f7e-9a51-1c2d3e4f5a6b")});
        if (!online)
            goOffline();

        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        QTest::keyClick(field("weightField"), Qt::Key_Return);
        QVERIFY(m_page->state().isSaving());
        QVERIFY(!field("weightField")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);

        QVERIFY(m_messages.contains(message));
        QCOMPARE(status(), statusAfter);
        QVERIFY(!w<QLabel>("statusPill")->isVisible());
        QVERIFY(!m_page->state().isSaving());
        for (const char *name : {"uidField", "rfidField", "tagLeftField", "weightField"})
            QVERIFY2(field(name)->text().isEmpty(), name);
        QVERIFY(m_page->state().selectedVaccines().isEmpty());
        QCOMPARE(m_page->state().sex(), QStringLiteral("M"));
        // The table was read again before the page cleared.
        QCOMPARE(m_page->state().sessionRecords().size(), 1);
        QCOMPARE(w<QTableView>("recordsTable")->model()->rowCount(), 1);
        QCOMPARE(m_page->state().sessionRecords().size(), m_db->listChuteRecords(kSession).size());
        QCOMPARE(m_db->getCattle(QStringLiteral("c1"))->currentWeightKg, std::optional<double>(350.5));
        const qsizetype queued = m_db->pendingQueue().size();
        QCOMPARE(queued, online && !createWaits ? 0 : createWaits ? 2 : 1);
        Json sent;
        if (online && !createWaits) {
            sent = lastBody("POST", kRecordsPath);
        } else {
            // Never sent before the animal: queued behind it.
            if (createWaits)
                QCOMPARE(m_fx->server.count("POST", kRecordsPath), 0);
            const db::SyncQueueRow entry = m_db->pendingQueue().last();
            QCOMPARE(entry.entity, queue::entity::kChuteRecord);
            sent = Json::parse(entry.payloadJson.toStdString());
        }
        QCOMPARE(sent.value("weight_kg", 0.0), 350.5);
        QCOMPARE(QString::fromStdString(sent.value("uid", std::string())), QStringLiteral("BR-0001"));
        QCOMPARE(QString::fromStdString(sent.value("pregnancy_status", std::string())), QStringLiteral("pregnant"));
        QCOMPARE(QString::fromStdString(sent.value("notes", std::string())), QStringLiteral("Brete app"));
        QCOMPARE(sent.value("vaccine_ids", Json::array()).size(), std::size_t(1));
    }

    void recordNeedsAWeight_data()
    {
        const QString none = QStringLiteral("Informe o peso (kg).");
        const QString tooHeavy = QStringLiteral("Peso acima de 2.000 kg: confira o peso digitado.");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<bool>("enter"); // Enter in the weight box, else "REC"
        QTest::addColumn<QString>("message"); // empty: the record is sent
        QTest::newRow("empty") << "" << false << none;
        QTest::newRow("zero") << "0" << false << none;
        QTest::newRow("negative") << "-5" << false << none;
        QTest::newRow("not a number") << "abc" << true << none;
        QTest::newRow("digits added to a weight") << "420455" << true << tooHeavy;
        QTest::newRow("just above the most") << "2000,5" << false << tooHeavy;
        QTest::newRow("the most") << "2000" << true << "";
    }

    void recordNeedsAWeight()
    {
        QFETCH(QString, weight);
        QFETCH(bool, enter);
        QFETCH(QString, message);
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork();
        activate();
        typeInto("uidField", QStringLiteral("BR-0002"));
        field("weightField")->setFocus();
        QTest::keyClicks(field("weightField"), weight);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        if (enter)
            QTest::keyClick(field("weightField"), Qt::Key_Return);
        else
            QTest::mouseClick(w<QPushButton>("recButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        QVERIFY(!m_page->state().isSaving());
        if (message.isEmpty()) {
            QCOMPARE(requests("POST", kRecordsPath).size(), 1);
            QCOMPARE(lastBody("POST", kRecordsPath).value("weight_kg", 0.0), 2000.0);
            return;
        }
        QVERIFY(m_messages.contains(message));
        QCOMPARE(requests("POST", kRecordsPath).size(), 0);
        QCOMPARE(field("uidField")->text(), QStringLiteral("BR-0002"));
        // The weight is next, what it holds typed over.
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
        QCOMPARE(field("weightField")->selectedText(), weight);
    }

    // Each record's confirmation shows at once, in place of the one before:
    // after eight quick records the page tells of the last; and the message
    // never covers "REC", at the top of the page or scrolled to its foot.
    void confirmationsKeepUp_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("compact") << QSize(590, 800);
    }

    void confirmationsKeepUp()
    {
        QFETCH(QSize, size);
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        openWork(false, size);
        // No message ends by itself while the test runs.
        m_snack->setTick(std::chrono::minutes(1));
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        auto *rec = w<QWidget>("recButton");
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(QApplication::focusWidget(), field("rfidField"));
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("98200000041100%1").arg(i));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::keyClicks(QApplication::focusWidget(), QString::number(320 + i));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), i + 1, 5000);
            QCOMPARE(m_snack->currentText(), QStringLiteral("Registrado no servidor (%1 kg).").arg(320 + i));
            QCOMPARE(m_snack->pending(), 0);
            QVERIFY(!m_snack->geometry().intersects(shownOnHost(rec)));
        }
        QCOMPARE(requests("POST", kRecordsPath).size(), 8);
        // A window that ends just under "REC": the message's place is over
        // it, and the message moves clear of it.
        settle();
        const int recBottom = rec->mapTo(m_host.get(), QPoint(0, rec->height())).y();
        m_host->resize(size.width(), recBottom + 24);
        settle();
        QVERIFY(wholeOnScreen(rec));
        QVERIFY(!m_snack->geometry().intersects(shownOnHost(rec)));
        QVERIFY(m_host->rect().contains(m_snack->geometry()));
    }

    // ---- previous animal, new animal ---------------------------------------------------

    void previousAnimalTileStepsBack_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("records");
        QTest::newRow("writable, each press after its lookup answered") << false << 3;
        QTest::newRow("read-only") << true << 5;
    }

    void previousAnimalTileStepsBack()
    {
        QFETCH(bool, readOnly);
        QFETCH(int, records);
        QStringList uids;
        for (int i = 0; i < records; ++i) {
            uids << QStringLiteral("BR-%1").arg(i);
            storeAnimal(QStringLiteral("c-BR-%1").arg(i), uids.last());
        }
        m_fx->server.on("GET", kRecordsPath, json(200, serverRecords(uids)));
        openWork(readOnly);
        QCOMPARE(m_page->state().sessionRecords().size(), records);
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        auto *tile = w<QPushButton>("prevAnimalTile");
        QVERIFY(tile->isVisible());
        QVERIFY(tile->isEnabled());
        for (int press = 0; press <= records; ++press) {
            QTest::mouseClick(tile, Qt::LeftButton);
            const int expected = qMin(press, records - 1);
            QCOMPARE(m_page->state().recordIndex(), expected);
            QCOMPARE(field("uidField")->text(), uids.at(expected));
            QCOMPARE(field("weightField")->text(), QString::number(300 + 10 * expected));
            if (!readOnly && press < records) {
                // The lookup of the record loaded completes the page and
                // leaves the tile where it is.
                waitLookups(looked, press + 1);
                QCOMPARE(status(), QStringLiteral("Encontrado: ") + uids.at(expected));
                QCOMPARE(m_page->state().currentCattleId(), std::optional<QString>(QStringLiteral("c-") + uids.at(expected)));
                QCOMPARE(m_page->state().recordIndex(), expected);
            }
        }
        QCOMPARE(requests("GET", kLookupPath).size(), readOnly ? 0 : records);
        if (readOnly)
            return;
        // "+ Novo" starts afresh.
        QTest::mouseClick(w<QPushButton>("newAnimalButton"), Qt::LeftButton);
        QCOMPARE(m_page->state().recordIndex(), -1);
        QCOMPARE(status(), QStringLiteral("Novo animal"));
        QCOMPARE(m_page->state().sex(), QStringLiteral("M"));
        QCOMPARE(m_page->state().category(), QStringLiteral("bezerro"));
        QCOMPARE(m_page->state().breed(), QStringLiteral("nelore"));
        QVERIFY(field("uidField")->text().isEmpty());
        QVERIFY(m_page->state().chartKg().isEmpty());
    }

    // "Voltar animal anterior" and "+ Novo" by keyboard, each telling its
    // shortcut, at every width (narrow, the tile and the button are hidden);
    // after either the keyboard is in the electronic tag, its text selected,
    // for the next scan.
    void backAndNewByKeyboard_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 590;
    }

    void backAndNewByKeyboard()
    {
        QFETCH(int, width);
        const QStringList uids = {QStringLiteral("BR-0"), QStringLiteral("BR-1")};
        for (const QString &uid : uids)
            storeAnimal(QStringLiteral("c-") + uid, uid);
        m_fx->server.on("GET", kRecordsPath, json(200, serverRecords(uids)));
        openWork(false, QSize(width, 800));
        activate();
        QCOMPARE(w<QPushButton>("prevAnimalTile")->isVisible(), width >= 1000);
        field("weightField")->setFocus();
        QVERIFY(w<QPushButton>("prevAnimalTile")->toolTip().contains(QStringLiteral("Alt+←")));
        QVERIFY(w<QPushButton>("newAnimalButton")->toolTip().contains(QStringLiteral("Ctrl+N")));
        QTest::keyClick(m_host->windowHandle(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(m_page->state().recordIndex(), 0);
        QCOMPARE(field("uidField")->text(), QStringLiteral("BR-0"));
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        QCOMPARE(field("rfidField")->selectedText(), field("rfidField")->text());
        QTest::keyClick(m_host->windowHandle(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(m_page->state().recordIndex(), 1);
        field("weightField")->setFocus();
        QTest::keyClick(m_host->windowHandle(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(status(), QStringLiteral("Novo animal"));
        QVERIFY(field("uidField")->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
    }

    // No click leaves the keyboard where no scan can reach it: what takes
    // the keyboard on a click is a field (which keeps what is typed at a
    // person's pace) or a button (whose keys go to the electronic tag), and
    // a person's key that reaches the page with no field holding the
    // keyboard starts a new electronic tag.
    void keyboardStaysOnThePage()
    {
        serveUsualCatalogue();
        openWork(false, QSize(1280, 800));
        activate();
        QTRY_VERIFY(w<QWidget>("medicationPanel")->findChild<QWidget *>(QStringLiteral("medCard_u0")));
        for (QWidget *widget : m_page->findChildren<QWidget *>()) {
            if (!(widget->focusPolicy() & Qt::ClickFocus) || !widget->isVisible())
                continue;
            QVERIFY2(ScanCatcher::takesText(widget) || qobject_cast<QAbstractButton *>(widget),
                     qPrintable(widget->objectName() + QLatin1Char(' ') + widget->metaObject()->className()));
        }
        field("rfidField")->setText(QStringLiteral("982000000411001"));
        for (const char *name : {"recButton", "sexChip_F"}) {
            auto *button = w<QAbstractButton>(name);
            QVERIFY2(button, name);
            button->setFocus();
            typeKeys(QStringLiteral("12"));
            QCOMPARE(field("rfidField")->text(), QStringLiteral("12"));
            QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        }
        // A field keeps what a person types into it.
        field("brandingField")->setFocus();
        typeKeys(QStringLiteral("ab"));
        QCOMPARE(field("brandingField")->text(), QStringLiteral("AB"));
        QCOMPARE(field("rfidField")->text(), QStringLiteral("12"));
    }

    // Recording leaves the page where it was: the keyboard waits off the
    // scrolled body while the record is sent, and the tag field that takes
    // it after is in view.
    void pageHoldsStillAfterRecord_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("compact") << QSize(590, 800);
    }

    void pageHoldsStillAfterRecord()
    {
        QFETCH(QSize, size);
        serveLongCatalogue();
        storeCattle(QStringLiteral("cA"), QStringLiteral("BR-10000005"), QStringLiteral("982000000411004"), 420);
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}"), 30));
        openWork(false, size);
        activate();
        auto *body = w<QScrollArea>("workBody");
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        for (int animal = 0; animal < 2; ++animal) {
            readTag(QStringLiteral("982000000411004"));
            waitLookups(looked, animal + 1);
            settle();
            const int before = body->verticalScrollBar()->value();
            typeKeys(QStringLiteral("455"));
            QTest::keyClick(m_host->windowHandle(), Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), animal + 1, 5000);
            QTest::qWait(0);
            settle();
            QCOMPARE(body->verticalScrollBar()->value(), before);
            QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        }
    }

    // The medication cards dose for a weight "REC" would take, and for
    // nothing else: a slip, or a tag typed into the weight box, doses as no
    // weight does.
    void dosesFollowARecordableWeight_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("kg"); // 0: dosed as with no weight
        QTest::newRow("a weight") << "450" << 450.0;
        QTest::newRow("the most") << "2000" << 2000.0;
        QTest::newRow("above the most") << "2500" << 0.0;
        QTest::newRow("a tag") << "982000000411005" << 0.0;
    }

    void dosesFollowARecordableWeight()
    {
        QFETCH(QString, typed);
        QFETCH(double, kg);
        serveUsualCatalogue();
        openWork();
        activate();
        field("weightField")->setFocus();
        typeKeys(typed);
        QCOMPARE(m_page->panels()->medicationPanel()->weightKg().value_or(0.0), kg);
    }

    // ---- completion ------------------------------------------------------------------

    void completeSession_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("message");
        QTest::newRow("Não") << "keepSessionButton" << true << false << "";
        QTest::newRow("Encerrar") << "confirmCompleteButton" << true << true << "";
        QTest::newRow("Encerrar offline") << "confirmCompleteButton" << false << false
                                          << "Sem conexão com o servidor.";
    }

    void completeSession()
    {
        QFETCH(QString, answer);
        QFETCH(bool, online);
        QFETCH(bool, closes);
        QFETCH(QString, message);
        m_fx->server.on("POST", QStringLiteral("/chute-sessions/s1/complete/"), json(200, "{}"));
        openWork();
        if (!online)
            goOffline();
        QSignalSpy closed(m_page.data(), &BreteWorkPage::closeRequested);
        QSignalSpy finished(m_page.data(), &BreteWorkPage::completeFinished);
        QTest::mouseClick(w<QPushButton>("completeButton"), Qt::LeftButton);
        auto *dialog = test::child<QDialog>(m_page, "completeDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Encerrar sessão?"));
        QCOMPARE(test::child<QPushButton>(dialog, "confirmCompleteButton")->property("variant").toString(),
                 QStringLiteral("filled"));
        QVERIFY(test::saveGrab(*dialog, QStringLiteral("chute_complete_question")));
        QTest::mouseClick(test::child<QPushButton>(dialog, answer.toLatin1().constData()), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);
        QCOMPARE(closed.size(), closes ? 1 : 0);
        const bool asked = answer != QStringLiteral("keepSessionButton");
        QCOMPARE(requests("POST", QStringLiteral("/chute-sessions/s1/complete/")).isEmpty(), !asked);
        const std::optional<db::ChuteSessionRow> stored = m_db->listChuteSessions(kFarm).value(0);
        QCOMPARE(stored->status, closes ? QStringLiteral("completed") : QStringLiteral("active"));
        if (!message.isEmpty())
            QVERIFY(m_messages.contains(message));
    }

    // Closing the window with something typed and not recorded asks: the
    // operator may stay and record it, or close without it. With nothing
    // typed, or only what a found animal brought, it closes at once.
    void closingWithSomethingUnrecordedAsks_data()
    {
        QTest::addColumn<QString>("weight");   // typed into the weight box, no Enter
        QTest::addColumn<QString>("tag");      // typed into the electronic tag box
        QTest::addColumn<QString>("answer");   // the button pressed, "" when nothing is asked
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("said");     // part of the question's text

        QTest::newRow("nothing typed") << "" << "" << "" << true << "";
        QTest::newRow("a weight, stay") << "460" << "" << "keepRecordingButton" << false << "peso 460 kg";
        QTest::newRow("a weight, close") << "460" << "" << "closeUnrecordedButton" << true << "peso 460 kg";
        QTest::newRow("a new animal's tag, stay") << "" << "982000000411777" << "keepRecordingButton" << false
                                                  << "brinco eletrônico 982000000411777";
    }

    void closingWithSomethingUnrecordedAsks()
    {
        QFETCH(QString, weight);
        QFETCH(QString, tag);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(QString, said);
        m_fx->server.on("GET", kLookupPath, json(200, quoted("{'found':false}")));
        openWork();
        if (!tag.isEmpty()) {
            typeInto("rfidField", tag);
            QTRY_VERIFY_WITH_TIMEOUT(!m_page->state().isLookingUp() && !m_page->state().isLookupPending(), 5000);
        }
        if (!weight.isEmpty())
            typeInto("weightField", weight);

        std::optional<bool> result;
        [](BreteWorkPage *page, std::optional<bool> &result) -> QCoro::Task<> {
            result = co_await page->finishWork();
        }(m_page, result);
        if (!answer.isEmpty()) {
            QTRY_VERIFY(test::child<QDialog>(m_page, "closeUnrecordedDialog"));
            auto *dialog = test::child<QDialog>(m_page, "closeUnrecordedDialog");
            QTRY_VERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Fechar sem registrar?"));
            QVERIFY2(test::child<QLabel>(dialog, "closeUnrecordedText")->text().contains(said),
                     qPrintable(test::child<QLabel>(dialog, "closeUnrecordedText")->text()));
            QVERIFY(test::saveGrab(*dialog, QStringLiteral("chute_close_unrecorded_question")));
            QTest::mouseClick(test::child<QPushButton>(dialog, answer.toLatin1().constData()), Qt::LeftButton);
        }
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, closes);
        // Staying keeps what was typed, to be recorded.
        if (!weight.isEmpty())
            QCOMPARE(field("weightField")->text(), weight);
        QCOMPARE(requests("POST", kRecordsPath).size(), 0);
    }

    // ---- read-only and layout ----------------------------------------------------------

    void readOnlySessionOnlyShows()
    {
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        m_fx->server.on("GET", kRecordsPath, json(200, serverRecords({QStringLiteral("BR-0001")})));
        openWork(true);
        for (const char *name : {"sepModeButton", "immSepButton", "completeButton"})
            QVERIFY2(!w<QPushButton>(name)->isVisible(), name);
        QVERIFY(w<QPushButton>("backToSessions")->isVisible());
        QTest::mouseClick(w<QToolButton>("detailsToggle"), Qt::LeftButton);
        for (const char *name : {"uidField", "rfidField", "tattooField", "tagLeftField", "brandingField",
                                 "weightField", "nameField", "birthField"})
            QVERIFY2(!field(name)->isEnabled(), name);
        for (const char *name : {"sexChoice", "categoryChoice", "paddockChoice", "damChoice"})
            QVERIFY2(!w<QComboBox>(name)->isEnabled(), name);
        QVERIFY(!w<QPushButton>("recButton")->isEnabled());
        QVERIFY(!w<QPushButton>("newAnimalButton")->isEnabled());
        QVERIFY(w<QPushButton>("prevAnimalTile")->isEnabled());
        QVERIFY(!m_page->state().isEditable());
        // Nothing starts a lookup, whatever is in the fields.
        m_page->state().setFieldText(brete::ChuteField::Uid, QStringLiteral("BR-0001"));
        m_page->state().scheduleLookup(QStringLiteral("uid"));
        QVERIFY(!m_page->state().isLookupPending());
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        m_page->state().lookup(QStringLiteral("all"));
        // Ended at once, before asking anything.
        QCOMPARE(looked.size(), 1);
        QCOMPARE(requests("GET", kLookupPath).size(), 0);
        QVERIFY(!m_page->state().lookupStatus().has_value());
        // Nor a record.
        m_page->record();
        QCOMPARE(requests("POST", kRecordsPath).size(), 0);
    }

    void layoutSwitchesAt1000Pixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1000 wide") << 1000 << 900 << true;
        QTest::newRow("999 narrow") << 999 << 900 << false;
        QTest::newRow("wide and low") << 1400 << 600 << true;
    }

    void layoutSwitchesAt1000Pixels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, wide);
        openWork(false, QSize(width, height));
        QCOMPARE(m_page->isWide(), wide);
        QCOMPARE(w<QWidget>("backColumn")->isVisible(), wide);
        QCOMPARE(w<QPushButton>("prevAnimalTile")->isVisible(), wide);
        QCOMPARE(w<QPushButton>("newAnimalButton")->isVisible(), wide);
        auto *body = w<QWidget>("workBody");
        auto *area = w<QWidget>("workArea");
        auto *chart = w<QWidget>("chartColumn");
        if (wide) {
            // The side columns take the work area's height; the centre
            // column may run longer, as tall as what it holds.
            const int height = BreteWorkPage::wideWorkAreaHeight(body->height());
            QCOMPARE(chart->height(), height);
            QCOMPARE(w<QWidget>("backColumn")->height(), height);
            QVERIFY(area->height() >= height);
            QCOMPARE(area->height(), std::max(height, w<QWidget>("centerColumn")->height()));
            QCOMPARE(chart->width(), std::clamp(int(std::lround(0.22 * width)), 180, 280));
        } else {
            QCOMPARE(chart->height(), 200);
        }
        // Keyboard first in both layouts.
        activate();
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        // And back the other way.
        m_host->resize(wide ? 900 : 1200, height);
        QTRY_COMPARE(m_page->isWide(), !wide);
        QCOMPARE(w<QWidget>("centerColumn")->isVisible(), true);
    }

    void workAreaHeightFollowsTheBody_data()
    {
        QTest::addColumn<int>("body");
        QTest::addColumn<int>("area");
        QTest::newRow("1000 high") << 1000 << 560;
        QTest::newRow("700 high") << 700 << 476;
        QTest::newRow("500 high") << 500 << 380;
    }

    void workAreaHeightFollowsTheBody()
    {
        QFETCH(int, body);
        QFETCH(int, area);
        QCOMPARE(BreteWorkPage::wideWorkAreaHeight(body), area);
    }

    // The window sizes of a laptop: the page alone, and the room that the
    // farm shell leaves it (its rail and top bar, and the update banner too).
    static void laptopSizes()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800, the page alone") << QSize(1280, 800);
        QTest::newRow("1280x800 in the shell") << QSize(1280 - 64, 800 - 52);
        QTest::newRow("1280x800 in the shell, with a banner") << QSize(1280 - 64, 800 - 52 - 48);
    }

    void recAndIdentificationAlwaysShow_data() { laptopSizes(); }

    void recAndIdentificationAlwaysShow()
    {
        QFETCH(QSize, size);
        serveLongCatalogue();
        openWork(false, size);
        QVERIFY(m_page->isWide());
        QTRY_COMPARE(m_page->state().vaccines().size(), kLongCatalogue);
        settle();
        // However long the catalogue, what every animal needs shows as the
        // page opens: it comes before the medications.
        const char *always[] = {"recButton", "uidField", "rfidField", "tattooField", "tagLeftField", "weightField"};
        for (const char *name : always)
            QVERIFY2(wholeOnScreen(w<QWidget>(name)), name);
    }

    // Whatever the operator scrolled, the field that takes the keyboard comes
    // into view: the weight box after the tag was read, the tag field after a
    // record.
    void focusedFieldComesIntoView_data()
    {
        laptopSizes();
        QTest::newRow("compact") << QSize(590, 800);
    }

    void focusedFieldComesIntoView()
    {
        QFETCH(QSize, size);
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r1'}")));
        serveLongCatalogue();
        openWork(false, size);
        QTRY_COMPARE(m_page->state().vaccines().size(), kLongCatalogue);
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        auto *body = w<QScrollArea>("workBody");
        // Down to the last medication, as an operator ticking them would.
        const auto scrollAway = [&] {
            settle();
            scrollToEnd(body);
            settle();
        };
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        QTest::keyClicks(field("rfidField"), QStringLiteral("982000111"));
        scrollAway();
        QVERIFY(!wholeOnScreen(field("weightField")));
        QTest::keyClick(field("rfidField"), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), field("weightField"));
        QTRY_VERIFY(wholeOnScreen(field("weightField")));
        waitLookups(looked, 1);
        scrollAway();
        QVERIFY(!wholeOnScreen(field("weightField")));
        QTest::keyClick(field("weightField"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        QCOMPARE(requests("POST", kRecordsPath).size(), 1);
        QCOMPARE(QApplication::focusWidget(), field("rfidField"));
        QTRY_VERIFY(wholeOnScreen(field("rfidField")));
    }

    // The status pill comes, changes and goes without moving the buttons
    // beside it; a text longer than its room is cut, whole in its tooltip.
    void headerButtonsStayPutAsThePillChanges_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("compact") << QSize(590, 800);
    }

    void headerButtonsStayPutAsThePillChanges()
    {
        QFETCH(QSize, size);
        openWork(false, size);
        settle();
        QVERIFY(!w<QLabel>("statusPill")->isVisible());
        const char *buttons[] = {"backToSessions", "sepModeButton", "immSepButton", "completeButton"};
        const auto places = [&] {
            QList<QRect> rects;
            for (const char *name : buttons) {
                auto *button = w<QWidget>(name);
                rects << QRect(button->mapTo(m_page, QPoint(0, 0)), button->size());
            }
            rects << QRect(w<QWidget>("workBody")->mapTo(m_page, QPoint(0, 0)), w<QWidget>("workBody")->size());
            return rects;
        };
        const QList<QRect> before = places();
        const QString longUid = QStringLiteral("BR-12345678901234567890");
        struct Step
        {
            std::optional<QString> status;
            bool pill;
        };
        const Step steps[] = {{QStringLiteral("Novo animal"), true},
                              {QStringLiteral("Encontrado: BR-0001"), true},
                              {QStringLiteral("Encontrado: ") + longUid, true},
                              {QStringLiteral("OK online"), false},
                              {QStringLiteral("Encontrado"), true}};
        for (const Step &step : steps) {
            m_page->state().clearAnimal(step.status);
            settle();
            auto *pill = w<QLabel>("statusPill");
            QCOMPARE(pill->isVisible(), step.pill);
            QCOMPARE(places(), before);
            if (!step.pill)
                continue;
            // The pill lies whole in its room.
            QVERIFY(pill->geometry().right() < w<QWidget>("statusPillSlot")->width());
            if (step.status->endsWith(longUid)) {
                QVERIFY(pill->text().endsWith(QStringLiteral("…")));
                QCOMPARE(pill->toolTip(), *step.status);
            } else {
                QCOMPARE(pill->text(), *step.status);
                QVERIFY(pill->toolTip().isEmpty());
            }
        }
    }

    // The visual-tag box shows its hint once, whole, under the field, and
    // the ear's name whole too.
    void visualTagHintShowsOnceWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("ear");
        QTest::newRow("one ear, 1280x800") << QSize(1280, 800) << "left";
        QTest::newRow("both ears, 1280x800") << QSize(1280, 800) << "both";
        QTest::newRow("one ear, compact") << QSize(590, 800) << "right";
        QTest::newRow("both ears, compact") << QSize(590, 800) << "both";
    }

    void visualTagHintShowsOnceWhole()
    {
        QFETCH(QSize, size);
        QFETCH(QString, ear);
        m_fx->services->visualTagEar().set(ear);
        openWork(false, size);
        settle();
        const QString hint = QStringLiteral("Nº ou completo (ex: K2222)");
        int boxes = 0;
        for (const char *name : {"tagLeftBox", "tagRightBox"}) {
            auto *box = w<QWidget>(name);
            if (!box->isVisible())
                continue;
            ++boxes;
            int shown = 0;
            for (QLineEdit *edit : box->findChildren<QLineEdit *>())
                shown += edit->placeholderText() == hint ? 1 : 0;
            for (QLabel *label : box->findChildren<QLabel *>()) {
                shown += label->text() == hint ? 1 : 0;
                // No line under the field is cut, the hint and the ear's
                // name alike: as wide as its text, or as high as its lines.
                QVERIFY(label->isVisible());
                const bool whole = label->wordWrap()
                                       ? label->height() >= label->heightForWidth(label->width())
                                       : label->width() >= label->fontMetrics().horizontalAdvance(label->text());
                const QString seen = QStringLiteral("%1: %2x%3, needs %4 high")
                                         .arg(label->text())
                                         .arg(label->width())
                                         .arg(label->height())
                                         .arg(label->heightForWidth(label->width()));
                QVERIFY2(whole, qPrintable(seen));
            }
            QVERIFY2(shown == 1, name);
        }
        QCOMPARE(boxes, ear == QLatin1String("both") ? 2 : 1);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_tag_hint_%1_%2").arg(ear).arg(size.width())));
    }

    // A compact window keeps every field and "REC" whole: the header's
    // buttons on one row with the pill beside the title (no empty room
    // among them), a whole electronic tag in the RFID field.
    void compactLayoutKeepsEveryFieldWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("590x800") << QSize(590, 800);
        QTest::newRow("760x900") << QSize(760, 900);
        QTest::newRow("1280x800") << QSize(1280, 800);
    }

    void compactLayoutKeepsEveryFieldWhole()
    {
        QFETCH(QSize, size);
        openWork(false, size);
        m_page->state().setLookupDebounce(std::chrono::minutes(1));
        activate();
        const QString tag = QStringLiteral("982000000411011");
        QTest::keyClicks(QApplication::focusWidget(), tag);
        settle();
        // The header's buttons on one row, the pill's room beside the title.
        const char *buttons[] = {"backToSessions", "sepModeButton", "immSepButton", "completeButton"};
        const int row = w<QWidget>(buttons[0])->mapTo(m_page, QPoint(0, 0)).y();
        for (const char *name : buttons) {
            QCOMPARE(w<QWidget>(name)->mapTo(m_page, QPoint(0, 0)).y(), row);
            QVERIFY2(wholeOnScreen(w<QWidget>(name)), name);
        }
        auto *pillSlot = w<QWidget>("statusPillSlot");
        QVERIFY(pillSlot->mapTo(m_page, QPoint(0, pillSlot->height())).y() <= row);
        QCOMPARE(pillSlot->mapTo(m_page, QPoint(0, 0)).y(), w<QWidget>("workTitle")->mapTo(m_page, QPoint(0, 0)).y());
        // The tag is whole: with the cursor after its last digit, its first
        // digit still shows at the field's left edge.
        QLineEdit *rfid = field("rfidField");
        QCOMPARE(rfid->text(), tag);
        QCOMPARE(rfid->cursorPosition(), int(tag.size()));
        QCOMPARE(rfid->cursorPositionAt(QPoint(rfid->contentsRect().left() + 6, rfid->height() / 2)), 0);
        // The UID's hint whole too (the field keeps 4 px of padding and 2 px
        // of margin on each side of its text).
        QLineEdit *uid = field("uidField");
        QVERIFY(uid->width() - 12 >= uid->fontMetrics().horizontalAdvance(uid->placeholderText()));
        for (const char *name :
             {"uidField", "rfidField", "tattooField", "tagLeftField", "brandingField", "weightField", "recButton"})
            QVERIFY2(wholeOnScreen(w<QWidget>(name)), name);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_work_fields_%1").arg(size.width())));
    }

    // The medications, the pregnancy and the sex show in the page itself:
    // no box inside it scrolls, each card shows whole where the page brings
    // it, and a tap there ticks it; at 1280x800 the first cards show as the
    // page opens, separation mode on or off.
    void medicationsShowInThePage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("sepMode");
        QTest::addColumn<bool>("firstInView");
        QTest::newRow("1280x800") << QSize(1280, 800) << false << true;
        QTest::newRow("1280x800, separating") << QSize(1280, 800) << true << true;
        QTest::newRow("1280x800 in the shell, separating") << QSize(1280 - 64, 800 - 52) << true << true;
        QTest::newRow("1280x800 in the shell, with a banner, separating")
            << QSize(1280 - 64, 800 - 52 - 48) << true << true;
        QTest::newRow("compact") << QSize(590, 800) << false << false;
    }

    void medicationsShowInThePage()
    {
        QFETCH(QSize, size);
        QFETCH(bool, sepMode);
        QFETCH(bool, firstInView);
        serveUsualCatalogue();
        openWork(false, size);
        QTRY_COMPARE(m_page->state().vaccines().size(), kUsualCatalogue);
        if (sepMode) {
            auto *separate = w<QPushButton>("sepModeButton");
            QTRY_VERIFY_WITH_TIMEOUT(separate->isEnabled(), 5000);
            QTest::mouseClick(separate, Qt::LeftButton);
            QVERIFY(m_page->state().separation().sepMode());
        }
        settle();
        auto *body = w<QScrollArea>("workBody");
        const QList<MedicationCard *> cards = m_page->findChildren<MedicationCard *>();
        QCOMPARE(cards.size(), kUsualCatalogue);
        if (firstInView)
            QVERIFY(wholeOnScreen(cards.first()));
        QList<QWidget *> shown(cards.cbegin(), cards.cend());
        shown << w<QWidget>("pregChip_pregnant") << w<QWidget>("sexChip_F");
        for (QWidget *widget : shown) {
            // The page's body is the one scroll area around it.
            for (QWidget *holder = widget->parentWidget(); holder != m_page; holder = holder->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(holder))
                    QVERIFY2(area == body, qPrintable(area->objectName()));
            }
            body->ensureWidgetVisible(widget, 0, 0);
            settle();
            QVERIFY2(wholeOnScreen(widget), qPrintable(widget->objectName()));
        }
        for (MedicationCard *card : cards) {
            body->ensureWidgetVisible(card, 0, 0);
            settle();
            QTest::mouseClick(card, Qt::LeftButton);
        }
        QCOMPARE(m_page->state().selectedVaccines().size(), kUsualCatalogue);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_work_medications_%1x%2%3")
                                            .arg(size.width())
                                            .arg(size.height())
                                            .arg(sepMode ? QStringLiteral("_sep") : QString())));
    }

    void headerCountsRecords_data()
    {
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QString>("farmName");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << QStringList{} << "Boa Vista" << "Boa Vista · 0 registros";
        QTest::newRow("one") << QStringList{"A"} << "Boa Vista" << "Boa Vista · 1 registro";
        QTest::newRow("two, farm without a name") << QStringList{"A", "B"} << "" << "2 registros";
    }

    void headerCountsRecords()
    {
        QFETCH(QStringList, uids);
        QFETCH(QString, farmName);
        QFETCH(QString, subtitle);
        m_db->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = farmName, .state = QStringLiteral("GO")});
        m_fx->server.on("GET", kRecordsPath, json(200, serverRecords(uids)));
        openWork();
        QTRY_COMPARE(w<QLabel>("workSubtitle")->toolTip(), subtitle);
        QCOMPARE(w<QLabel>("recordsTitle")->text(), QStringLiteral("Animais que passaram nesta sessão"));
        QCOMPARE(w<QLabel>("noRecords")->isVisible(), uids.isEmpty());
        QCOMPARE(w<QTableView>("recordsTable")->isVisible(), !uids.isEmpty());
    }

    // ---- details panel ---------------------------------------------------------------

    void detailsPanelEditsThePage()
    {
        storeAnimal(QStringLiteral("c1"), QStringLiteral("BR-0001"));
        openWork();
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        typeInto("uidField", QStringLiteral("BR-0001"));
        waitLookups(looked, 1);
        QTest::mouseClick(w<QToolButton>("detailsToggle"), Qt::LeftButton);
        auto *sex = w<QComboBox>("sexChoice");
        QVERIFY(sex->isVisible());
        QCOMPARE(sex->currentText(), QStringLiteral("Fêmea"));
        QCOMPARE(w<QComboBox>("breedChoice")->currentData().toString(), QStringLiteral("angus"));
        QCOMPARE(field("nameField")->text(), QStringLiteral("Estrela"));
        // Choosing "Macho" clears the pregnancy status.
        sex->setCurrentIndex(sex->findData(QStringLiteral("M")));
        Q_EMIT sex->activated(sex->currentIndex());
        QCOMPARE(m_page->state().sex(), QStringLiteral("M"));
        QCOMPARE(m_page->state().pregnancyStatus(), QString());
        // A code outside the list shows the stand-in and stays on the page.
        m_page->state().clearAnimal();
        QCOMPARE(w<QComboBox>("categoryChoice")->currentData().toString(), QStringLiteral("bezerro"));
    }

    // The sire and dam are chosen among the farm's active animals, by uid,
    // read after the page opened; a choice shows the animal chosen.
    void parentsAreTheFarmsActiveAnimals()
    {
        storeCattle(QStringLiteral("c2"), QStringLiteral("BR-0002"), QStringLiteral("9822"), 300);
        storeCattle(QStringLiteral("c1"), QStringLiteral("BR-0001"), QStringLiteral("9821"), 300);
        m_db->upsertCattle(db::CattleCompanion{.id = QStringLiteral("c3"), .farmId = kFarm,
                                               .uid = QStringLiteral("BR-0000"), .name = QStringLiteral("Vendida"),
                                               .status = QStringLiteral("sold")});
        openWork();
        QTRY_COMPARE(m_page->state().farmCattle().size(), 2);
        QTest::mouseClick(w<QToolButton>("detailsToggle"), Qt::LeftButton);
        auto *sire = w<QComboBox>("sireChoice");
        auto *dam = w<QComboBox>("damChoice");
        QStringList offered;
        for (int i = 0; i < sire->count(); ++i)
            offered << sire->itemText(i);
        QCOMPARE(offered, (QStringList{QStringLiteral("—"), QStringLiteral("BR-0001"), QStringLiteral("BR-0002")}));
        QCOMPARE(dam->count(), 3);
        sire->setCurrentIndex(2);
        Q_EMIT sire->activated(2);
        QCOMPARE(m_page->state().sireId(), std::optional<QString>(QStringLiteral("c2")));
        QCOMPARE(dam->currentIndex(), 0);
        m_page->state().choose(brete::ChuteChoice::Dam, QStringLiteral("c1"));
        QCOMPARE(dam->currentText(), QStringLiteral("BR-0001"));
        m_page->state().choose(brete::ChuteChoice::Dam, QStringLiteral("unknown"));
        QCOMPARE(dam->currentIndex(), 0);
    }

    // ---- start page --------------------------------------------------------------------

    void startPageListsSessions()
    {
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/"),
                        json(200, quoted("[{'id':'s1','name':'Pesagem de junho','status':'active','record_count':3,"
                                    "'farm':{'id':'F1','name':'Boa Vista'},'started_at':'2024-06-30T10:00:00Z'},"
                                    "{'id':'s2','name':'Vacinação','status':'completed','record_count':40,"
                                    "'farm':'F1','started_at':'2024-05-01T09:30:00Z'},"
                                    "{'id':'s3','name':'','status':'active','farm':'F9'}]")));
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"), QStringLiteral("s1|Pesagem de junho|F1"));
        openHome();
        QVERIFY(!m_home->isLoading());
        QVERIFY(!m_home->listingError().has_value());
        QCOMPARE(m_home->sessions().size(), 3);
        QVERIFY(w<QWidget>("lastSessionCard")->isVisible());
        QCOMPARE(w<QLabel>("lastSessionName")->text(), QStringLiteral("Pesagem de junho"));
        auto *active = w<QListView>("activeSessions");
        QCOMPARE(active->model()->rowCount(), 2);
        QCOMPARE(active->model()->index(0, 0).data(Qt::UserRole + 1).toString(),
                 QStringLiteral("Boa Vista · 3 registro(s) · ") + kNow.addSecs(-5 * 3600).toLocalTime().toString("dd/MM/yyyy HH:mm"));
        QCOMPARE(active->model()->index(1, 0).data().toString(), QStringLiteral("Sessão"));
        QCOMPARE(active->model()->index(1, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("F9 · 0 registro(s)"));
        auto *recent = w<QTableView>("recentSessions");
        QCOMPARE(recent->model()->rowCount(), 3);
        QCOMPARE(recent->model()->index(0, 0).data().toString(), QStringLiteral("Pesagem de junho"));
        QCOMPARE(recent->model()->index(1, 5).data().toString(), QStringLiteral("Ver"));
        // Statuses by their names, not their codes.
        QCOMPARE(recent->model()->index(0, 2).data().toString(), QStringLiteral("Ativa"));
        QCOMPARE(recent->model()->index(1, 2).data().toString(), QStringLiteral("Concluída"));
        QCOMPARE(recent->model()->index(2, 0).data().toString(), QStringLiteral("—"));
        QCOMPARE(recent->model()->index(2, 4).data().toString(), QStringLiteral("—"));
        QCOMPARE(w<QComboBox>("farmChoice")->currentText(), QStringLiteral("Boa Vista"));
        QCOMPARE(m_home->sessionName(), QStringLiteral("Brete 30/6"));

        // "Continuar" opens the session for work; back returns and reloads.
        QSignalSpy opened(m_home.data(), &BreteHomePage::workPageOpened);
        QSignalSpy loaded(m_home.data(), &BreteHomePage::loadFinished);
        QTest::mouseClick(active->viewport(), Qt::LeftButton, {}, active->visualRect(active->model()->index(0, 0)).center());
        QTRY_COMPARE(opened.size(), 1);
        auto *page = qobject_cast<BreteWorkPage *>(m_stack->top());
        QVERIFY(page);
        QCOMPARE(page->state().sessionId(), QStringLiteral("s1"));
        QCOMPARE(page->state().farmId(), QStringLiteral("F1"));
        QVERIFY(!page->state().isReadOnly());
        QTest::mouseClick(test::child<QPushButton>(page, "backToSessions"), Qt::LeftButton);
        QTRY_COMPARE(m_stack->depth(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 5000);
        QCOMPARE(m_fx->server.count("GET", QStringLiteral("/chute-sessions/")), 2);

        // A closed session opens from the recent table for reading only.
        QTest::mouseClick(recent->viewport(), Qt::LeftButton, {}, recent->visualRect(recent->model()->index(1, 5)).center());
        QTRY_COMPARE(opened.size(), 2);
        page = qobject_cast<BreteWorkPage *>(m_stack->top());
        QCOMPARE(page->state().sessionId(), QStringLiteral("s2"));
        QVERIFY(page->state().isReadOnly());
        QCOMPARE(m_fx->settings->value(QStringLiteral("bovira_brete_last_session")).toString(),
                 QStringLiteral("s2|Vacinação|F1"));
    }

    void startPageFallsBackToLocalSessions_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("error");
        QTest::newRow("server empty") << true << "";
        QTest::newRow("server unreachable")
            << false << "Sem conexão com o servidor. · usando cache local se disponível.";
    }

    void startPageFallsBackToLocalSessions()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, error);
        storeSession(QStringLiteral("s7"), QStringLiteral("completed"), kNow.addDays(-3));
        if (reachable)
            m_fx->server.on("GET", QStringLiteral("/chute-sessions/"), json(200, "[]"));
        else
            m_fx->server.close();
        openHome();
        QCOMPARE(m_home->sessions().size(), 2);
        QCOMPARE(m_home->listingError().value_or(QString()).isEmpty(), error.isEmpty());
        auto *line = w<QLabel>("listingError");
        QCOMPARE(line->isVisible(), !error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(line->text(), error);
        auto *recent = w<QTableView>("recentSessions");
        QCOMPARE(recent->model()->index(0, 0).data().toString(), QStringLiteral("Pesagem de junho"));
        QCOMPARE(recent->model()->index(1, 0).data().toString(), QStringLiteral("Sessão s7"));
        QCOMPARE(recent->model()->index(0, 1).data().toString(), QStringLiteral("Boa Vista"));
    }

    // The start page's actions stay where they were from one visit to the
    // next whether the listing failed; without a last session to continue
    // they move up by the room of its band.
    void startPageKeepsItsActionsInPlace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("online, nothing to continue") << QSize(1280, 900) << true << false;
        QTest::newRow("offline, the last session") << QSize(1280, 900) << false << true;
        QTest::newRow("offline, nothing to continue") << QSize(1280, 900) << false << false;
        QTest::newRow("narrow, offline, nothing to continue") << QSize(720, 1100) << false << false;
    }

    void startPageKeepsItsActionsInPlace()
    {
        QFETCH(QSize, size);
        QFETCH(bool, reachable);
        QFETCH(bool, remembered);
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/"),
                        json(200, quoted("[{'id':'s1','name':'Pesagem de junho','status':'active','record_count':3,"
                                         "'farm':'F1','started_at':'2024-06-30T10:00:00Z'}]")));
        const QString last = QStringLiteral("s1|Pesagem de junho|F1");
        const auto places = [this] {
            settle();
            QList<QRect> rects;
            for (const char *name : {"startSessionButton", "sessionNameField", "farmChoice"}) {
                auto *widget = w<QWidget>(name);
                rects << QRect(widget->mapTo(m_home, QPoint(0, 0)), widget->size());
            }
            auto *active = w<QListView>("activeSessions");
            rects << active->visualRect(active->model()->index(0, 0)).translated(active->viewport()->mapTo(m_home, QPoint(0, 0)));
            auto *lastCard = w<QWidget>("lastSessionCard");
            rects << QRect(lastCard->mapTo(m_home, QPoint(0, 0)), lastCard->size());
            return rects;
        };
        // The first visit: online, with the last session to continue.
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"), last);
        openHome(size);
        QVERIFY(w<QWidget>("lastSessionCard")->isVisible());
        QVERIFY(!w<QWidget>("listingError")->isVisible());
        const QList<QRect> before = places();
        const int band = w<QWidget>("newSessionCard")->mapTo(m_home, QPoint(0, 0)).y() - before.last().y();
        // The next visit.
        if (!reachable)
            goOffline();
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"),
                                 remembered ? last : QString());
        openHome(size);
        QCOMPARE(w<QWidget>("lastSessionCard")->isVisible(), remembered);
        QCOMPARE(w<QWidget>("listingError")->isVisible(), !reachable);
        QCOMPARE(w<QListView>("activeSessions")->model()->rowCount(), 1);
        QList<QRect> expected = before;
        if (!remembered) {
            for (QRect &place : expected)
                place.translate(0, -band);
        }
        QCOMPARE(places().mid(0, 4), expected.mid(0, 4));
        if (remembered)
            QCOMPARE(places().last(), before.last());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_start_%1_%2_%3")
                                            .arg(size.width())
                                            .arg(reachable ? QStringLiteral("online") : QStringLiteral("offline"))
                                            .arg(remembered ? QStringLiteral("last") : QStringLiteral("none"))));
    }

    // The band "Continuar última sessão" shows only while the last session
    // opened can be continued; otherwise it takes no room and what follows
    // starts where it would have stood.
    void startPageGivesTheLastSessionsBandNoRoomWithoutOne_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("last"); // remembered on the second visit
        QTest::newRow("wide, nothing remembered") << QSize(1280, 800) << false << QString();
        QTest::newRow("wide, dark, the last session ended")
            << QSize(1280, 800) << true << QStringLiteral("s9|Vacinação|F1");
        QTest::newRow("narrow, the last session ended") << QSize(590, 800) << false << QStringLiteral("s9|Vacinação|F1");
        QTest::newRow("narrow, dark, nothing remembered") << QSize(590, 800) << true << QString();
    }

    void startPageGivesTheLastSessionsBandNoRoomWithoutOne()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(QString, last);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/"),
                        json(200, quoted("[{'id':'s1','name':'Pesagem de junho','status':'active','record_count':3,"
                                         "'farm':'F1','started_at':'2024-06-30T10:00:00Z'},"
                                         "{'id':'s9','name':'Vacinação','status':'completed','record_count':40,"
                                         "'farm':'F1','started_at':'2024-05-01T09:30:00Z'}]")));
        const auto top = [this](const char *name) {
            settle();
            return w<QWidget>(name)->mapTo(m_home, QPoint(0, 0)).y();
        };
        const QString tag = QStringLiteral("%1%2").arg(size.width()).arg(dark ? QStringLiteral("_dark") : QString());

        // With a session to continue, the band shows above the cards.
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"), QStringLiteral("s1|Pesagem de junho|F1"));
        openHome(size);
        auto *band = w<QWidget>("lastSessionCard");
        QVERIFY(band->isVisible());
        QVERIFY(band->height() > 0);
        const int bandTop = top("lastSessionCard");
        QVERIFY(top("newSessionCard") >= bandTop + band->height());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_start_band_%1").arg(tag)));

        // Without one, nothing is kept for it.
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"), last);
        openHome(size);
        band = w<QWidget>("lastSessionCard");
        QVERIFY(!band->isVisible());
        QCOMPARE(top("newSessionCard"), bandTop);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_start_no_band_%1").arg(tag)));
    }

    void startingASession_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withFarm");
        QTest::addColumn<QString>("message");
        QTest::newRow("started") << "  Pesagem março  " << true << "";
        QTest::newRow("no name") << "   " << true << "Informe o nome da sessão.";
        QTest::newRow("no farm") << "Pesagem" << false << "Selecione a fazenda.";
    }

    void startingASession()
    {
        QFETCH(QString, name);
        QFETCH(bool, withFarm);
        QFETCH(QString, message);
        if (!withFarm)
            m_db->deleteFarmCascade(kFarm);
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/"), json(200, "[]"));
        m_fx->server.on("POST", QStringLiteral("/chute-sessions/"),
                        json(201, quoted("{'id':'s9','name':'Pesagem março','farm':'F1','status':'active'}")));
        openHome();
        QSignalSpy opened(m_home.data(), &BreteHomePage::workPageOpened);
        auto *nameField = w<QLineEdit>("sessionNameField");
        nameField->setText(name);
        QTest::mouseClick(w<QPushButton>("startSessionButton"), Qt::LeftButton);
        if (!message.isEmpty()) {
            QTRY_VERIFY(m_messages.contains(message));
            QCOMPARE(m_fx->server.count("POST", QStringLiteral("/chute-sessions/")), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 5000);
        QVERIFY(m_home->isStarting());
        const Json body = lastBody("POST", QStringLiteral("/chute-sessions/"));
        QCOMPARE(QString::fromStdString(body.value("name", std::string())), QStringLiteral("Pesagem março"));
        QCOMPARE(QString::fromStdString(body.value("farm", std::string())), kFarm);
        auto *page = qobject_cast<BreteWorkPage *>(m_stack->top());
        QCOMPARE(page->state().sessionId(), QStringLiteral("s9"));
        QCOMPARE(page->state().name(), QStringLiteral("Pesagem março"));
        QCOMPARE(m_fx->settings->value(QStringLiteral("bovira_brete_last_session")).toString(),
                 QStringLiteral("s9|Pesagem março|F1"));
        // Starting stays set until the work page closes.
        QSignalSpy started(m_home.data(), &BreteHomePage::startFinished);
        Q_EMIT page->closeRequested();
        QTRY_VERIFY(!started.isEmpty());
        QVERIFY(!m_home->isStarting());
    }

    // ---- the rules the pages stand on --------------------------------------------------

    void lastSessionIsRead_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("after"); // id|name|farm, "-" for none
        QTest::newRow("three pieces") << "-|-|-" << "s1|Lote|F1" << "s1|Lote|F1";
        QTest::newRow("two pieces: no farm") << "-|-|-" << "s1|Lote" << "s1|Lote|-";
        QTest::newRow("one piece leaves them") << "s0|Velha|F0" << "s1" << "s0|Velha|F0";
        QTest::newRow("empty clears them") << "s0|Velha|F0" << "" << "-|-|-";
    }

    void lastSessionIsRead()
    {
        QFETCH(QString, before);
        QFETCH(QString, stored);
        QFETCH(QString, after);
        const auto piece = [](const QString &text) {
            return text == QStringLiteral("-") ? std::nullopt : std::optional<QString>(text);
        };
        const QStringList b = before.split(QLatin1Char('|'));
        brete::LastChuteSession last{piece(b.at(0)), piece(b.at(1)), piece(b.at(2))};
        m_fx->settings->setValue(QString(brete::LastChuteSession::Key), stored);
        last.read(*m_fx->settings);
        const QStringList a = after.split(QLatin1Char('|'));
        QCOMPARE(last.id, piece(a.at(0)));
        QCOMPARE(last.name, piece(a.at(1)));
        QCOMPARE(last.farmId, piece(a.at(2)));
    }

    void recentSessionsAreTheLatestTwenty()
    {
        QList<Json> sessions;
        for (int i = 0; i < 25; ++i) {
            Json session = Json::object();
            session["id"] = QStringLiteral("s%1").arg(i).toStdString();
            if (i != 3)
                session["started_at"] = QStringLiteral("2024-06-%1T08:00:00Z").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString();
            sessions << session;
        }
        const QList<Json> recent = brete::recentSessions(sessions);
        QCOMPARE(recent.size(), 20);
        QCOMPARE(brete::summaryText(recent.first(), "id"), QStringLiteral("s24"));
        QCOMPARE(brete::summaryText(recent.last(), "id"), QStringLiteral("s5"));
    }

    void recordLabels_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("labels"); // uid, name, tag, rfid, branding, weight, sex, pregnancy, vaccines
        QTest::newRow("a local record")
            << quoted("{'id':'r1','cattle':'c1','cattle_id':'c1','weight_kg':342.5,'pregnancy_status':'empty'}")
            << QStringList{"—", "—", "—", "—", "—", "342,50", "—", "Vazia", "—"};
        QTest::newRow("a server record")
            << quoted("{'uid':'','cattle':{'uid':'BR-1','name':'Mimosa','visual_tag_left':'K1','electronic_tag':'98',"
                 "'branding':'AB','current_weight_kg':'400','sex':'Fêmea'},"
                 "'vaccines':[{'name':'Aftosa','dosage':'5 ml'},{'name':'Raiva'},'Vermífugo']}")
            << QStringList{"", "Mimosa", "K1", "98", "AB", "400,00", "Fêmea", "—",
                           "Aftosa · 5 ml, Raiva, Vermífugo"};
        // An empty tag is no tag: the next place that holds one gives it.
        QTest::newRow("empty tag gives way to the animal's")
            << quoted("{'visual_tag':'','weight':'pesado','cattle':{'visual_tag_right':'R1'}}")
            << QStringList{"—", "—", "R1", "—", "—", "pesado", "—", "—", "—"};
        QTest::newRow("the left ear's tag when the right one is empty")
            << quoted("{'visual_tag_right':'','cattle':{'visual_tag_right':'','visual_tag_left':'K1001'}}")
            << QStringList{"—", "—", "K1001", "—", "—", "—", "—", "—", "—"};
    }

    void recordLabels()
    {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, labels);
        const DomainLabels domain(appLocalizationsFor(QStringLiteral("pt-BR")));
        const Json parsed = Json::parse(record.toStdString());
        const QStringList keys = {"uid", "name", "tag", "rfid", "branding", "weight", "sex", "pregnancy", "vaccines"};
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(ChuteRecordsModel::sessionLabel(parsed, keys.at(i), domain), labels.at(i));
    }

    // The table names each animal by its uid; one the server has not named
    // yet (a new animal whose record was answered by id alone) by its tag,
    // dimmed, until the uid comes.
    void recordsTableNamesTheAnimal_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("named");
        QTest::newRow("named") << quoted("{'id':'r1','uid':'BR-7','electronic_tag':'982000000499999'}") << "BR-7"
                               << true;
        QTest::newRow("by id alone, its electronic tag")
            << quoted("{'id':'r1','cattle':'new-1','electronic_tag':'982000000499999'}") << "982000000499999"
            << false;
        QTest::newRow("by id alone, its visual tag first")
            << quoted("{'id':'r1','cattle':'new-1','visual_tag':'K2222','electronic_tag':'98200'}") << "K2222"
            << false;
        QTest::newRow("named once its animal is known")
            << quoted("{'id':'r1','cattle':{'id':'new-1','uid':'BR-10000032'},'electronic_tag':'98200'}")
            << "BR-10000032" << true;
        QTest::newRow("nothing to name it by") << quoted("{'id':'r1','cattle':'new-1'}") << "—" << false;
    }

    void recordsTableNamesTheAnimal()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, shown);
        QFETCH(bool, named);
        ChuteRecordsModel model;
        model.setRecords({Json::parse(record.toStdString())});
        const QModelIndex uid = model.index(0, ChuteRecordsModel::UidColumn);
        QCOMPARE(uid.data().toString(), shown);
        const QColor primary = BoviraTheme::kPrimary;
        QCOMPARE(uid.data(Qt::ForegroundRole).value<QColor>() == primary, named);
    }

    void weightChartLayout_data()
    {
        QTest::addColumn<QList<double>>("kg");
        QTest::addColumn<QStringList>("grid");
        QTest::addColumn<double>("firstX");
        QTest::addColumn<bool>("filled");
        QTest::newRow("one weight, widened, a dot alone")
            << QList<double>{350} << QStringList{"355", "353", "350", "348", "345"} << 28 + (200 - 36) / 2.0 << false;
        QTest::newRow("under 1 kg apart, widened") << QList<double>{300, 300.6}
                                                   << QStringList{"306", "303", "300", "298", "295"} << 28.0 << true;
        QTest::newRow("300 and 304") << QList<double>{300, 304} << QStringList{"304", "303", "302", "301", "300"}
                                     << 28.0 << true;
    }

    void weightChartLayout()
    {
        QFETCH(QList<double>, kg);
        QFETCH(QStringList, grid);
        QFETCH(double, firstX);
        QFETCH(bool, filled);
        const WeightChartLayout layout = layoutWeightChart(kg, {QStringLiteral("01/06")}, QSizeF(200, 128));
        QVERIFY(layout.drawn);
        QStringList labels;
        for (const WeightChartLayout::GridLine &line : layout.grid)
            labels << line.label;
        QCOMPARE(labels, grid);
        QCOMPARE(layout.grid.first().y, 8.0);
        QCOMPARE(layout.grid.last().y, 108.0);
        QCOMPARE(layout.points.first().x(), firstX);
        QCOMPARE(layout.labels.size(), 1);
        QCOMPARE(layout.labels.first().anchor.y(), 112.0);
        QCOMPARE(layout.points.size(), kg.size());
        if (filled) {
            // Under the line: the points, then down under the last one and
            // back along the bottom edge to the left of the plot.
            QCOMPARE(layout.area.size(), kg.size() + 2);
            QCOMPARE(layout.area.mid(0, kg.size()), layout.points);
            QCOMPARE(layout.area.at(kg.size()), QPointF(layout.points.last().x(), 108.0));
            QCOMPARE(layout.area.last(), QPointF(28.0, 108.0));
        } else {
            QVERIFY(layout.area.isEmpty());
        }
        QVERIFY(!layoutWeightChart({}, {}, QSizeF(200, 128)).drawn);
    }

    // ---- pictures ---------------------------------------------------------------------

    void grabs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("onePoint");
        QTest::newRow("start page") << "chute_start" << QSize(1280, 900) << false << false;
        QTest::newRow("start page, narrow") << "chute_start_narrow" << QSize(720, 1100) << false << false;
        QTest::newRow("work page, wide") << "chute_work_wide" << QSize(1280, 900) << false << false;
        QTest::newRow("work page, narrow") << "chute_work_narrow" << QSize(760, 1400) << false << false;
        QTest::newRow("work page, laptop") << "chute_work_1280x800" << QSize(1280, 800) << false << false;
        QTest::newRow("work page, laptop, dark") << "chute_work_1280x800_dark" << QSize(1280, 800) << true << false;
        QTest::newRow("work page, laptop, one weighing")
            << "chute_work_1280x800_one_point" << QSize(1280, 800) << false << true;
        QTest::newRow("work page, laptop, separating") << "chute_work_1280x800_sep" << QSize(1280, 800) << false << false;
        QTest::newRow("work page, laptop, separating, dark")
            << "chute_work_1280x800_sep_dark" << QSize(1280, 800) << true << false;
        QTest::newRow("work page, compact") << "chute_work_compact" << QSize(590, 800) << false << false;
        QTest::newRow("work page, compact, dark") << "chute_work_compact_dark" << QSize(590, 800) << true << true;
        // What the operator sees after recording an animal scanned by the reader.
        QTest::newRow("work page, laptop, recorded")
            << "chute_work_1280x800_recorded" << QSize(1280, 800) << false << false;
        QTest::newRow("work page, laptop, recorded, dark")
            << "chute_work_1280x800_recorded_dark" << QSize(1280, 800) << true << false;
        QTest::newRow("work page, compact, recorded")
            << "chute_work_590x800_recorded" << QSize(590, 800) << false << false;
        QTest::newRow("work page, compact, recorded, dark")
            << "chute_work_590x800_recorded_dark" << QSize(590, 800) << true << false;
    }

    void grabs()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(bool, onePoint);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        storeAnimal(QStringLiteral("c-BR-0"), QStringLiteral("BR-0"));
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/"),
                        json(200, quoted("[{'id':'s1','name':'Pesagem de junho','status':'active','record_count':3,"
                                    "'farm':{'id':'F1','name':'Boa Vista'},'started_at':'2024-06-30T10:00:00Z'},"
                                    "{'id':'s2','name':'Vacinação de maio','status':'completed','record_count':40,"
                                    "'farm':'F1','started_at':'2024-05-01T09:30:00Z'}]")));
        m_fx->server.on("GET", kRecordsPath,
                        json(200, serverRecords({"BR-0", "BR-1", "BR-2", "BR-3", "BR-4", "BR-5"})));
        m_fx->server.on("GET", kLookupPath,
                        json(200, onePoint ? quoted("{'found':true,'cattle':{'id':'c-BR-0','uid':'BR-0'},"
                                                    "'weight_history':[]}")
                                           : quoted("{'found':true,'cattle':{'id':'c-BR-0','uid':'BR-0'},'weight_history':["
                                                    "{'weight_kg':301,'recorded_at':'2024-01-10T12:00:00Z'},"
                                                    "{'weight_kg':322,'recorded_at':'2024-03-10T12:00:00Z'},"
                                                    "{'weight_kg':338,'recorded_at':'2024-05-10T12:00:00Z'},"
                                                    "{'weight_kg':350.5,'recorded_at':'2024-06-20T12:00:00Z'}]}")));
        m_fx->settings->setValue(QStringLiteral("bovira_brete_last_session"), QStringLiteral("s1|Pesagem de junho|F1"));
        if (name.startsWith(QStringLiteral("chute_start"))) {
            openHome(size);
            QVERIFY(test::saveGrab(*m_host, name));
            return;
        }
        serveUsualCatalogue();
        openWork(false, size);
        QTRY_COMPARE(m_page->state().vaccines().size(), kUsualCatalogue);
        if (name.contains(QStringLiteral("_sep"))) {
            QTRY_VERIFY_WITH_TIMEOUT(w<QPushButton>("sepModeButton")->isEnabled(), 5000);
            w<QPushButton>("sepModeButton")->click();
        }
        QSignalSpy looked(&m_page->state(), &brete::ChuteWorkState::lookupFinished);
        if (name.endsWith(QStringLiteral("_recorded")) || name.endsWith(QStringLiteral("_recorded_dark"))) {
            m_fx->server.on("POST", kRecordsPath, json(201, quoted("{'id':'srv-r9'}")));
            activate();
            QSignalSpy recorded(m_page.data(), &BreteWorkPage::recordFinished);
            readTag(QStringLiteral("982000111"));
            waitLookups(looked, 1);
            typeKeys(QStringLiteral("455"));
            QTest::keyClick(m_host->windowHandle(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
            QTest::qWait(0);
            settle();
            QCOMPARE(w<QScrollArea>("workBody")->verticalScrollBar()->value(), 0);
            QVERIFY(test::saveGrab(*m_host, name));
            return;
        }
        typeInto("uidField", QStringLiteral("BR-0"));
        waitLookups(looked, 1);
        m_page->state().setSelectedVaccines({QStringLiteral("u1"), QStringLiteral("u4")});
        w<QToolButton>("detailsToggle")->click();
        settle();
        QVERIFY(test::saveGrab(*m_host, name));
        // The whole body, the table under the fold included.
        QVERIFY(test::saveGrab(*w<QWidget>("workContent"), name + QStringLiteral("_content")));
    }
};

QTEST_MAIN(TestBretePages)
#include "tst_brete_pages.moc"
