/*
 * Drives the chute-side widgets with Qt Test: the scale bar, the medication, pregnancy and
 * separation panels, the rules sheet and its badge, the medication dialog, and at the end the
 * whole work page that joins them. Each test function, and each data row, starts from the clock,
 * fixture and user database made in init() and builds its widgets inside one host window, which
 * cleanup() destroys before the things those widgets use. In the scripted tests a reading goes
 * from send() through the device's signal to the bar and on to the weight field, while snack bar
 * texts are collected in m_messages for comparison. Widgets are looked up by object name through
 * live() and openedChild(), since the panels rebuild their content and an old widget may still
 * exist, hidden. main() runs a second test object before this class and uses the function names on
 * the command line to decide which of the two runs.
 */
#include "config/bovira_theme.h"
#include "data/brete/brete_repository.h"
#include "data/brete/medication_catalogue.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_session.h"
#include "data/brete/separation_store.h"
#include "data/db/local_database.h"
#include "data/scale/mock_scale.h"
#include "data/scale/scale_preferences.h"
#include "data/scale/scale_service.h"
#include "data/scale/system_ble_central.h"
#include "data/scale/tru_test_s3_scale.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/loaded_libraries.h"
#include "support/run_task.h"
#include "ui/brete_medication_panel.h"
#include "ui/brete_pregnancy_panel.h"
#include "ui/brete_scale_bar.h"
#include "ui/brete_separation_panel.h"
#include "ui/brete_work_page.h"
#include "ui/brete_work_panels.h"
#include "ui/chute_records_model.h"
#include "ui/immediate_separation_sheet.h"
#include "ui/widgets/medication_edit_dialog.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_row.h"
#include "util/errors.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCoroTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;
using scale::ScaleAdvertisement;
using scale::ScaleConnectionSnapshot;
using scale::ScaleConnectionState;
using scale::ScaleWeightEvent;

// Declared by hand here. The caller owns the object returned: main() puts it in a unique_ptr and
// runs it ahead of TestBretePanels.
QObject *makeChutePageLogicTest();

namespace {

// The instant init() gives to the fixed clock. It is written in UTC so that the time zone of the
// machine cannot shift it.
const QDateTime kNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
// The same id stands literally in the entries of catalogue() and in the scripted vaccine answers,
// so it must be changed in those places together.
const QString kFarm = QStringLiteral("F1");
// The scripted server paths spell this id out as "/chute-sessions/s1/...". A new value here needs
// the same change there, or the page's requests no longer meet their answers.
const QString kSession = QStringLiteral("s1");

// One reading of a scripted scale.
struct Reading
{
    // In kilograms, not rounded; the field may show fewer decimals, as 420.46 does when it appears
    // as "420,5".
    double kg = 0;
    // False for a reading taken while the weight is still moving. Such a reading updates the bar's
    // last reading but is expected to leave the field alone.
    bool stable = false;
};

// Shares its name with the live<T>() widget lookup further down; the template argument and the
// parameters keep the two apart.
Reading live(double kg)
{
    return Reading{kg, false};
}

// The counterpart of live() for a settled weight, the kind that may fill the field.
Reading stable(double kg)
{
    return Reading{kg, true};
}

// A scale whose every answer the test writes: what a scan finds, whether a
// connect or a battery request fails, and the readings it sends.
class ScriptedScale : public scale::ScaleDevice
{
public:
    // Returned by scan() as it stands when the scan ends, so a test may set it any time before
    // that.
    QList<ScaleAdvertisement> found;
    // When set, connectDevice() ends in the Error state and throws TimeoutError with this text.
    // When empty, the connect succeeds.
    std::optional<QString> connectFailure;
    // When set, scan() ends in the Error state and throws StateError with this text, and `found`
    // is not used.
    std::optional<QString> scanFailure;
    // Goes out both in the Connected snapshot and as the answer of refreshBattery(). An empty
    // value means that the level is unknown.
    std::optional<int> battery;
    // Affects refreshBattery() only. The level in the Connected snapshot still comes from
    // `battery`, so an icon can be shown although the later request fails.
    std::optional<QString> batteryFailure;
    // Device ids in the order asked for. An id is noted before the outcome is decided, so failed
    // attempts are listed too.
    QStringList connects;
    int scans = 0;
    int disconnects = 0;
    int batteryRequests = 0;
    // The name carried by the Connected snapshot. The reconnect test expects it in the status text
    // as "S3-0042 conectada".
    QString name = QStringLiteral("S3-0042");

    // The snapshot last passed to report(), or a default one when nothing has been reported yet.
    ScaleConnectionSnapshot current() const override { return m_current; }

    // Counts the call, shows Scanning, lets the event loop turn for 5 ms and then fails or
    // answers. The requested duration is ignored, so a test never waits for a real scan time.
    QCoro::Task<QList<ScaleAdvertisement>> scan(std::chrono::milliseconds) override
    {
        ++scans;
        // Judging by the calls in this class, the fields are state, device id, device name, error
        // text and battery level, in that order. An empty pair of braces leaves a field unset.
        report(ScaleConnectionSnapshot{ScaleConnectionState::Scanning, {}, {}, {}, {}});
        // Suspending here hands control back to the caller, so a test can see the bar busy before
        // the answer comes. It resumes only while an event loop is running.
        co_await QCoro::sleepFor(5ms);
        if (scanFailure) {
            // The state is reported before the throw, so whoever catches the error already finds
            // the Error state and its text in current().
            report(ScaleConnectionSnapshot{ScaleConnectionState::Error, {}, {}, scanFailure, {}});
            throw StateError(*scanFailure);
        }
        // Returns to the default snapshot before the result is handed over, so Scanning does not
        // outlast the scan.
        report(ScaleConnectionSnapshot{});
        co_return found;
    }

    // The id is taken by value because the coroutine suspends: a reference to the caller's string
    // could dangle by the time the Connected snapshot is built.
    QCoro::Task<> connectDevice(QString deviceId) override
    {
        connects << deviceId;
        report(ScaleConnectionSnapshot{ScaleConnectionState::Connecting, deviceId, {}, {}, {}});
        // Gives the bar time to show Connecting before the outcome is known, as the pause in
        // scan() does for Scanning.
        co_await QCoro::sleepFor(5ms);
        if (connectFailure) {
            // Unlike the failed scan, this snapshot keeps the device id, so the failure can still
            // be tied to the device that was asked for.
            report(ScaleConnectionSnapshot{ScaleConnectionState::Error, deviceId, {}, connectFailure, {}});
            throw TimeoutError(*connectFailure);
        }
        // Name and battery are read after the pause, so values set by a test up to then are the
        // ones reported.
        report(ScaleConnectionSnapshot{ScaleConnectionState::Connected, deviceId, name, {}, battery});
    }

    // Finishes without suspending; the co_return is what makes the function a coroutine. The
    // counter lets a test prove that a long press did not act as a tap.
    QCoro::Task<> disconnectDevice() override
    {
        ++disconnects;
        report(ScaleConnectionSnapshot{});
        co_return;
    }

    // Answers whatever the connection state is. The request is counted before a possible throw, so
    // a failed one counts as well.
    QCoro::Task<std::optional<int>> refreshBattery() override
    {
        ++batteryRequests;
        if (batteryFailure)
            throw StateError(*batteryFailure);
        co_return battery;
    }

    // Nothing to release: the device holds no timers and no connection of its own.
    QCoro::Task<> dispose() override { co_return; }

    // Every state change of the scripted device passes through here. The snapshot is stored before
    // the signal goes out, so a slot that asks current() gets the new state and not the one
    // before.
    void report(const ScaleConnectionSnapshot &snapshot)
    {
        m_current = snapshot;
        Q_EMIT connectionStateChanged(snapshot);
    }

    // Emits a reading even when the device was never connected. Slots connected directly in the
    // same thread have finished when this returns, which is why tests can compare the field on the
    // next line.
    void send(const Reading &reading)
    {
        // The time stamp comes from the machine's clock and not from kNow.
        Q_EMIT weightReceived(ScaleWeightEvent{reading.kg, reading.stable, QDateTime::currentDateTime(),
                                               scale::ScaleSource::Mock, QStringLiteral("scripted")});
    }

private:
    // Written only by report(), which keeps it in step with the last signal sent.
    ScaleConnectionSnapshot m_current;
};

// Builds one scan result. The id is read as Latin-1 and the name as UTF-8, so accented letters
// belong in the name only.
ScaleAdvertisement advert(const char *id, const char *name, int rssi)
{
    return ScaleAdvertisement{QLatin1String(id), QString::fromUtf8(name), rssi, true};
}

// Lets JSON be written with single quotes inside C++ strings. Each apostrophe is replaced, so a
// value that contains one, such as a name with an elision, would break the JSON.
Json entry(const char *json)
{
    return Json::parse(QByteArray(json).replace('\'', '"').toStdString());
}

// Six entries that cover the grouping and dose cases: v5 has neither kind nor dose basis, v6 has a
// kind without a group of its own, v1 has a name too long for its card, and v3 has no cost. At 315
// kg, v1 gives 315 / 50 * 2 = 12.6 ml and v4 gives 315 / 100 * 1 = 3.15 ml.
QList<Json> catalogue()
{
    return {entry("{'id':'v1','farm':'F1','name':'Ivermectina 1% longa ação para bovinos de corte','kind':'antibiotic',"
                  "'dose_basis':'per_weight','dose_amount':2,'volume_unit':'ml','weight_per_dose_kg':50,"
                  "'cost_basis':'per_volume','cost_amount':0.5}"),
            entry("{'id':'v2','farm':'F1','name':'Aftosa','kind':'vaccine','dose_basis':'per_head',"
                  "'dose_amount':5,'volume_unit':'ml','cost_basis':'per_application','cost_amount':1.2}"),
            entry("{'id':'v3','farm':'F1','name':'Brucelose','kind':'vaccine','dose_basis':'per_head',"
                  "'dose_amount':2,'volume_unit':'ml'}"),
            entry("{'id':'v4','farm':'F1','name':'ADE injetável','kind':'vitamin','dose_basis':'per_weight',"
                  "'dose_amount':1,'volume_unit':'ml','weight_per_dose_kg':100}"),
            entry("{'id':'v5','farm':'F1','name':'Sem tipo','dose_amount':10,'volume_unit':'g'}"),
            entry("{'id':'v6','farm':'F1','name':'Homeopático','kind':'homeopathy','dose_amount':3,"
                  "'volume_unit':'ml'}")};
}

// Joins id and main text as "v2=5 ml", so a single list comparison checks which cards exist, their
// order and their doses.
QStringList textsOf(const QList<MedicationCard *> &cards)
{
    QStringList texts;
    for (const MedicationCard *card : cards)
        texts << card->info().id + QLatin1Char('=') + card->info().mainText;
    return texts;
}

// The child of `root` with this name that is still shown as part of it: the
// panels make their content again and hide the old one until it is deleted.
bool isLive(const QObject *root, const QWidget *widget)
{
    // Climbs the ancestors up to, but not including, `root`. The hidden flag of the widget itself
    // is not looked at, so a button hidden on purpose is still found and can be checked with
    // isVisible().
    for (const QWidget *w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        // isHidden() is true only for a widget hidden explicitly. isVisible() would also be false
        // before the host is shown and would reject everything in a window not yet open.
        if (w->isHidden())
            return false;
    }
    return true;
}

// The first match that passes isLive(), or null. Tests use the null result as proof that a widget
// has gone, for example the add button of a sheet that already has six groups.
template <typename T>
T *live(const QObject *root, const char *name)
{
    // The search covers all descendants, so dialogs opened with the panel as an ancestor are found
    // from the panel as well.
    const QList<T *> found = root->findChildren<T *>(QLatin1String(name));
    for (T *candidate : found) {
        if (isLive(root, candidate))
            return candidate;
    }
    return nullptr;
}

// Looks for the group's number, not the position in the row. Group numbers start at 1, so
// chipOf(panel, 1) is the first chip. Gives null when no chip has the number.
SepChip *chipOf(const BreteSeparationPanel *panel, int n)
{
    for (SepChip *chip : panel->chips()) {
        if (chip->group().n == n)
            return chip;
    }
    return nullptr;
}

// Waits up to five seconds for a widget that opens later, running the event loop meanwhile. The
// caller must check for null before using the result.
template <typename T>
T *openedChild(QObject *root, const char *name)
{
    T *found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            // Looked up again at each poll, since the widget may not exist at first or may be
            // replaced while waiting.
            found = live<T>(root, name);
            return found && found->isVisible();
        },
        5000);
    // `found` can be set although the widget never became visible, so the outcome of the wait
    // decides and not the pointer.
    return shown ? found : nullptr;
}

} // namespace

// QTest::addColumn() and QFETCH need these types in the meta-type system. The macro specialises a
// Qt template, so it has to stand at global scope, outside the anonymous namespace, and ahead of
// the first use.
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(QList<Reading>)
Q_DECLARE_METATYPE(QList<ScaleAdvertisement>)

class TestBretePanels : public QObject
{
    Q_OBJECT

private:
    // Created first and released last, so the fixture and the widgets live entirely under the same
    // fixed time.
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds the settings, the services and the scripted server that the tests use. Anything built
    // on them has to go before it does.
    std::unique_ptr<test::AppFixture> m_fx;
    // The local database opened for the user whose session the fixture stores, used to seed
    // animals and to check what a panel has saved.
    std::shared_ptr<db::AppDatabase> m_db;
    // Owns the snack bar, the layout and the widgets put into it. Resetting it is how a test
    // closes the page.
    std::unique_ptr<QWidget> m_host;
    // Owned by m_host and valid only as long as that is. makeHost() replaces it.
    SnackBar *m_snack = nullptr;
    // Snack bar texts in the order shown. It lives across tests, so init() empties it, and some
    // tests clear it again to look at later messages only.
    QStringList m_messages;

    // The scale rig: the preferences, a service over a scripted device.
    std::unique_ptr<ScalePreferences> m_prefs;
    // Built over *m_prefs, so cleanup() resets it before the preferences.
    std::unique_ptr<scale::ScaleService> m_service;
    // Does not own the device; the service receives it from the factory. It is null until the
    // service first asks for a device and again once the device is destroyed.
    QPointer<ScriptedScale> m_device;

    // A host with a snack bar whose messages are recorded.
    QVBoxLayout *makeHost(const QSize &size = QSize(640, 360))
    {
        // Assigning a new host destroys the one before it along with its widgets, so pointers from
        // an earlier call must not be used afterwards.
        m_host = std::make_unique<QWidget>();
        m_host->resize(size);
        m_snack = new SnackBar(m_host.get());
        // A tick this short keeps tests that wait for messages from running at the pace meant for
        // a person reading them.
        m_snack->setTick(1ms);
        // The snack bar is also the context object, so the connection ends with it and cannot
        // outlive the host.
        connect(m_snack, &SnackBar::messageShown, m_snack, [this](const QString &text) { m_messages << text; });
        auto *column = new QVBoxLayout(m_host.get());
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        return column;
    }

    // Prepares the preferences and the service without creating a device. The factory ignores the
    // mock flag and hands out a ScriptedScale either way; m_device is set when the service calls
    // it.
    void makeScripted()
    {
        m_prefs = std::make_unique<ScalePreferences>(*m_fx->settings);
        m_service = std::make_unique<scale::ScaleService>(*m_prefs, [this](bool) {
            auto device = std::make_unique<ScriptedScale>();
            // Noted before the unique_ptr is returned, as ownership then moves to the service and
            // this weak pointer is the test's only way to the device.
            m_device = device.get();
            return device;
        });
    }

    // A bar over the scripted scale with a weight field, once it has opened.
    BreteScaleBar *openBar(QLineEdit **weight, bool readOnly = false)
    {
        // The order matters: the weight field and the long-press interval are set before show(),
        // because showing the bar sets off its opening, which may reconnect and receive readings.
        QVBoxLayout *column = makeHost();
        *weight = new QLineEdit;
        (*weight)->setObjectName(QStringLiteral("weightField"));
        // Parented once it is added to the column below, so the host deletes it.
        auto *bar = new BreteScaleBar(*m_service, readOnly);
        bar->setWeightField(*weight);
        // Holding the button for 30 ms is enough for a long press, which keeps those tests short.
        bar->setLongPressInterval(30ms);
        column->addWidget(*weight);
        column->addWidget(bar);
        column->addStretch();
        m_host->show();
        // A read-only bar is not waited for, since it is expected to start nothing. For the others
        // a null result means that `started` did not come within five seconds.
        if (!readOnly) {
            // The spy is made after show() and therefore relies on `started` being sent from a
            // later turn of the event loop, not from inside show().
            QSignalSpy started(bar, &BreteScaleBar::started);
            if (!started.wait(5000))
                return nullptr;
        }
        return bar;
    }

    // Wraps the flow in a QCoro task that test::runTask() can run to its end. The bar is no longer
    // busy afterwards, whether the connect succeeded or failed.
    QCoro::Task<> connectedBar(BreteScaleBar *bar)
    {
        co_await bar->connectFlow();
    }

    // Returns a session whose load has already finished, so buttons that wait for the load are
    // enabled at once. The lambda keeps a plain pointer to the services, so the session must not
    // be used after m_fx is gone.
    std::unique_ptr<brete::SeparationSession> loadedSession()
    {
        ServiceContainer *services = m_fx->services.get();
        auto session = std::make_unique<brete::SeparationSession>(
            [services] { return services->breteRepository(); }, kSession);
        // Long enough for a test to see a save pending right after an edit, and short enough to
        // wait for the save itself.
        session->setSaveDelay(80ms);
        test::runTask(session->load());
        return session;
    }

    // Entries and weight are set before the host is shown, so the first cards on screen already
    // carry their doses.
    BreteMedicationPanel *openMedicationPanel(bool readOnly, const QList<Json> &vaccines, const QString &weight)
    {
        QVBoxLayout *column = makeHost(QSize(620, 520));
        ServiceContainer *services = m_fx->services.get();
        // The catalogue is fetched through a function instead of being passed directly; the lambda
        // captures the plain services pointer, which m_fx owns.
        auto *panel = new BreteMedicationPanel([services] { return services->medicationCatalogue(); }, kFarm,
                                               readOnly);
        panel->setVaccines(vaccines);
        panel->setWeightText(weight);
        column->addWidget(panel);
        column->addStretch();
        m_host->show();
        return panel;
    }

    // The tests compare Portuguese texts, so the language is fixed here and does not follow the
    // machine's locale.
    static DomainLabels labels() { return DomainLabels(appLocalizationsFor(QStringLiteral("pt-BR"))); }

private Q_SLOTS:
    // Runs once before all the tests. The light theme set here is shared by them, so a test that
    // changes it has to set it back.
    void initTestCase()
    {
        qRegisterMetaType<ScaleConnectionSnapshot>();
        qRegisterMetaType<ScaleWeightEvent>();
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    // Qt Test calls this before each test function and each data row, so no state of the fixture
    // passes from one row to the next.
    void init()
    {
        // The clock is in place before the fixture is made, so whatever the fixture sets up
        // already sees the fixed time.
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        // Opened for the same user name as the session stored just above. With another name the
        // tests would look into a different database than the one the services use.
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        m_messages.clear();
    }

    // Also runs after a failed test. The order is the rule here: widgets first, as they refer to
    // the service and the fixture, then the service before its preferences, the database before
    // the fixture, and the clock last.
    void cleanup()
    {
        m_host.reset();
        m_service.reset();
        m_prefs.reset();
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- scale bar ------------------------------------------------------------------------

    // Stable readings fill the weight field, each once; live ones never do.
    void readingsFillTheWeight_data()
    {
        // `fills` and `clears` count the bar's signals and `writes` counts changes of the text.
        // Keeping them apart shows a second write of the same value that the final text alone
        // would hide.
        QTest::addColumn<QList<Reading>>("readings");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("fills");
        QTest::addColumn<int>("clears");
        QTest::addColumn<int>("writes"); // changes of the field's text
        QTest::newRow("one stable reading") << QList<Reading>{stable(420.0)} << "420" << 1 << 0 << 1;
        QTest::newRow("live readings only") << QList<Reading>{live(418.2), live(421.7), live(420.0)} << "" << 0 << 0
                                            << 0;
        // One decimal, rounded, with a decimal comma: 420.46 becomes "420,5".
        QTest::newRow("decimal reading") << QList<Reading>{stable(420.46)} << "420,5" << 1 << 0 << 1;
        QTest::newRow("live around a stable one") << QList<Reading>{live(418.2), stable(420.0), live(419.6)} << "420"
                                                  << 1 << 0 << 1;
        // The second value may replace the first because the text in the field came from the scale
        // and not from the keyboard.
        QTest::newRow("a new stable reading replaces") << QList<Reading>{stable(420.0), stable(431.5)} << "431,5" << 2
                                                       << 0 << 2;
        // 12 kg is below the minimum that applies by default and counts as an empty platform. The
        // fill and its removal are two changes of the text, hence the 2 in the last column.
        QTest::newRow("empty platform takes it out") << QList<Reading>{stable(420.0), stable(12.0)} << "" << 1 << 1
                                                     << 2;
        // With nothing filled before, there is nothing to take out, so no clear is signalled
        // either.
        QTest::newRow("empty platform alone") << QList<Reading>{stable(12.0)} << "" << 0 << 0 << 0;
    }

    void readingsFillTheWeight()
    {
        QFETCH(QList<Reading>, readings);
        QFETCH(QString, field);
        QFETCH(int, fills);
        QFETCH(int, clears);
        QFETCH(int, writes);
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        // The spies are made after the bar has opened, so they count only what the scripted
        // readings cause.
        QSignalSpy filled(bar, &BreteScaleBar::weightFilled);
        QSignalSpy cleared(bar, &BreteScaleBar::weightCleared);
        QSignalSpy changed(weight, &QLineEdit::textChanged);
        for (const Reading &reading : readings)
            m_device->send(reading);
        QCOMPARE(weight->text(), field);
        QCOMPARE(filled.size(), fills);
        QCOMPARE(cleared.size(), clears);
        QCOMPARE(changed.size(), writes);
        // The last reading follows stable and live readings alike, including those that never
        // reach the field.
        QCOMPARE(bar->lastReading()->weightKg, readings.last().kg);
    }

    void typedWeightIsLeftAlone()
    {
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        m_device->send(stable(420));
        QCOMPARE(weight->text(), QStringLiteral("420"));
        // Selecting the text first makes the typed keys replace "420". Key events count as typing,
        // unlike a setText() from code, and that difference is what the bar has to notice.
        weight->selectAll();
        QTest::keyClicks(weight, QStringLiteral("300"));
        m_device->send(stable(431));
        m_device->send(stable(12)); // the platform empties: a typed weight stays
        QCOMPARE(weight->text(), QStringLiteral("300"));
        // Typing has locked the field for this animal. After the reset and an empty field, the
        // next stable reading may fill it again.
        bar->resetAnimal(); // the next animal
        weight->clear();
        m_device->send(stable(388));
        QCOMPARE(weight->text(), QStringLiteral("388"));
    }

    // A page that keeps the weight's flags itself decides, and writes the field.
    void pageKeepsTheWeightFlags()
    {
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        bool typed = true;
        bool fromScale = false;
        QStringList written;
        // With a writer passed in, the bar does not write the field itself. The lambda plays the
        // page: it sets the text and keeps both flags, with an empty text meaning that the scale's
        // value was taken out.
        bar->setWeightField(weight, [&](const QString &text) {
            written << text;
            weight->setText(text);
            typed = false;
            fromScale = !text.isEmpty();
        });
        // Asked for when a reading comes, so a change of `typed` or `fromScale` takes effect with
        // the next one. The first 420 is refused because `typed` starts as true.
        bar->setWeightFlags([&] { return std::make_pair(typed, fromScale); });
        m_device->send(stable(420));
        QCOMPARE(written, QStringList());
        typed = false; // the page cleared the animal
        m_device->send(stable(420));
        m_device->send(stable(12));
        // 420 is written and sets `fromScale`; 12 then writes an empty string because the text was
        // the scale's own.
        QCOMPARE(written, (QStringList{QStringLiteral("420"), QString()}));
        // `fromScale` is false after the clear, so this 350 does not count as the scale's value.
        // The empty platform must leave it, and the number of writes stays at 2.
        weight->setText(QStringLiteral("350")); // a lookup's fill
        m_device->send(stable(12));
        QCOMPARE(written.size(), 2);
    }

    // A reading during a save must not change the weight being sent. The second reading is 421 and
    // not 420, so the final text can only come from the reading after the save.
    void savingHoldsTheFill()
    {
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        bar->setSaving(true);
        m_device->send(stable(420));
        QCOMPARE(weight->text(), QString());
        bar->setSaving(false);
        m_device->send(stable(421));
        QCOMPARE(weight->text(), QStringLiteral("421"));
    }

    // Changes the preferences while the bar is open, which shows that they are read for each
    // reading and not just once at opening.
    void minimumFollowsThePreferences()
    {
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        // Without the minimum even 12 kg fills the field. That value is then the scale's own,
        // which lets the next step take it out.
        m_prefs->setMinAutoFillEnabled(false);
        m_device->send(stable(12));
        QCOMPARE(weight->text(), QStringLiteral("12"));
        m_prefs->setMinAutoFillEnabled(true);
        m_prefs->setMinAutoFillKg(100);
        // 80 is under the new minimum of 100, so it is treated as an empty platform and clears the
        // "12".
        m_device->send(stable(80));
        QCOMPARE(weight->text(), QString());
        // With filling switched off a stable 420 is ignored, although it is well above the
        // minimum.
        m_prefs->setAutoFillStable(false);
        m_device->send(stable(420));
        QCOMPARE(weight->text(), QString());
    }

    void openingReconnectsTheLastScale_data()
    {
        QTest::addColumn<bool>("autoConnect");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("connects");
        QTest::addColumn<QString>("status");
        // The status names the device by the name it reports itself, not by the remembered id.
        QTest::newRow("remembered scale") << true << "AA:01" << false << QStringList{QStringLiteral("AA:01")}
                                          << "S3-0042 conectada";
        // The attempt is made and listed even though it fails, and the failure text becomes the
        // status.
        QTest::newRow("scale off") << true << "AA:01" << true << QStringList{QStringLiteral("AA:01")}
                                   << "Nenhuma S3 respondeu";
        // A remembered id alone is not enough; with auto-connect off no connect is tried.
        QTest::newRow("auto-connect off") << false << "AA:01" << false << QStringList{} << "Balança desligada";
        QTest::newRow("nothing remembered") << true << "" << false << QStringList{} << "Balança desligada";
    }

    void openingReconnectsTheLastScale()
    {
        QFETCH(bool, autoConnect);
        QFETCH(QString, remembered);
        QFETCH(bool, fails);
        QFETCH(QStringList, connects);
        QFETCH(QString, status);
        makeScripted();
        m_prefs->setAutoConnect(autoConnect);
        m_prefs->setLastDeviceId(remembered);
        QLineEdit *weight = nullptr;
        QVBoxLayout *column = makeHost();
        weight = new QLineEdit;
        // The device exists before the page opens, as the service keeps it.
        ScriptedScale *device = dynamic_cast<ScriptedScale *>(test::runTask(m_service->ensureDevice()));
        QVERIFY(device);
        // Has to be set before the host is shown, because opening the bar starts the connect
        // straight away.
        if (fails)
            device->connectFailure = QStringLiteral("Nenhuma S3 respondeu");
        auto *bar = new BreteScaleBar(*m_service, false);
        bar->setWeightField(weight);
        column->addWidget(weight);
        column->addWidget(bar);
        QSignalSpy started(bar, &BreteScaleBar::started);
        m_host->show();
        QVERIFY(started.wait(5000));
        QCOMPARE(device->connects, connects);
        QCOMPARE(bar->statusText(), status);
        // Leaves time for a late message. Reconnecting at opening is silent, even in the row where
        // the scale does not answer; only the status text tells the result.
        QTest::qWait(20);
        QVERIFY(m_messages.isEmpty());
    }

    void readOnlyBarStaysIdle()
    {
        makeScripted();
        m_prefs->setLastDeviceId(QStringLiteral("AA:01"));
        // A read-only bar is not expected to ask for a device, so the test creates one itself in
        // order to have something to send readings from.
        ScriptedScale *device = dynamic_cast<ScriptedScale *>(test::runTask(m_service->ensureDevice()));
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight, true);
        QTest::qWait(30);
        device->send(stable(420));
        QCOMPARE(weight->text(), QString());
        QVERIFY(!bar->lastReading());
        // A short click first, then a press held past the long-press time. Neither the connect nor
        // the battery request may follow from them.
        QTest::mouseClick(bar, Qt::LeftButton);
        QTest::mousePress(bar, Qt::LeftButton);
        // Held until the long press has come, and then let go.
        QVERIFY(bar->isLongPressPending());
        // Waits for the interval of 30 ms to pass before the release, so that the press really
        // counts as a long one.
        QTRY_VERIFY(!bar->isLongPressPending());
        QTest::mouseRelease(bar, Qt::LeftButton);
        QTest::qWait(30);
        QCOMPARE(device->connects, QStringList());
        QCOMPARE(device->scans, 0);
        QCOMPARE(device->batteryRequests, 0);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(bar->statusText(), QStringLiteral("Balança desligada"));
    }

    // A tap: scan, choose, connect and remember, with the messages shown.
    void tapConnects_data()
    {
        QTest::addColumn<QList<ScaleAdvertisement>>("found");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<int>("choose"); // the option picked when several; -1 dismisses
        QTest::addColumn<QStringList>("connects");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("rememberedAfter");

        QTest::newRow("nothing found") << QList<ScaleAdvertisement>{} << "" << 0 << QStringList{}
                                       << "Nenhuma S3 encontrada. Ligue a balança e o Bluetooth." << "";
        // With an empty scan the remembered scale is tried directly. The message uses the name
        // from the preferences, since no advertisement was there to supply one.
        QTest::newRow("nothing found, one remembered")
            << QList<ScaleAdvertisement>{} << "R1" << 0 << QStringList{QStringLiteral("R1")}
            << "Conectado: S3 do curral. Peso estável preenche o campo." << "R1";
        // A single result is connected without asking.
        QTest::newRow("one found") << QList<ScaleAdvertisement>{advert("B2", "S3-B2", -48)} << "" << 0
                                   << QStringList{QStringLiteral("B2")}
                                   << "Conectado: S3-B2. Peso estável preenche o campo." << "B2";
        const QList<ScaleAdvertisement> two{advert("C1", "S3-C1", -40), advert("C2", "S3-C2", -71)};
        QTest::newRow("several, second chosen") << two << "" << 1 << QStringList{QStringLiteral("C2")}
                                                << "Conectado: S3-C2. Peso estável preenche o campo." << "C2";
        // Dismissing the choice connects nothing and leaves the remembered id as it was. The empty
        // message column means that only the search message is expected.
        QTest::newRow("several, dismissed") << two << "R1" << -1 << QStringList{} << "" << "R1";
    }

    void tapConnects()
    {
        QFETCH(QList<ScaleAdvertisement>, found);
        QFETCH(QString, remembered);
        QFETCH(int, choose);
        QFETCH(QStringList, connects);
        QFETCH(QString, message);
        QFETCH(QString, rememberedAfter);
        makeScripted();
        // Otherwise opening the bar would reconnect to the remembered scale, and that connect
        // would mix with those caused by the tap.
        m_prefs->setAutoConnect(false);
        if (!remembered.isEmpty()) {
            m_prefs->setLastDeviceId(remembered);
            m_prefs->setLastDeviceName(QStringLiteral("S3 do curral"));
        }
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        // Set after opening, because m_device is null until the bar has had the service create the
        // device.
        m_device->found = found;
        QSignalSpy finished(bar, &BreteScaleBar::connectFlowFinished);
        QTest::mouseClick(bar, Qt::LeftButton);
        // The flow begins inside the click and is already busy when the first wait hands control
        // back, so no waiting is needed here.
        QVERIFY(bar->isBusy());
        QCOMPARE(bar->actionText(), QString()); // the spinner turns instead
        if (found.size() > 1) {
            // The choice window appears only when the scan has ended, hence the wait. Rows with
            // one result or none skip this part.
            auto *dialog = openedChild<QDialog>(bar, "scaleChoiceDialog");
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Balança Tru-Test"));
            // The signal strength is shown beside the name, which helps to tell two scales of the
            // same kind apart.
            QCOMPARE(live<QPushButton>(dialog, "scaleOption_0")->text(), QStringLiteral("S3-C1  (-40 dBm)"));
            QCOMPARE(live<QPushButton>(dialog, "scaleOption_1")->text(), QStringLiteral("S3-C2  (-71 dBm)"));
            if (choose < 0)
                dialog->reject();
            else
                QTest::mouseClick(live<QPushButton>(dialog, QByteArray("scaleOption_" + QByteArray::number(choose)).constData()),
                                  Qt::LeftButton);
        }
        QVERIFY(finished.wait(5000));
        QVERIFY(!bar->isBusy());
        QCOMPARE(m_device->connects, connects);
        // The search message comes first in each row; the outcome follows only where there is one.
        QStringList expected{QStringLiteral("Procurando balança S3…")};
        if (!message.isEmpty())
            expected << message;
        // Polls because messages are shown one after another and the last may still be due when
        // the flow has finished.
        QTRY_COMPARE(m_messages, expected);
        QCOMPARE(m_prefs->lastDeviceId().value_or(QString()), rememberedAfter);
        if (!connects.isEmpty()) {
            // The text names what the next tap would do: disconnect when connected, connect when
            // not.
            QCOMPARE(bar->actionText(), QStringLiteral("Desligar"));
            QVERIFY(bar->isConnected());
        } else {
            QCOMPARE(bar->actionText(), QStringLiteral("Conectar S3"));
        }
    }

    void tapWhileConnectedDisconnects()
    {
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        m_device->found = {advert("B2", "S3-B2", -48)};
        test::runTask(connectedBar(bar));
        QVERIFY(bar->isConnected());
        // Drops the messages of the connect, so the comparison below sees the disconnect's message
        // alone.
        m_messages.clear();
        QSignalSpy finished(bar, &BreteScaleBar::connectFlowFinished);
        QTest::mouseClick(bar, Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_device->disconnects, 1);
        // Still the one scan of the first connect: the second tap goes straight to disconnecting.
        QCOMPARE(m_device->scans, 1);
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Balança desconectada.")});
        QCOMPARE(bar->statusText(), QStringLiteral("Balança desligada"));
    }

    void failedConnectIsShown_data()
    {
        QTest::addColumn<bool>("scanFails");
        QTest::addColumn<QString>("message");
        // A failing scan and a failing connect reach the user in the same form, the prefix
        // "Balança: " followed by the device's own text.
        QTest::newRow("scan") << true << "Balança: Ligue o Bluetooth e tente de novo";
        QTest::newRow("connect") << false << "Balança: Tempo esgotado";
    }

    void failedConnectIsShown()
    {
        QFETCH(bool, scanFails);
        QFETCH(QString, message);
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        m_device->found = {advert("B2", "S3-B2", -48)};
        if (scanFails)
            m_device->scanFailure = QStringLiteral("Ligue o Bluetooth e tente de novo");
        else
            m_device->connectFailure = QStringLiteral("Tempo esgotado");
        test::runTask(connectedBar(bar));
        QVERIFY(!bar->isBusy());
        // Index 0 holds the search message. value() gives an empty string while the second message
        // has not come, so the poll can start early.
        QTRY_COMPARE(m_messages.value(1), message);
        // The status shows the failure without the prefix: "Balança: Tempo esgotado" becomes
        // "Tempo esgotado".
        QCOMPARE(bar->statusText(), message.mid(QStringLiteral("Balança: ").size()));
        // The page goes on with typed weights.
        QTest::keyClicks(weight, QStringLiteral("350"));
        QCOMPARE(weight->text(), QStringLiteral("350"));
        // Only a successful connect is remembered. Otherwise the next opening would try a scale
        // that never answered.
        QCOMPARE(m_prefs->lastDeviceId(), std::nullopt);
    }

    void longPressAsksTheBattery_data()
    {
        QTest::addColumn<QVariant>("level");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        // The rows place 87 and 50 on the full icon, 40 on three bars and 15 on the alert icon.
        QTest::newRow("full") << QVariant(87) << "" << "Bateria da S3: 87%" << "battery_full";
        QTest::newRow("three bars") << QVariant(40) << "" << "Bateria da S3: 40%" << "battery_3_bar";
        QTest::newRow("low") << QVariant(15) << "" << "Bateria da S3: 15%" << "battery_alert";
        // An invalid QVariant leaves the device's level unset, so there is no icon and the message
        // says that the level is not available.
        QTest::newRow("unknown") << QVariant() << "" << "Bateria não disponível neste indicador." << "";
        // The connect reports 50, so the icon is there, while the later request fails and its
        // message shows the reason.
        QTest::newRow("failure") << QVariant(50) << "Sem resposta" << "Bateria: Sem resposta" << "battery_full";
    }

    void longPressAsksTheBattery()
    {
        QFETCH(QVariant, level);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        makeScripted();
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        m_device->found = {advert("B2", "S3-B2", -48)};
        if (level.isValid())
            m_device->battery = level.toInt();
        test::runTask(connectedBar(bar));
        // Checked before the long press: the icon comes from the level in the Connected snapshot
        // and needs no battery request.
        QCOMPARE(bar->batteryIcon(), icon);
        // Set after the connect, so only the request made by the long press meets the failure.
        if (!failure.isEmpty())
            m_device->batteryFailure = failure;
        m_messages.clear();
        QSignalSpy asked(bar, &BreteScaleBar::batteryFinished);
        // The button stays down until the battery request has finished; released earlier, the
        // press could end as a tap and disconnect.
        QTest::mousePress(bar, Qt::LeftButton);
        QVERIFY(asked.wait(5000));
        QTest::mouseRelease(bar, Qt::LeftButton);
        QCOMPARE(m_device->batteryRequests, 1);
        QCOMPARE(m_device->disconnects, 0); // a long press is no tap
        QTRY_COMPARE(m_messages, QStringList{message});
    }

    // The real Bluetooth driver, with the central it loads, on a machine
    // without an adapter: the bar shows what the driver says, and a typed
    // weight still works.
    void withoutAdapterTheBarShowsTheDriver()
    {
        // On a machine that has an adapter a real search would run and the expected texts would
        // not hold, so the test is skipped.
        if (scale::makeSystemBleCentral()->adapterState() != scale::BleAdapterState::Unsupported)
            QSKIP("This machine has a Bluetooth adapter.");
        // Confirms that the driver's library is really loaded, so the test does not pass on a
        // stand-alone stub.
        QVERIFY(test::libraryLoaded("bovira_bluetooth"));
        m_prefs = std::make_unique<ScalePreferences>(*m_fx->settings);
        m_service = std::make_unique<scale::ScaleService>(*m_prefs, [](bool) -> std::unique_ptr<scale::ScaleDevice> {
            // Short limits, so that a driver that finds nothing gives up within a fraction of a
            // second.
            scale::TruTestS3Timing timing;
            timing.scan = 50ms;
            timing.resolve = 50ms;
            timing.adapterWait = 200ms;
            return std::make_unique<scale::TruTestS3Scale>(nullptr, timing);
        });
        QLineEdit *weight = nullptr;
        BreteScaleBar *bar = openBar(&weight);
        QVERIFY(bar);
        test::runTask(connectedBar(bar));
        QVERIFY(!bar->isBusy());
        QCOMPARE(m_messages.value(0), QStringLiteral("Procurando balança S3…"));
        QTRY_VERIFY(m_messages.value(1).startsWith(QStringLiteral("Balança: ")));
        // Two outcomes are accepted: the fixed text for unavailable Bluetooth, or a status equal
        // to the end of the message shown.
        QVERIFY2(bar->statusText() == QStringLiteral("BLE indisponível") ||
                     m_messages.value(1).endsWith(bar->statusText()),
                 qPrintable(bar->statusText() + QStringLiteral(" / ") + m_messages.value(1)));
        QTest::keyClicks(weight, QStringLiteral("352,5"));
        QCOMPARE(weight->text(), QStringLiteral("352,5"));
    }

    // The mock scale: live readings move the bar, a stable one fills the field.
    void mockScaleFillsTheField()
    {
        // Written to the settings before the preferences are built over them, so the service asks
        // its factory for the mock device.
        m_fx->settings->setValue(ScalePreferences::UseMockKey, true);
        m_prefs = std::make_unique<ScalePreferences>(*m_fx->settings);
        m_service = std::make_unique<scale::ScaleService>(*m_prefs, [](bool mock) -> std::unique_ptr<scale::ScaleDevice> {
            if (!mock)
                return nullptr;
            // Live readings every 15 ms and stable ones every 300 ms: several live readings arrive
            // before the first stable one, and the checks below rely on that order.
            scale::MockScale::Timing timing;
            timing.livePeriod = 15ms;
            timing.stablePeriod = 300ms;
            timing.scanDelay = 10ms;
            timing.connectDelay = 10ms;
            return std::make_unique<scale::MockScale>(timing, 7u);
        });
        QVBoxLayout *column = makeHost(QSize(560, 200));
        auto *weight = new QLineEdit;
        weight->setObjectName(QStringLiteral("weightField"));
        weight->setAlignment(Qt::AlignCenter);
        // Sets the size and weight of the text for the saved picture; none of the checks depend on
        // it.
        QFont big = weight->font();
        big.setPixelSize(26);
        big.setWeight(QFont::ExtraBold);
        weight->setFont(big);
        weight->setPlaceholderText(QStringLiteral("0"));
        auto *bar = new BreteScaleBar(*m_service, false);
        bar->setWeightField(weight);
        column->addWidget(weight);
        column->addWidget(bar);
        column->addStretch();
        QSignalSpy started(bar, &BreteScaleBar::started);
        m_host->show();
        QVERIFY(started.wait(5000));
        // What the field and the bar showed at each reading and each fill,
        // as it happened: the readings come on the mock's own timers, which
        // a busy machine may let run on before the test looks.
        struct Noted
        {
            // One entry per reading, taken at the moment it was received, so later readings cannot
            // change what the checks look at.
            bool stable = false;
            bool handled = false; // the bar had taken it in
            QString field;
            QString status;
        };
        // Filled by the connections below and read only after the waits have ended.
        QList<Noted> readings;
        QList<std::pair<double, QString>> fills; // the weight, and the field then
        // Context object of those connections. It is declared after the two lists and so destroyed
        // before them, which cuts the connections first when the test returns early from a failed
        // check.
        QObject watcher;
        auto *device = test::runTask(m_service->ensureDevice());
        QVERIFY(device);
        // The tap's flow subscribes the bar to the device as it starts; what
        // is connected here after that hears of each reading after the bar.
        QSignalSpy connected(bar, &BreteScaleBar::connectFlowFinished);
        // Started but not awaited, because the watcher has to be connected between the bar's own
        // subscription and the first reading.
        bar->connectFlow();
        QVERIFY(bar->isBusy());
        connect(device, &scale::ScaleDevice::weightReceived, &watcher,
                [&readings, weight, bar](const ScaleWeightEvent &event) {
                    // The bar has already run for this event if its last reading equals it.
                    // Without that order the noted field text would be the one from before the
                    // reading.
                    readings.append({event.stable, bar->lastReading() == event, weight->text(), bar->statusText()});
                });
        connect(bar, &BreteScaleBar::weightFilled, &watcher, [&fills, weight](double kg) {
            fills.append({kg, weight->text()});
        });
        QTRY_VERIFY(!connected.isEmpty());
        QVERIFY(bar->isConnected());
        QTRY_VERIFY(!fills.isEmpty());
        // The live readings, which come first, moved the bar and left the
        // field alone; the first stable reading filled it.
        QVERIFY(!readings.isEmpty());
        // Proves the assumed order of the slots for each entry before the noted texts are relied
        // on.
        for (const Noted &reading : std::as_const(readings))
            QVERIFY(reading.handled);
        QVERIFY(!readings.first().stable);
        // The status holds the weight, the mark for a live reading and the battery level of 87%
        // reported by the mock.
        QVERIFY2(readings.first().status.contains(QStringLiteral("kg (ao vivo) · 87%")),
                 qPrintable(readings.first().status));
        // Walks to the first stable reading and checks on the way that the field was still empty
        // at each live one.
        qsizetype firstStable = 0;
        while (firstStable < readings.size() && !readings.at(firstStable).stable) {
            QCOMPARE(readings.at(firstStable).field, QString());
            ++firstStable;
        }
        QVERIFY(firstStable < readings.size());
        // The signal carries the number and the field holds its formatted text, so both go through
        // formatScaleWeight() to be compared.
        const auto [kg, filledText] = fills.first();
        QCOMPARE(filledText, scale::formatScaleWeight(kg));
        QCOMPARE(readings.at(firstStable).field, scale::formatScaleWeight(kg));
        QVERIFY(kg >= 418 && kg <= 422);
        QCOMPARE(m_prefs->lastDeviceId(), std::optional<QString>(QStringLiteral("mock-scale-1")));
        // Waits for the readings to be live again, so the saved picture shows the bar in its
        // moving state beside a filled field.
        QTRY_VERIFY(!bar->lastReading()->stable);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("scale_bar_connected")));
    }

    // ---- medication edit dialog ---------------------------------------------------------

    void dialogPreviews_data()
    {
        QTest::addColumn<QVariant>("weight");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("perKg");
        QTest::addColumn<QString>("dose");
        QTest::addColumn<QString>("cost");
        QTest::newRow("example animal") << QVariant() << "per_weight" << "2" << "50" << "Ex.: animal de 200 kg → 8 ml"
                                        << QStringLiteral("Custo estimado: R$\u00a04,00");
        // 315 / 50 * 2 = 12.6 ml, and 12.6 * 0.5 = 6,30. The dose is written with a point while
        // the money has a comma.
        QTest::newRow("this animal") << QVariant(315.0) << "per_weight" << "2" << "50"
                                     << "Este animal (315 kg) → 12.6 ml"
                                     << QStringLiteral("Custo estimado: R$\u00a06,30");
        // A dose per weight makes no sense at 0 kg, so both previews stay empty.
        QTest::newRow("no dose for 0 kg") << QVariant(0.0) << "per_weight" << "2" << "50" << "" << "";
        // A dose per head does not depend on the weight and is shown even at 0 kg, but worded as
        // an example and not as this animal: 5 * 0.5 = 2,50.
        QTest::newRow("per head at 0 kg") << QVariant(0.0) << "per_head" << "5" << "" << "Ex.: animal de 0 kg → 5 ml"
                                          << QStringLiteral("Custo estimado: R$\u00a02,50");
        // A comma is read as the decimal sign: 315 / 50 * 2.5 = 15.75 ml, and 15.75 * 0.5 = 7.875,
        // shown as 7,88.
        QTest::newRow("comma typed") << QVariant(315.0) << "per_weight" << "2,5" << "50"
                                     << "Este animal (315 kg) → 15.75 ml"
                                     << QStringLiteral("Custo estimado: R$\u00a07,88");
        // No readable amount means no dose, and a cost per volume cannot be worked out without
        // one.
        QTest::newRow("unreadable amount") << QVariant(315.0) << "per_head" << "x" << "" << "" << "";
    }

    void dialogPreviews()
    {
        QFETCH(QVariant, weight);
        QFETCH(QString, basis);
        QFETCH(QString, amount);
        QFETCH(QString, perKg);
        QFETCH(QString, dose);
        QFETCH(QString, cost);
        // Turns the data column into the optional the dialog takes; an invalid QVariant means that
        // no weight is known, which is not the same as 0 kg.
        const std::optional<double> kg = weight.isValid() ? std::optional<double>(weight.toDouble()) : std::nullopt;
        MedicationEditDialog dialog(std::nullopt, {}, kg, false);
        dialog.show();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medName"), QStringLiteral("Ivermectina"));
        live<SegmentedChoice>(&dialog, "medDoseBasis")->segment(basis)->click();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medDose"), amount);
        // For a dose per head this column is empty, so nothing is typed into the row that is
        // hidden at that moment.
        QTest::keyClicks(live<QLineEdit>(&dialog, "medPerKg"), perKg);
        live<SegmentedChoice>(&dialog, "medCostBasis")->segment(QStringLiteral("per_volume"))->click();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medCost"), QStringLiteral("0,5"));
        QCOMPARE(dialog.dosePreview(), dose);
        QCOMPARE(dialog.costPreview(), cost);
        // The row with the reference kilograms is shown only for a dose per weight.
        QCOMPARE(live<QWidget>(&dialog, "medPerKgRow")->isVisible(), basis == QLatin1String("per_weight"));
    }

    // A new entry starts with a cost per application, which is the cost itself: 3 gives 3,00
    // without any dose.
    void costPerApplicationNeedsNoDose()
    {
        MedicationEditDialog dialog(std::nullopt, {}, std::nullopt, false);
        dialog.show();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medCost"), QStringLiteral("3"));
        QCOMPARE(dialog.dosePreview(), QString());
        QCOMPARE(dialog.costPreview(), QStringLiteral("Custo estimado: R$\u00a03,00"));
    }

    // Stored numbers show with up to four decimals and come back unchanged
    // from a save that did not touch them; what is typed is read.
    void storedNumbersSurviveASave_data()
    {
        QTest::addColumn<double>("dose");
        QTest::addColumn<double>("perKg");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("typedDose"); // empty: the field is left alone
        QTest::addColumn<double>("savedDose");
        QTest::newRow("0.125 stays") << 0.125 << 50.0 << 0.125 << QStringList{"0.125", "50", "0.125"} << "" << 0.125;
        // 0.12345 is shown rounded as "0.1235" and 33.33333 as "33.3333", yet the save has to
        // return the full stored values.
        QTest::newRow("five decimals kept") << 0.12345 << 33.33333 << 1.005
                                            << QStringList{"0.1235", "33.3333", "1.005"} << "" << 0.12345;
        // A changed text replaces the stored value and may use a comma.
        QTest::newRow("retyped is read") << 0.125 << 50.0 << 0.125 << QStringList{"0.125", "50", "0.125"} << "0,13"
                                         << 0.13;
        // Typing the very text that was shown counts as no change, so the stored 0.12345 comes
        // back and not 0.1235.
        QTest::newRow("typed back the same") << 0.12345 << 50.0 << 0.125 << QStringList{"0.1235", "50", "0.125"}
                                             << "0.1235" << 0.12345;
    }

    void storedNumbersSurviveASave()
    {
        QFETCH(double, dose);
        QFETCH(double, perKg);
        QFETCH(double, cost);
        QFETCH(QStringList, shown);
        QFETCH(QString, typedDose);
        QFETCH(double, savedDose);
        brete::MedicationDraft stored;
        stored.id = QStringLiteral("v1");
        stored.name = QStringLiteral("Ivermectina");
        stored.doseBasis = QStringLiteral("per_weight");
        stored.doseAmount = dose;
        stored.weightPerDoseKg = perKg;
        stored.costBasis = QStringLiteral("per_volume");
        stored.costAmount = cost;
        MedicationEditDialog dialog(stored, {}, 315.0, true);
        dialog.show();
        auto *doseField = live<QLineEdit>(&dialog, "medDose");
        QCOMPARE((QStringList{doseField->text(), live<QLineEdit>(&dialog, "medPerKg")->text(),
                              live<QLineEdit>(&dialog, "medCost")->text()}),
                 shown);
        // An empty column leaves the field untouched, which is the case where rounding for display
        // must not leak into the save.
        if (!typedDose.isEmpty()) {
            doseField->selectAll();
            QTest::keyClicks(doseField, typedDose);
        }
        QTest::mouseClick(live<QPushButton>(&dialog, "medSave"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const brete::MedicationDraft saved = *dialog.outcome()->draft;
        // QCOMPARE allows doubles a very small relative difference, far less than the gap between
        // 0.12345 and 0.1235, so a rounded value would be caught.
        QCOMPARE(saved.doseAmount, savedDose);
        QCOMPARE(saved.weightPerDoseKg, std::optional<double>(perKg));
        QCOMPARE(saved.costAmount, std::optional<double>(cost));
        QCOMPARE(saved.id, stored.id);
    }

    void saveRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("perKg");
        QTest::addColumn<QString>("message"); // empty: saved
        QTest::newRow("blank name") << "   " << "2" << "" << "Informe o nome do medicamento.";
        QTest::newRow("no kilograms") << "Ivomec" << "2" << "" << "Informe os kg de referência (ex.: 50).";
        // A reference of 0 kg is refused like a missing one, since the dose is worked out by
        // dividing by it.
        QTest::newRow("zero kilograms") << "Ivomec" << "2" << "0" << "Informe os kg de referência (ex.: 50).";
        // The reference kilograms are asked for only with an amount above zero, so an entry
        // without an amount can be saved without them.
        QTest::newRow("no amount") << "Ivomec" << "" << "" << "";
        // -2 is not above zero, so no kilograms are asked for, and the amount is saved as typed.
        QTest::newRow("negative amount") << "Ivomec" << "-2" << "" << "";
    }

    void saveRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, amount);
        QFETCH(QString, perKg);
        QFETCH(QString, message);
        MedicationEditDialog dialog(std::nullopt, {}, std::nullopt, false);
        dialog.show();
        // The dialog has a snack bar of its own, so its messages do not reach m_messages and need
        // a separate spy.
        auto *snack = dialog.findChild<SnackBar *>();
        snack->setTick(1ms);
        QSignalSpy shown(snack, &SnackBar::messageShown);
        QTest::keyClicks(live<QLineEdit>(&dialog, "medName"), name);
        live<SegmentedChoice>(&dialog, "medDoseBasis")->segment(QStringLiteral("per_weight"))->click();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medDose"), amount);
        QTest::keyClicks(live<QLineEdit>(&dialog, "medPerKg"), perKg);
        QTest::mouseClick(live<QPushButton>(&dialog, "medSave"), Qt::LeftButton);
        if (message.isEmpty()) {
            QVERIFY(!dialog.isVisible());
            // A closed dialog always carries an outcome here; the draft is read from it after the
            // window has gone.
            const brete::MedicationDraft saved = *dialog.outcome()->draft;
            QCOMPARE(saved.doseAmount, amount.isEmpty() ? 0.0 : amount.toDouble());
            QCOMPARE(saved.name, name);
            // A new entry leaves the dialog without an id. Whoever stores it has to give it one.
            QVERIFY(!saved.id);
        } else {
            // A refusal keeps the dialog open with one message and sets no outcome, so the typed
            // values are not lost.
            QVERIFY(dialog.isVisible());
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first().first().toString(), message);
            QVERIFY(!dialog.outcome());
        }
    }

    void basisSwitchKeepsTheTypedKilograms()
    {
        MedicationEditDialog dialog(std::nullopt, {}, std::nullopt, false);
        dialog.show();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medName"), QStringLiteral("X"));
        auto *basis = live<SegmentedChoice>(&dialog, "medDoseBasis");
        basis->segment(QStringLiteral("per_weight"))->click();
        QTest::keyClicks(live<QLineEdit>(&dialog, "medDose"), QStringLiteral("2"));
        QTest::keyClicks(live<QLineEdit>(&dialog, "medPerKg"), QStringLiteral("50"));
        basis->segment(QStringLiteral("per_head"))->click();
        QVERIFY(!live<QWidget>(&dialog, "medPerKgRow")->isVisible());
        // build() leaves the kilograms out while the dose is per head, although the hidden field
        // still holds "50".
        QCOMPARE(dialog.build()->weightPerDoseKg, std::nullopt);
        basis->segment(QStringLiteral("per_weight"))->click();
        QCOMPARE(live<QLineEdit>(&dialog, "medPerKg")->text(), QStringLiteral("50"));
        // Back on the first basis the kept text counts again, without being typed a second time.
        QCOMPARE(dialog.build()->weightPerDoseKg, std::optional<double>(50));
    }

    void customUnit()
    {
        MedicationEditDialog dialog(std::nullopt, {QStringLiteral("cc"), QStringLiteral("dose")}, std::nullopt, false);
        dialog.show();
        // "cc" was passed in and is listed once, among the units offered anyway; "dose" is new to
        // the list and goes to the end.
        const QStringList offered{"ml", "cc", "L", "UI", "dose"};
        QCOMPARE(dialog.units(), offered);
        auto *unit = live<QComboBox>(&dialog, "medUnit");
        QCOMPARE(unit->currentText(), QStringLiteral("ml"));
        // The spaces around the unit are typed on purpose: the list must receive "mg" without
        // them.
        QTest::keyClicks(live<QLineEdit>(&dialog, "medCustomUnit"), QStringLiteral("  mg "));
        QTest::mouseClick(live<QPushButton>(&dialog, "medUseUnit"), Qt::LeftButton);
        QCOMPARE(dialog.units(), offered + QStringList{QStringLiteral("mg")});
        QCOMPARE(unit->currentText(), QStringLiteral("mg"));
        QCOMPARE(live<QLineEdit>(&dialog, "medCustomUnit")->text(), QString());
        unit->setCurrentIndex(0);
        // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the
        // user, so the test sends it by hand.
        Q_EMIT unit->activated(0);
        QTest::keyClicks(live<QLineEdit>(&dialog, "medCustomUnit"), QStringLiteral("mg"));
        QTest::mouseClick(live<QPushButton>(&dialog, "medUseUnit"), Qt::LeftButton);
        // Typing a unit that is already listed selects it and adds no second entry.
        QCOMPARE(dialog.units().count(QStringLiteral("mg")), 1);
        QCOMPARE(unit->currentText(), QStringLiteral("mg"));
        QTest::keyClicks(live<QLineEdit>(&dialog, "medName"), QStringLiteral("X"));
        QCOMPARE(dialog.build()->volumeUnit, QStringLiteral("mg"));
    }

    void dialogOpeningAndEnding()
    {
        brete::MedicationDraft stored;
        stored.id = QStringLiteral("v9");
        stored.name = QStringLiteral("Antigo");
        // A kind the dialog's list does not offer. The box then shows no selection, and a save
        // must still return the stored kind.
        stored.kind = QStringLiteral("homeopathy");
        stored.volumeUnit = QStringLiteral(" g ");
        {
            MedicationEditDialog dialog(stored, {}, std::nullopt, true);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Editar medicamento"));
            QCOMPARE(live<QComboBox>(&dialog, "medKind")->currentIndex(), -1);
            QCOMPARE(live<QLineEdit>(&dialog, "medDose")->text(), QString()); // amount 0 shows nothing
            // The stored " g " is trimmed and added to the units, so an entry's own unit can
            // always be selected.
            QCOMPARE(dialog.units().last(), QStringLiteral("g"));
            QTest::keyClicks(live<QLineEdit>(&dialog, "medName"), QStringLiteral("!"));
            // Build after an unrelated edit, to show that the missing selection does not replace
            // the kind.
            QCOMPARE(dialog.build()->kind, QStringLiteral("homeopathy"));
            QCOMPARE(dialog.build()->volumeUnit, QStringLiteral("g"));
            dialog.show();
            QVERIFY(live<QPushButton>(&dialog, "medDelete")->isVisible());
            QTest::mouseClick(live<QPushButton>(&dialog, "medDelete"), Qt::LeftButton);
            QVERIFY(dialog.outcome()->deleted);
            // Deleting and saving exclude each other: the outcome of a delete carries no draft.
            QVERIFY(!dialog.outcome()->draft);
        }
        {
            MedicationEditDialog dialog(std::nullopt, {}, std::nullopt, true);
            dialog.show();
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Novo medicamento"));
            // The last constructor argument allows deleting, but a new entry has nothing to
            // delete, so the button stays hidden.
            QVERIFY(!live<QPushButton>(&dialog, "medDelete")->isVisible());
            QCOMPARE(live<QComboBox>(&dialog, "medKind")->currentData().toString(), QStringLiteral("vaccine"));
        }
        // "Cancelar" completes without an outcome.
        makeHost();
        m_host->show();
        bool done = false;
        // Starts with a value, so finding it empty at the end proves that the dialog's result was
        // really assigned.
        std::optional<MedicationEditOutcome> outcome{MedicationEditOutcome{}};
        // The captures belong to the lambda object and not to the coroutine's frame, so `run` has
        // to stay alive until the coroutine ends. A temporary lambda called on the spot would
        // leave dangling captures.
        auto run = [&]() -> QCoro::Task<> {
            outcome = co_await showMedicationEditDialog(m_host.get(), stored, {}, 300.0, true);
            done = true;
        };
        // Runs up to the point where the dialog is open and then returns, which lets the test
        // press the button itself.
        auto task = run();
        auto *dialog = openedChild<MedicationEditDialog>(m_host.get(), "medicationEditDialog");
        QVERIFY(dialog);
        QTest::mouseClick(live<QPushButton>(dialog, "medCancel"), Qt::LeftButton);
        QTRY_VERIFY(done);
        QVERIFY(!outcome);
    }

    void dialogGrab()
    {
        makeHost(QSize(700, 760));
        m_host->show();
        brete::MedicationDraft stored;
        stored.id = QStringLiteral("v1");
        stored.name = QStringLiteral("Ivermectina 1%");
        stored.kind = QStringLiteral("antibiotic");
        stored.doseBasis = QStringLiteral("per_weight");
        stored.doseAmount = 0.125;
        stored.weightPerDoseKg = 5;
        stored.costBasis = QStringLiteral("per_volume");
        stored.costAmount = 0.5;
        // 315 / 5 * 0.125 = 7.875 ml, shown with two decimals as 7.88.
        MedicationEditDialog dialog(stored, {}, 315.0, true, m_host.get());
        dialog.show();
        QCOMPARE(dialog.dosePreview(), QStringLiteral("Este animal (315 kg) → 7.88 ml"));
        QVERIFY(test::saveGrab(dialog, QStringLiteral("medication_dialog")));
    }

    // ---- medication panel --------------------------------------------------------------

    void cardsByKind()
    {
        BreteMedicationPanel *panel = openMedicationPanel(false, catalogue(), QStringLiteral("315"));
        QStringList headings;
        // Filtered through isLive() because headings of an earlier build may still exist, hidden,
        // until they are deleted.
        for (const QLabel *label : panel->findChildren<QLabel *>()) {
            if (label->objectName().startsWith(QLatin1String("medHeading_")) && isLive(panel, label))
                headings << label->text();
        }
        // Known kinds come in a set order and not in the order of the list. An entry without a
        // kind goes under "OUTROS", and an unknown kind gets a heading made from its own name,
        // after the others.
        QCOMPARE(headings, (QStringList{"VACINAS", "ANTIBIÓTICOS", "VITAMINAS", "OUTROS", "HOMEOPATHY"}));
        // Within a group the order of the list is kept: v2 before v3. The doses are those for 315
        // kg.
        QCOMPARE(textsOf(panel->cards()),
                 (QStringList{"v2=5 ml", "v3=2 ml", "v1=12.6 ml", "v4=3.15 ml", "v5=10 g", "v6=3 ml"}));
        auto *ivermectin = live<MedicationCard>(panel, "medCard_v1");
        QCOMPARE(ivermectin->info().formula, QStringLiteral("2 ml / 50 kg"));
        QCOMPARE(ivermectin->info().cost, QStringLiteral("R$\u00a06,30"));
        // The long name is cut to two lines, the second ending in an ellipsis (0x2026).
        QCOMPARE(ivermectin->nameLines().size(), 2);
        QVERIFY(ivermectin->nameLines().last().endsWith(QChar(0x2026)));
        QCOMPARE(live<MedicationCard>(panel, "medCard_v2")->info().formula, QStringLiteral("5 ml/cab"));
        QCOMPARE(live<MedicationCard>(panel, "medCard_v5")->info().kindColor,
                 brete::medicationKindColor(QStringLiteral("other")));

        // The weight box follows: without a weight only the rules show.
        panel->setWeightText(QStringLiteral("abc"));
        // Looked up again because a new weight may rebuild the cards, and the pointer from before
        // could belong to a hidden one.
        ivermectin = live<MedicationCard>(panel, "medCard_v1");
        QTRY_VERIFY(ivermectin);
        // "abc" is no weight, so the card falls back from the dose to the rule and shows no cost.
        QCOMPARE(ivermectin->info().mainText, QStringLiteral("2 ml / 50 kg"));
        QCOMPARE(ivermectin->info().cost, QString());
        QCOMPARE(textsOf(panel->cards()).size(), 6);
        panel->setWeightText(QStringLiteral("  420,5 "));
        // Spaces are ignored and the comma is read as a decimal sign. The dose is then 420.5 / 50
        // * 2 = 16.82 ml.
        QCOMPARE(panel->weightKg(), std::optional<double>(420.5));
        QCOMPARE(live<MedicationCard>(panel, "medCard_v1")->info().mainText, QStringLiteral("16.82 ml"));
    }

    void ticking()
    {
        BreteMedicationPanel *panel = openMedicationPanel(false, catalogue(), QStringLiteral("315"));
        QSignalSpy changed(panel, &BreteMedicationPanel::selectionChanged);
        QTest::mouseClick(live<MedicationCard>(panel, "medCard_v4"), Qt::LeftButton);
        QTest::mouseClick(live<MedicationCard>(panel, "medCard_v2"), Qt::LeftButton);
        QTest::mouseClick(live<MedicationCard>(panel, "medCard_v1"), Qt::LeftButton);
        QTest::mouseClick(live<MedicationCard>(panel, "medCard_v2"), Qt::LeftButton);
        // The ids keep the order of ticking, not that of the cards, and the second click on v2 has
        // taken it out again.
        QCOMPARE(panel->selectedIds(), (QStringList{"v4", "v1"}));
        // One signal for each of the four clicks, the unticking included.
        QCOMPARE(changed.size(), 4);
        QVERIFY(live<MedicationCard>(panel, "medCard_v4")->isTicked());
        QVERIFY(!live<MedicationCard>(panel, "medCard_v2")->isTicked());
        // A new weight keeps the ticks.
        panel->setWeightText(QStringLiteral("200"));
        QVERIFY(live<MedicationCard>(panel, "medCard_v4")->isTicked());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("medication_panel_ticked")));
        // While a record is being sent nothing can be ticked nor opened.
        panel->setEditable(false);
        QTest::mouseClick(live<MedicationCard>(panel, "medCard_v3"), Qt::LeftButton);
        QCOMPARE(panel->selectedIds(), (QStringList{"v4", "v1"}));
        // The menus are absent from the cards while the add button is only hidden, hence the two
        // different checks.
        QVERIFY(!live<QToolButton>(panel, "medCardMenu"));
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("medAddButton"))->isVisible());
        panel->setEditable(true);
        // The page's ticks, without a signal back.
        const qsizetype signals = changed.size();
        panel->setSelectedIds({QStringLiteral("v3")});
        QVERIFY(live<MedicationCard>(panel, "medCard_v3")->isTicked());
        QVERIFY(!live<MedicationCard>(panel, "medCard_v4")->isTicked());
        // The signal is for changes made by the user. If the page's own call sent it too, page and
        // panel could keep answering each other.
        QCOMPARE(changed.size(), signals);
        panel->clearSelection();
        QVERIFY(panel->selectedIds().isEmpty());
        QVERIFY(!live<MedicationCard>(panel, "medCard_v3")->isTicked());
    }

    void emptyReadOnlyCatalogue()
    {
        BreteMedicationPanel *panel = openMedicationPanel(true, {}, QString());
        QVERIFY(live<QLabel>(panel, "medEmptyLine")->isVisible());
        QCOMPARE(live<QLabel>(panel, "medEmptyLine")->text(),
                 QStringLiteral("Nenhum medicamento nesta fazenda. Cadastre o que vocês usam."));
        QVERIFY(!live<QPushButton>(panel, "medAddButton")->isVisible());
        panel->setEditable(true); // read-only stays read-only
        QVERIFY(!live<QPushButton>(panel, "medAddButton")->isVisible());
        // Returns at once on a read-only panel. If a dialog did open, the task would wait for
        // someone to close it.
        test::runTask(panel->openEditor());
        QVERIFY(!live<QDialog>(panel, "medicationEditDialog"));
    }

    void savingANewEntryAppendsAndTicksIt()
    {
        BreteMedicationPanel *panel = openMedicationPanel(false, catalogue(), QStringLiteral("315"));
        // The spy is made before the click; it tells when the dialog's result has been taken in
        // and stored, not merely that the window closed.
        QSignalSpy finished(panel, &BreteMedicationPanel::editorFinished);
        QTest::mouseClick(live<QPushButton>(panel, "medAddButton"), Qt::LeftButton);
        auto *dialog = openedChild<MedicationEditDialog>(panel, "medicationEditDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->dosePreview(), QString());
        QTest::keyClicks(live<QLineEdit>(dialog, "medName"), QStringLiteral("Clostridiose"));
        QTest::keyClicks(live<QLineEdit>(dialog, "medDose"), QStringLiteral("5"));
        // A new entry starts as a dose per head, so the amount typed is already the dose for this
        // animal.
        QCOMPARE(dialog->dosePreview(), QStringLiteral("Este animal (315 kg) → 5 ml"));
        QTest::mouseClick(live<QPushButton>(dialog, "medSave"), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QCOMPARE(panel->vaccines().size(), 7);
        // The entry is appended to the list, and its id is read back because it was assigned
        // during the save.
        const Json saved = panel->vaccines().last();
        const QString id = QString::fromStdString(saved["id"].get<std::string>());
        QCOMPARE(QString::fromStdString(saved["name"].get<std::string>()), QStringLiteral("Clostridiose"));
        // A new entry is ticked by itself, on the view that it was added for the animal at hand.
        QCOMPARE(panel->selectedIds(), QStringList{id});
        // At the end of its kind's group.
        QCOMPARE(textsOf(panel->cards()).mid(0, 3),
                 (QStringList{"v2=5 ml", "v3=2 ml", id + QStringLiteral("=5 ml")}));
        // Checks the user's database directly, so an entry that exists only in the panel would not
        // pass.
        QVERIFY(m_db->getFarmVaccine(id));
    }

    void changingAnEntryReplacesIt()
    {
        BreteMedicationPanel *panel = openMedicationPanel(false, catalogue(), QStringLiteral("315"));
        QSignalSpy finished(panel, &BreteMedicationPanel::editorFinished);
        auto *card = live<MedicationCard>(panel, "medCard_v3");
        // The menu button is looked up inside the card, since each card has one under the same
        // object name.
        QTest::mouseClick(live<QToolButton>(card, "medCardMenu"), Qt::LeftButton);
        auto *dialog = openedChild<MedicationEditDialog>(panel, "medicationEditDialog");
        QVERIFY(dialog);
        QCOMPARE(live<QLineEdit>(dialog, "medName")->text(), QStringLiteral("Brucelose"));
        auto *dose = live<QLineEdit>(dialog, "medDose");
        dose->selectAll();
        QTest::keyClicks(dose, QStringLiteral("3"));
        QTest::mouseClick(live<QPushButton>(dialog, "medSave"), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        // Six as before: the entry is replaced in its place and not added a second time.
        QCOMPARE(panel->vaccines().size(), 6);
        QCOMPARE(textsOf(panel->cards()).mid(0, 2), (QStringList{"v2=5 ml", "v3=3 ml"}));
        // Saving a change ticks the entry, just as saving a new one does.
        QCOMPARE(panel->selectedIds(), QStringList{QStringLiteral("v3")});
    }

    void deletingATickedEntry_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void deletingATickedEntry()
    {
        QFETCH(bool, confirm);
        BreteMedicationPanel *panel = openMedicationPanel(false, catalogue(), QStringLiteral("315"));
        // Ticked in this order on purpose: after the delete only v2 may be left, and after a
        // cancel both remain in the same order.
        panel->toggle(QStringLiteral("v2"));
        panel->toggle(QStringLiteral("v1"));
        QSignalSpy finished(panel, &BreteMedicationPanel::editorFinished);
        QTest::mouseClick(live<QToolButton>(live<MedicationCard>(panel, "medCard_v1"), "medCardMenu"),
                          Qt::LeftButton);
        auto *dialog = openedChild<MedicationEditDialog>(panel, "medicationEditDialog");
        QVERIFY(dialog);
        QTest::mouseClick(live<QPushButton>(dialog, "medDelete"), Qt::LeftButton);
        // A second question follows the delete button. Until it is confirmed, neither the list nor
        // the ticks may change.
        auto *box = openedChild<QMessageBox>(panel, "deleteMedicationDialog");
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Excluir medicamento"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Excluir este medicamento do catálogo? O histórico dos animais permanece."));
        QTest::mouseClick(live<QPushButton>(box, confirm ? "confirmDeleteMedication" : "cancelDeleteMedication"),
                          Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QCOMPARE(panel->vaccines().size(), confirm ? 5 : 6);
        QCOMPARE(bool(live<MedicationCard>(panel, "medCard_v1")), !confirm);
        // A deleted entry also leaves the ticks, or the next record would carry the id of a
        // medication that is gone.
        QCOMPARE(panel->selectedIds(),
                 confirm ? QStringList{QStringLiteral("v2")} : (QStringList{QStringLiteral("v2"), QStringLiteral("v1")}));
    }

    void medicationPanelGrab()
    {
        QVBoxLayout *column = makeHost(QSize(760, 420));
        ServiceContainer *services = m_fx->services.get();
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        auto *panel = new BreteMedicationPanel([services] { return services->medicationCatalogue(); }, kFarm, false);
        panel->setVaccines(catalogue());
        panel->setWeightText(QStringLiteral("315"));
        panel->toggle(QStringLiteral("v2"));
        panel->toggle(QStringLiteral("v1"));
        auto *pregnancy = new BretePregnancyPanel(labels());
        pregnancy->setSex(QStringLiteral("F"));
        pregnancy->setPregnancyStatus(QStringLiteral("pregnant"));
        // The stretch factors of 2 and 1 give the medication panel about two thirds of the width,
        // and AlignTop keeps each panel at its own height.
        row->addWidget(panel, 2, Qt::AlignTop);
        row->addWidget(pregnancy, 1, Qt::AlignTop);
        column->addLayout(row);
        column->addStretch();
        m_host->show();
        QTRY_VERIFY(panel->isVisible());
        // Every card whole inside the panel: nothing in it scrolls.
        QVERIFY(panel->findChildren<QScrollArea *>().isEmpty());
        const QList<MedicationCard *> cards = panel->cards();
        QCOMPARE(cards.size(), panel->vaccines().size());
        for (MedicationCard *card : cards) {
            QVERIFY2(card->isVisible(), qPrintable(card->objectName()));
            // A card's position is relative to its direct parent, which need not be the panel, so
            // it is mapped into the panel's coordinates before the comparison.
            const QRect inPanel(card->mapTo(panel, QPoint(0, 0)), card->size());
            QVERIFY2(panel->rect().contains(inPanel), qPrintable(card->objectName()));
        }
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("medication_panel")));
    }

    // ---- pregnancy panel ------------------------------------------------------------------

    void pregnancyPanel()
    {
        QVBoxLayout *column = makeHost(QSize(300, 260));
        // Starts as a male, the state in which the pregnancy chips do not answer.
        auto *panel = new BretePregnancyPanel(labels());
        column->addWidget(panel);
        m_host->show();
        QSignalSpy sex(panel, &BretePregnancyPanel::sexChanged);
        QSignalSpy status(panel, &BretePregnancyPanel::pregnancyStatusChanged);
        QCOMPARE(live<RadioChip>(panel, "pregChip_pregnant")->text(), QStringLiteral("Cheia"));
        QCOMPARE(live<RadioChip>(panel, "pregChip_none")->text(), QStringLiteral("Não informado"));
        QCOMPARE(live<RadioChip>(panel, "sexChip_F")->text(), QStringLiteral("Fêmea"));
        // A male: dimmed, pregnancy cannot be set.
        QVERIFY(panel->isDimmed());
        // The click must change nothing and send nothing, although the chip is visible.
        QTest::mouseClick(live<RadioChip>(panel, "pregChip_pregnant"), Qt::LeftButton);
        QCOMPARE(panel->pregnancyStatus(), QString());
        QCOMPARE(status.size(), 0);
        // A female: "Não informado" selected, the chips answer.
        QTest::mouseClick(live<RadioChip>(panel, "sexChip_F"), Qt::LeftButton);
        QCOMPARE(panel->sex(), QStringLiteral("F"));
        QVERIFY(!panel->isDimmed());
        QVERIFY(live<RadioChip>(panel, "pregChip_none")->isSelected());
        QTest::mouseClick(live<RadioChip>(panel, "pregChip_empty"), Qt::LeftButton);
        QCOMPARE(panel->pregnancyStatus(), QStringLiteral("empty"));
        QVERIFY(live<RadioChip>(panel, "pregChip_empty")->isSelected());
        QVERIFY(!live<RadioChip>(panel, "pregChip_none")->isSelected());
        // Back to a male: the status goes.
        QTest::mouseClick(live<RadioChip>(panel, "sexChip_M"), Qt::LeftButton);
        QCOMPARE(panel->pregnancyStatus(), QString());
        QCOMPARE(sex.size(), 2);
        // Two changes of status: to "empty", and back to none when the sex returned to male. The
        // refused click on the male did not count.
        QCOMPARE(status.size(), 2);
        // Not editable: nothing answers.
        panel->setEditable(false);
        QTest::mouseClick(live<RadioChip>(panel, "sexChip_F"), Qt::LeftButton);
        QCOMPARE(panel->sex(), QStringLiteral("M"));
        // The page sets values without signals.
        panel->setSex(QStringLiteral("F"));
        // Works although the panel is not editable: that switch stops the user's clicks and not
        // the page's own calls.
        panel->setPregnancyStatus(QStringLiteral("abortion"));
        QVERIFY(live<RadioChip>(panel, "pregChip_abortion")->isSelected());
        QTest::mouseClick(live<RadioChip>(panel, "pregChip_empty"), Qt::LeftButton);
        QCOMPARE(panel->pregnancyStatus(), QStringLiteral("abortion"));
        // Still the two changes made by clicks, so setSex() from the page sent no signal.
        QCOMPARE(sex.size(), 2);
    }

    // ---- separation mode --------------------------------------------------------------------

    void separationPanel()
    {
        auto session = loadedSession();
        QVBoxLayout *column = makeHost(QSize(720, 240));
        auto *buttons = new SeparationHeaderButtons(*session);
        auto *panel = new BreteSeparationPanel(*session);
        column->addWidget(buttons, 0, Qt::AlignLeft);
        column->addWidget(panel);
        column->addStretch();
        m_host->show();
        auto *mode = live<QPushButton>(buttons, "sepModeButton");
        QCOMPARE(mode->text(), QStringLiteral("Separar"));
        QVERIFY(!panel->isVisible());
        QTest::mouseClick(mode, Qt::LeftButton);
        QCOMPARE(mode->text(), QStringLiteral("Sair da separação"));
        QVERIFY(panel->isVisible());
        // Two groups are there from the start, with the lowest one active.
        QCOMPARE(panel->chips().size(), 2);
        QVERIFY(chipOf(panel, 1)->isActive());

        // Rows assigned to the active group; the chips count them.
        session->assignToActive(QStringLiteral("c1"));
        session->assignToActive(QStringLiteral("c2"));
        QTest::mouseClick(chipOf(panel, 2), Qt::LeftButton);
        QCOMPARE(session->activeN(), 2);
        QVERIFY(chipOf(panel, 2)->isActive());
        // An animal belongs to one group at a time, so assigning it to group 2 also lowers the
        // count of group 1.
        session->assignToActive(QStringLiteral("c2")); // moved from group 1
        QCOMPARE(chipOf(panel, 1)->count(), 1);
        QCOMPARE(chipOf(panel, 2)->count(), 1);
        QCOMPARE(live<QLabel>(chipOf(panel, 2), "sepCount_2")->text(), QStringLiteral("1"));

        // "Grupo" adds the next group and makes it active.
        QTest::mouseClick(live<QPushButton>(panel, "sepAddGroup"), Qt::LeftButton);
        QCOMPARE(panel->chips().size(), 3);
        QVERIFY(chipOf(panel, 3)->isActive());
        session->assignToActive(QStringLiteral("c4"));

        // The colour menu recolours the group.
        QTest::mouseClick(chipOf(panel, 2)->swatch(), Qt::LeftButton);
        QMenu *menu = panel->colorMenu();
        // The menu opens without blocking the test, so its actions can be read and triggered from
        // here.
        QTRY_VERIFY(menu->isVisible());
        QStringList colours;
        for (QAction *action : menu->actions())
            colours << action->text();
        QCOMPARE(colours, (QStringList{"#e53935", "#1e88e5", "#43a047", "#fb8c00", "#8e24aa", "#00897b"}));
        // The fifth colour in the list, "#8e24aa".
        menu->actions().at(4)->trigger();
        // Triggering an action from code does not close the menu the way a click does, so it is
        // closed by hand.
        menu->hide();
        QCOMPARE(session->groupOf(QStringLiteral("c2"))->color, QStringLiteral("#8e24aa"));
        QVERIFY(session->separationSavePending());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("separation_mode")));

        // Three groups exist by now, and three more reach the limit of six, at which the add
        // button is hidden.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(live<QPushButton>(panel, "sepAddGroup"), Qt::LeftButton);
        QCOMPARE(panel->chips().size(), 6);
        QVERIFY(!live<QPushButton>(panel, "sepAddGroup")->isVisible());

        // Switching off and on starts again with the lowest group.
        QTest::mouseClick(mode, Qt::LeftButton);
        QVERIFY(!panel->isVisible());
        QTest::mouseClick(mode, Qt::LeftButton);
        // Group 6 was the last one added, so an active group 1 shows that the choice is not
        // carried over from the last time.
        QCOMPARE(session->activeN(), 1);
        // Lets the delayed save finish before the session goes out of scope.
        QTRY_VERIFY_WITH_TIMEOUT(!session->separationSavePending(), 5000);
    }

    void separationButtonsWaitForTheLoad()
    {
        test::ScriptedAnswer slow;
        slow.body = "{}";
        // Slow enough for the test to see the buttons disabled before the answer arrives.
        slow.delayMs = 200;
        m_fx->server.on("GET", QStringLiteral("/chute-sessions/s1/separations/"), slow);
        ServiceContainer *services = m_fx->services.get();
        brete::SeparationSession session([services] { return services->breteRepository(); }, kSession);
        QVBoxLayout *column = makeHost();
        auto *buttons = new SeparationHeaderButtons(session);
        column->addWidget(buttons);
        m_host->show();
        QSignalSpy loaded(&session, &brete::SeparationSession::loaded);
        // Started without waiting; the disabled state is checked while the request is still under
        // way.
        session.load();
        QVERIFY(!buttons->modeButton()->isEnabled());
        QVERIFY(!buttons->rulesButton()->isEnabled());
        QVERIFY(loaded.wait(5000));
        QVERIFY(buttons->modeButton()->isEnabled());
        QVERIFY(buttons->rulesButton()->isEnabled());
        // A record being saved locks both buttons again, even though the load is long finished.
        buttons->setSaving(true);
        QVERIFY(!buttons->modeButton()->isEnabled());
        QVERIFY(!buttons->rulesButton()->isEnabled());
    }

    // ---- immediate-separation rules sheet and badge ---------------------------------------------

    void rulesSheet()
    {
        auto session = loadedSession();
        QVBoxLayout *column = makeHost(QSize(720, 900));
        auto *buttons = new SeparationHeaderButtons(*session);
        column->addWidget(buttons, 0, Qt::AlignLeft);
        auto *weight = new QLineEdit;
        column->addWidget(weight);
        // The badge fetches the page's values through this function when it works out its state. A
        // weight that changes in the field shows only after a refresh.
        auto *badge = new ImmediateSeparationBadge(*session, [weight] {
            brete::ImmPageValues values;
            values.weightText = weight->text();
            values.sex = QStringLiteral("M");
            return values;
        });
        column->addWidget(badge, 0, Qt::AlignLeft);
        column->addStretch();
        m_host->show();
        QSignalSpy closed(buttons, &SeparationHeaderButtons::rulesClosed);
        QTest::mouseClick(buttons->rulesButton(), Qt::LeftButton);
        auto *sheet = openedChild<ImmediateSeparationSheet>(buttons, "immediateSeparationSheet");
        QVERIFY(sheet);
        // Locked while the sheet is open, so a second click cannot open another one over it.
        QVERIFY(!buttons->rulesButton()->isEnabled());

        // Enabled without rules: no badge.
        weight->setText(QStringLiteral("320"));
        live<SwitchRow>(sheet, "immEnabledRow")->toggle()->click();
        QVERIFY(session->editableRules()->enabled);
        QVERIFY(!badge->info());

        // "+ Regra": weight at least 0 holds at once, behind the sheet.
        QTest::mouseClick(live<QPushButton>(sheet, "immAddRule_1"), Qt::LeftButton);
        QCOMPARE(session->editableRules()->groups.first().rules, QList<brete::ImmRule>{brete::newImmRule()});
        // The new rule "at least 0" matches the 320 in the field, so group 1 appears without a
        // call to refresh().
        QCOMPARE(badge->info()->text, QStringLiteral("1"));
        QVERIFY(session->rulesSavePending());

        // The operator list follows the field's type.
        auto *op = live<QComboBox>(sheet, "ruleOp_1_0");
        QStringList ops;
        for (int i = 0; i < op->count(); ++i)
            ops << op->itemText(i);
        QCOMPARE(ops, (QStringList{"≥", "≤", ">", "<", "=", "entre"}));
        // Index 5 is "entre", the operator that needs two values. Selecting it from code does not
        // send activated(), so the test does.
        op->setCurrentIndex(5);
        Q_EMIT op->activated(5);
        auto *upper = openedChild<QLineEdit>(sheet, "ruleValue2_1_0");
        // The field for the second value exists only after the operator has changed, hence the
        // wait above.
        QVERIFY(upper);
        auto *lower = live<QLineEdit>(sheet, "ruleValue_1_0");
        lower->selectAll();
        QTest::keyClicks(lower, QStringLiteral("300"));
        QTest::keyClicks(upper, QStringLiteral("200"));
        // Typing redraws nothing; the page's next redraw shows it.
        QCOMPARE(live<QLineEdit>(sheet, "ruleValue2_1_0"), upper);
        // The limits are kept as typed, here with the larger one first.
        QCOMPARE(session->editableRules()->groups.first().rules.first(),
                 (brete::ImmRule{QStringLiteral("weight_kg"), QStringLiteral("between"), QStringLiteral("300"),
                                 QStringLiteral("200")}));
        weight->setText(QStringLiteral("310"));
        badge->refresh();
        // The limits count as a range in either order: 310 lies outside 200 to 300, and 250 below
        // lies inside.
        QVERIFY(!badge->info());
        weight->setText(QStringLiteral("250"));
        badge->refresh();
        QCOMPARE(badge->info()->text, QStringLiteral("1"));

        // A new rule changed to "Sexo" becomes "é".
        QTest::mouseClick(live<QPushButton>(sheet, "immAddRule_2"), Qt::LeftButton);
        auto *field = live<QComboBox>(sheet, "ruleField_2_0");
        field->setCurrentIndex(2);
        Q_EMIT field->activated(2);
        // The operators of a weight make no sense for a sex, so the change of field also resets
        // the operator and offers a value to match.
        QCOMPARE(live<QComboBox>(sheet, "ruleOp_2_0")->currentText(), QStringLiteral("é"));
        QCOMPARE(live<QComboBox>(sheet, "ruleValue_2_0")->currentText(), QStringLiteral("Macho"));
        // Both match: "?" until a pick.
        QCOMPARE(badge->info()->text, QStringLiteral("?"));

        // Groups up to six; the button goes.
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(live<QPushButton>(sheet, "immAddGroup"), Qt::LeftButton);
        QCOMPARE(session->editableRules()->groups.size(), 6);
        QVERIFY(!live<QPushButton>(sheet, "immAddGroup"));
        QVERIFY(test::saveGrab(*sheet, QStringLiteral("immediate_rules_sheet")));

        // Removing a rule.
        QTest::mouseClick(live<QToolButton>(sheet, "ruleRemove_2_0"), Qt::LeftButton);
        QVERIFY(session->editableRules()->groups.at(1).rules.isEmpty());

        QTest::mouseClick(live<QPushButton>(sheet, "immClose"), Qt::LeftButton);
        QVERIFY(closed.wait(5000));
        QVERIFY(buttons->rulesButton()->isEnabled());
        // The save runs after a delay, so the comparison with the stored settings has to wait for
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(!session->rulesSavePending(), 5000);
        QCOMPARE(brete::BreteSepStore::load(*m_fx->settings, kSession).immediate, *session->editableRules());
    }

    void badgeChooser()
    {
        auto session = loadedSession();
        // The rules are set directly in the session here, without going through the sheet.
        brete::ImmConfig *rules = session->editableRules();
        rules->enabled = true;
        // At 450 kg groups 1 and 3 both match. Group 2 has no rules and must not appear as a
        // match.
        rules->groups = {brete::ImmGroup{1, brete::sepPaletteColor(1), {{"weight_kg", "gte", "300", ""}}},
                         brete::ImmGroup{2, brete::sepPaletteColor(2), {}},
                         brete::ImmGroup{3, brete::sepPaletteColor(3), {{"weight_kg", "gte", "400", ""}}}};
        QVBoxLayout *column = makeHost(QSize(480, 360));
        auto *weight = new QLineEdit(QStringLiteral("450"));
        auto *badge = new ImmediateSeparationBadge(*session, [weight] {
            brete::ImmPageValues values;
            values.weightText = weight->text();
            return values;
        });
        column->addWidget(weight);
        column->addWidget(badge, 0, Qt::AlignLeft);
        column->addStretch();
        m_host->show();
        QCOMPARE(badge->info()->text, QStringLiteral("?"));
        // While several groups match, the badge takes a neutral colour that belongs to none of the
        // three groups.
        QCOMPARE(badge->info()->color, QStringLiteral("#78909c"));
        QTest::mouseClick(badge, Qt::LeftButton);
        auto *chooser = openedChild<QDialog>(badge, "immChooser");
        QVERIFY(chooser);
        // The chooser gives the rule that matched, so the user can see why a group is offered.
        QCOMPARE(live<QLabel>(chooser, "immChoiceReasons_3")->text(), QStringLiteral("Peso (kg) ≥ 400"));
        QVERIFY(test::saveGrab(*chooser, QStringLiteral("immediate_chooser")));
        QTest::mouseClick(live<QPushButton>(chooser, "immChoice_3"), Qt::LeftButton);
        QTRY_VERIFY(!live<QDialog>(badge, "immChooser"));
        QCOMPARE(badge->info()->text, QStringLiteral("3"));
        QCOMPARE(badge->info()->color, QStringLiteral("#43a047"));

        weight->setText(QStringLiteral("350"));
        // At 350 kg only group 1 still matches. This call drops the earlier pick of group 3, which
        // no longer applies.
        badge->syncHits();
        badge->refresh();
        QCOMPARE(badge->info()->text, QStringLiteral("1"));
        QVERIFY(!badge->info()->several);
        // One group: the badge opens nothing.
        QTest::mouseClick(badge, Qt::LeftButton);
        QTest::qWait(30);
        QVERIFY(!live<QDialog>(badge, "immChooser"));
        weight->setText(QStringLiteral("450"));
        badge->refresh();
        // The earlier pick was forgotten when the matches changed, so two matches ask for a new
        // choice.
        QCOMPARE(badge->info()->text, QStringLiteral("?"));
        rules->enabled = false;
        badge->refresh();
        QVERIFY(!badge->info());
        QVERIFY(!badge->isVisible());
    }

    // ---- the details panel ---------------------------------------------------------------

    // "Pai" and "Mãe" of the animal on the chute find an animal by typing
    // part of its uid or name into the field showing "—", clicked into as a
    // user does; choosing the animal offered sets the parent.
    void chuteParentIsFoundByTyping_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen"); // empty: nothing chosen
        // The digits are found inside the uid, without the "BR-" in front of them.
        QTest::newRow("sire, part of a uid") << QSize(1280, 800) << false << QByteArray("sireChoice") << "10000001"
                                             << QStringList{"BR-10000001"} << "c1";
        // Lower case typed against "Trovão": the search ignores case and also finds a part of the
        // name.
        QTest::newRow("dam, part of a name") << QSize(590, 800) << true << QByteArray("damChoice") << "trov"
                                             << QStringList{"BR-0002 — Trovão"} << "c2";
        QTest::newRow("no such animal") << QSize(1280, 800) << true << QByteArray("sireChoice") << "xyz" << QStringList{}
                                        << "";
    }

    void chuteParentIsFoundByTyping()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(QByteArray, field);
        QFETCH(QString, typed);
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        // Restores the light theme on every way out, including the early return of a failed check,
        // since later tests expect it.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        // Seeds three animals: one to be found by uid, one by name, and one that matches neither
        // search.
        for (const auto &[id, uid, name] : {std::tuple{"c1", "BR-10000001", ""}, std::tuple{"c2", "BR-0002", "Trovão"},
                                            std::tuple{"c3", "BR-0003", ""}})
            m_db->upsertCattle(db::CattleCompanion{.id = QLatin1String(id), .farmId = kFarm,
                                                   .uid = QLatin1String(uid), .name = QString::fromUtf8(name),
                                                   .status = QStringLiteral("active")});
        m_fx->server.onJson("GET", QStringLiteral("/chute-sessions/s1/vaccines/"), 200, "[]");
        m_fx->server.onJson("GET", QStringLiteral("/chute-sessions/s1/records/"), 200, "[]");
        m_fx->server.onJson("GET", QStringLiteral("/chute-sessions/s1/separations/"), 200, "{}");
        makeHost(size)->setContentsMargins(0, 0, 0, 0);
        QPointer<BreteWorkPage> page = new BreteWorkPage(*m_fx->services, kFarm, kSession,
                                                         QStringLiteral("Pesagem de junho"), false);
        m_host->layout()->addWidget(page);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        // The suggestions come from the farm's animals, so typing has to wait until the page has
        // loaded the three.
        QTRY_COMPARE_WITH_TIMEOUT(page->state().farmCattle().size(), 3, 5000);
        QTest::mouseClick(live<QToolButton>(page, "detailsToggle"), Qt::LeftButton);
        auto *parent = live<QComboBox>(page, field.constData());
        QVERIFY(parent && parent->isVisible() && parent->isEditable());
        QCOMPARE(parent->lineEdit()->text(), QStringLiteral("—"));

        QLineEdit *line = parent->lineEdit();
        QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
        QVERIFY(parent->hasFocus());
        // The keys go to whichever widget has the focus, as they would for a person, and not
        // straight to the line edit.
        QTest::keyClicks(QApplication::focusWidget(), typed);
        // The "—" has given way to the typed text; had it stayed in front, no animal would match.
        QCOMPARE(line->text(), typed);
        QCompleter *completer = parent->completer();
        QStringList shown;
        // The completer hands out one suggestion at a time, so each row is made current in turn to
        // collect the whole list.
        for (int row = 0; row < completer->completionCount(); ++row) {
            completer->setCurrentRow(row);
            shown << completer->currentCompletion();
        }
        QCOMPARE(shown, offered);
        if (!offered.isEmpty()) {
            QTRY_VERIFY(completer->popup()->isVisible());
            // Down moves into the list and Return accepts its first entry.
            QTest::keyClick(completer->popup(), Qt::Key_Down);
            QTest::keyClick(completer->popup(), Qt::Key_Return);
        }
        // Leaving the field: a text that names no animal gives way to "—".
        live<QLineEdit>(page, "nameField")->setFocus();
        const std::optional<QString> &parentId =
            field == "sireChoice" ? page->state().sireId() : page->state().damId();
        QCOMPARE(parentId.value_or(QString()), chosen);
        // After a choice the field shows the animal's full label, and without one it goes back to
        // the placeholder.
        QCOMPARE(line->text(), chosen.isEmpty() ? QStringLiteral("—") : offered.first());
        QVERIFY(test::saveGrab(*live<QWidget>(page, "detailsPanel"), QStringLiteral("chute_details_parent_%1%2")
                                                                       .arg(size.width())
                                                                       .arg(dark ? QStringLiteral("_dark") : QString())));
    }

    // ---- the whole work page with its panels ----------------------------------------------

    void workPageWithPanels()
    {
        const QString sepPath = QStringLiteral("/chute-sessions/s1/separations/");
        const QString recordsPath = QStringLiteral("/chute-sessions/s1/records/");
        const QString v1 = QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001");
        const QString v2 = QStringLiteral("6f1c2d3e-0000-4000-8000-000000000002");
        // Written with single quotes, which are replaced by double ones before the server gets it.
        QByteArray vaccines = QByteArray("[{'id':'") + v1.toLatin1() +
                              "','farm':'F1','name':'Ivermectina 1%','kind':'antibiotic','dose_basis':'per_weight',"
                              "'dose_amount':2,'volume_unit':'ml','weight_per_dose_kg':50,'cost_basis':'per_volume',"
                              "'cost_amount':0.5},{'id':'" + v2.toLatin1() +
                              "','farm':'F1','name':'Aftosa','kind':'vaccine','dose_basis':'per_head',"
                              "'dose_amount':5,'volume_unit':'ml','cost_amount':1.2}]";
        m_fx->server.onJson("GET", QStringLiteral("/chute-sessions/s1/vaccines/"), 200, vaccines.replace('\'', '"'));
        QStringList records;
        // Weights of 310, 320 and 330 kg for animals c-1 to c-3. arg() fills all places of the
        // lowest marker at once, so the first call sets each %1 and the second sets %2.
        for (int i = 1; i <= 3; ++i)
            records << QStringLiteral("{'id':'r%1','sequence':%1,'uid':'BR-%1','cattle':{'id':'c-%1','uid':'BR-%1'},"
                                      "'weight_kg':%2,'sex':'M','recorded_at':'2024-06-30T12:0%1:00Z'}")
                           .arg(i)
                           .arg(300 + 10 * i);
        m_fx->server.onJson("GET", recordsPath, 200,
                            (QLatin1Char('[') + records.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8().replace('\'', '"'));
        test::ScriptedAnswer stored;
        stored.body = "{'separations':[{'n':1,'color':'#e53935'},{'n':2,'color':'#1e88e5'}],'assignments':{'c-2':2}}";
        stored.body.replace('\'', '"');
        // Keeps the separation buttons disabled long enough for the checks that follow the opening
        // of the page.
        stored.delayMs = 300;
        m_fx->server.on("GET", sepPath, stored);
        m_fx->server.onJson("POST", sepPath, 200, "{}");
        m_fx->server.onJson("POST", QStringLiteral("/chute-sessions/s1/immediate-separation/"), 200, "{}");
        m_fx->server.onJson("POST", recordsPath, 201, "{\"id\":\"srv-1\"}");
        m_fx->settings->setValue(ScalePreferences::UseMockKey, true);
        // Without this the bar might connect by itself at opening; the test wants the connect to
        // come from the tap.
        m_fx->settings->setValue(ScalePreferences::AutoConnectKey, false);

        makeHost(QSize(1280, 900))->setContentsMargins(0, 0, 0, 0);
        // A weak pointer to a page owned by the host, used at the end to prove that the page has
        // been destroyed.
        QPointer<BreteWorkPage> page = new BreteWorkPage(*m_fx->services, kFarm, kSession,
                                                         QStringLiteral("Pesagem de junho"), false);
        m_host->layout()->addWidget(page);
        m_host->show();
        auto *panels = page->findChild<BreteWorkPanels *>();
        QVERIFY(panels);

        // The separation buttons wait for the stored settings.
        auto *separate = live<QPushButton>(page, "sepModeButton");
        auto *rules = live<QPushButton>(page, "immSepButton");
        QVERIFY(!separate->isEnabled());
        QVERIFY(!rules->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(panels->separation().isLoaded(), 5000);
        QVERIFY(separate->isEnabled());
        QVERIFY(rules->isEnabled());
        // The assignment came from the server's answer, so the load was applied and not merely
        // finished.
        QCOMPARE(page->state().separation().state().assignments.value(QStringLiteral("c-2")), 2);
        QTRY_COMPARE_WITH_TIMEOUT(panels->medicationPanel()->cards().size(), 2, 5000);

        // Separation mode: a row tap assigns the row's animal to the active group.
        QTest::mouseClick(separate, Qt::LeftButton);
        QVERIFY(page->state().separation().sepMode());
        QVERIFY(panels->separationPanel()->isVisible());
        auto *table = live<QTableView>(page, "recordsTable");
        QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 3, 5000);
        // Clicks into column 1 on the viewport, because a table view receives the mouse events for
        // its cells there and not on the frame.
        const auto tapRow = [table](int row) {
            const QRect cell = table->visualRect(table->model()->index(row, 1));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        };
        // The row is found by the animal's id, so the test does not depend on how the table is
        // sorted. Without a match, value(0) is an invalid index and the row is -1.
        const int rowOfC1 = table->model()->match(table->model()->index(0, 0), ChuteRecordsModel::AnimalIdRole,
                                                  QStringLiteral("c-1"), 1, Qt::MatchExactly)
                                .value(0)
                                .row();
        tapRow(rowOfC1);
        QCOMPARE(page->state().separation().state().assignments.value(QStringLiteral("c-1")), 1);
        QVERIFY(panels->separation().separationSavePending());
        QCOMPARE(panels->separationPanel()->chips().first()->count(), 1);

        // The animal on the chute: weight, a medication, the pregnancy status.
        auto *weight = live<QLineEdit>(page, "weightField");
        QTest::keyClicks(weight, QStringLiteral("350"));
        // What is typed into the page's field reaches the panel without any call from the test.
        QCOMPARE(panels->medicationPanel()->weightKg(), std::optional<double>(350));
        auto *ivermectin = live<MedicationCard>(panels->medicationPanel(), QByteArray("medCard_" + v1.toLatin1()).constData());
        // 350 / 50 * 2 = 14 ml.
        QCOMPARE(ivermectin->info().mainText, QStringLiteral("14 ml"));
        QTest::mouseClick(ivermectin, Qt::LeftButton);
        QCOMPARE(page->state().selectedVaccines(), QStringList{v1});
        QTest::mouseClick(live<RadioChip>(page, "sexChip_F"), Qt::LeftButton);
        QTest::mouseClick(live<RadioChip>(page, "pregChip_pregnant"), Qt::LeftButton);
        QCOMPARE(page->state().sex(), QStringLiteral("F"));
        QCOMPARE(page->state().pregnancyStatus(), QStringLiteral("pregnant"));

        // Immediate separation: the header opens the rules sheet; heavy animals to group 1.
        QSignalSpy rulesClosed(panels, &BreteWorkPanels::rulesClosed);
        QTest::mouseClick(rules, Qt::LeftButton);
        auto *sheet = openedChild<ImmediateSeparationSheet>(page, "immediateSeparationSheet");
        QVERIFY(sheet);
        QVERIFY(!rules->isEnabled());
        QTest::mouseClick(live<QPushButton>(sheet, "immClose"), Qt::LeftButton);
        QVERIFY(rulesClosed.wait(5000));
        QVERIFY(rules->isEnabled());
        brete::ImmConfig *config = panels->separation().editableRules();
        config->enabled = true;
        // The rules are written straight into the session's configuration, so the call to
        // rulesEdited() below is needed to make the page take them in.
        config->groups[0].rules = {brete::ImmRule{QStringLiteral("weight_kg"), QStringLiteral("gte"),
                                                  QStringLiteral("300"), QString()}};
        panels->separation().rulesEdited(true);
        // 350 kg is at least 300, so group 1 is the single match.
        QCOMPARE(panels->immBadge()->info()->text, QStringLiteral("1"));
        QVERIFY(panels->immBadge()->isVisible());

        // The mock scale connects from the bar and sends live readings.
        BreteScaleBar *bar = panels->scaleBar();
        QTest::mouseClick(bar, Qt::LeftButton);
        // Being connected is not enough: the status checked next needs a first reading as well.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isConnected() && bar->lastReading(), 5000);
        QVERIFY2(bar->statusText().startsWith(QStringLiteral("Mock Scale (dev) · ")), qPrintable(bar->statusText()));
        QCOMPARE(weight->text(), QStringLiteral("350")); // live readings never write
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("chute_work_panels")));

        // The record carries the ticks and the status; the page is then cleared.
        QSignalSpy recorded(page.data(), &BreteWorkPage::recordFinished);
        QTest::mouseClick(live<QPushButton>(page, "recButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recorded.isEmpty(), 5000);
        Json body;
        // Keeps the body of the last matching request, since the server lists everything the page
        // has asked for.
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == "POST" && request.path == recordsPath)
                body = Json::parse(request.body.toStdString());
        }
        QCOMPARE(QString::fromStdString(body.value("pregnancy_status", std::string())), QStringLiteral("pregnant"));
        QCOMPARE(body["vaccine_ids"].size(), 1u);
        QCOMPARE(QString::fromStdString(body["vaccine_ids"][0].get<std::string>()), v1);
        QTRY_VERIFY(panels->medicationPanel()->selectedIds().isEmpty());
        // The cleared page falls back to male, the same state in which the pregnancy panel opens.
        QCOMPARE(panels->pregnancyPanel()->sex(), QStringLiteral("M"));

        // A change still waiting when the page closes is written before it goes.
        QTRY_VERIFY_WITH_TIMEOUT(!panels->separation().separationSavePending(), 5000);
        // Taken only after the earlier save has finished, so that save cannot be mistaken for the
        // one made on closing.
        const int before = m_fx->server.count("POST", sepPath);
        tapRow(rowOfC1); // out of group 1 again
        QVERIFY(panels->separation().separationSavePending());
        m_host.reset();
        QVERIFY(!page);
        // The local settings hold the change at once when the page has gone, before the server's
        // answer is waited for.
        QVERIFY(!brete::BreteSepStore::load(*m_fx->settings, kSession).assignments.contains(QStringLiteral("c-1")));
        // The request outlives the page that caused it, and exactly one is expected.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->server.count("POST", sepPath), before + 1, 5000);
    }
};

// Argument filtering: the test functions named on the command line run in
// the class that has them.
namespace {

// True when the class has each function named. One unknown name is enough for false, so a list is
// run only by a class that has them all.
bool namesOnly(const QObject &test, const QStringList &functions)
{
    for (const QString &function : functions) {
        // Cuts off a data tag: "tapConnects:one found" becomes "tapConnects()". The parentheses
        // are part of the signature that indexOfMethod() looks for.
        const QByteArray name = function.section(QLatin1Char(':'), 0, 0).toLatin1() + "()";
        if (test.metaObject()->indexOfMethod(name.constData()) < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before any widget is created, and the event loop used by the tests depends on
    // it as well.
    QApplication app(argc, argv);
    // Options followed by a separate value. The value is skipped below; otherwise the file name in
    // "-o result.xml" would be taken for a test function.
    const QStringList takeValue{"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-seed", "-platform"};
    QStringList functions;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (takeValue.contains(argument))
            ++i;
        else if (!argument.startsWith(QLatin1Char('-')))
            functions << argument;
    }
    std::unique_ptr<QObject> logic(makeChutePageLogicTest());
    TestBretePanels panels;
    int failures = 0;
    // The logic tests run first. With no function named both objects run; otherwise only one that
    // has all the names.
    for (QObject *test : {logic.get(), static_cast<QObject *>(&panels)}) {
        // qExec() gets the whole command line and picks out functions and options itself. It
        // returns the number of failures, so the sum used as exit code is zero only when both runs
        // pass.
        if (functions.isEmpty() || namesOnly(*test, functions))
            failures += QTest::qExec(test, argc, argv);
    }
    return failures;
}

#include "tst_brete_panels.moc"
