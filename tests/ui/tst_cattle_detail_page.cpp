#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/gmd/gmd_service.h"
#include "l10n/app_localizations.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "support/test_images.h"
#include "ui/cattle_detail_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/camera_capture.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/gmd_chart.h"
#include "ui/widgets/photo_view.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/rounding.h"

#include <QAction>
#include <QCameraDevice>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace bovira;

int runGmdChartTests(int argc, char **argv);

namespace {

const QDateTime kNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
const QString kFarm = QStringLiteral("F1");

QByteArray pngBytes(const QColor &colour, const QSize &size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A striped JPEG whose last third is missing, as a broken transfer leaves it.
QByteArray cutShortJpeg()
{
    const QByteArray bytes = test::stripedJpeg();
    return bytes.chopped(bytes.size() / 3);
}

// Stands in for the computer's cameras: none, or one whose capture dialog
// (a plain window-modal dialog here) hands over `picture` when accepted.
class FakeCamera final : public CameraAccess
{
public:
    bool present = false;
    QImage picture;
    int captures = 0;

    bool hasCamera() override { return present; }

    QCoro::Task<QImage> capture(QWidget *parent, const AppLocalizations &) override
    {
        ++captures;
        QPointer<QDialog> dialog = new QDialog(parent);
        dialog->setObjectName(QStringLiteral("fakeCameraDialog"));
        QDialog *opened = dialog;
        const int code = co_await openDialog(opened);
        if (dialog)
            dialog->deleteLater();
        QImage taken;
        if (code == QDialog::Accepted)
            taken = picture;
        co_return taken;
    }
};

db::CattleCompanion animal(const QString &id, const QString &uid)
{
    return db::CattleCompanion{.id = id, .farmId = kFarm, .uid = uid, .status = QStringLiteral("active")};
}

} // namespace

class TestCattleDetailPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::AppFixture> m_fx;
    std::shared_ptr<db::AppDatabase> m_db;
    std::unique_ptr<QWidget> m_host;
    std::shared_ptr<FakeCamera> m_camera;
    SnackBar *m_snack = nullptr;
    QPointer<CattleDetailPage> m_page;

    void storeFarm(const QString &role)
    {
        m_db->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = QStringLiteral("Boa Vista"),
                                            .state = QStringLiteral("GO"), .myRole = role});
    }

    // Opens the page in a host with a snack bar and waits until everything
    // it reads has arrived.
    void open(const QString &id, bool embedded, const QSize &size = QSize(480, 1800))
    {
        m_host = std::make_unique<QWidget>();
        m_snack = new SnackBar(m_host.get());
        m_snack->setTick(std::chrono::minutes(1)); // a message stays while the test reads it
        m_page = new CattleDetailPage(*m_fx->services, id, embedded);
        m_page->setCameraAccess(m_camera);
        QSignalSpy loaded(m_page.data(), &CattleDetailPage::loaded);
        QSignalSpy settled(m_page.data(), &CattleDetailPage::detailsSettled);
        QSignalSpy photo(m_page.data(), &CattleDetailPage::photoSettled);
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        m_host->resize(size);
        m_host->show();
        QVERIFY(loaded.wait(5000));
        if (m_page->state() == CattleDetailPage::State::Shown) {
            QTRY_VERIFY_WITH_TIMEOUT(settled.size() == 1, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(photo.size() >= 1, 5000);
        }
    }

    QString text(const char *name) const
    {
        auto *label = test::child<QLabel>(m_page, name);
        return label ? label->text() : QStringLiteral("<none: %1>").arg(QLatin1String(name));
    }

    bool shown(const char *name) const
    {
        auto *widget = test::child<QWidget>(m_page, name);
        return widget && widget->isVisibleTo(m_page);
    }

    // Ten weighings a fortnight apart up to the day before today.
    void storeWeighings(const QString &cattleId, int count, double firstKg = 300)
    {
        for (int i = 0; i < count; ++i) {
            const QDateTime at = kNow.addDays(-1 - 14 * (count - 1 - i));
            m_db->upsertWeightRecord(db::WeightRecordsCompanion{.id = cattleId + QString::number(i),
                                                                .cattleId = cattleId,
                                                                .weightKg = firstKg + 8.5 * i,
                                                                .recordedAt = at});
        }
    }

    QString pickedPhoto(const QByteArray &bytes)
    {
        const QString path = QDir(m_fx->root.documents()).filePath(QStringLiteral("picked.png"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Opens the photo menu from the card's button; gives its entries.
    QStringList openMenu()
    {
        QTest::mouseClick(test::child<QPushButton>(m_page, "photoButton"), Qt::LeftButton);
        auto *menu = test::child<QMenu>(m_page, "photoMenu");
        if (!menu || !menu->isVisible())
            return {QStringLiteral("<no menu>")};
        QStringList entries;
        for (QAction *action : menu->actions())
            entries << action->text();
        return entries;
    }

    void choose(const char *actionName)
    {
        auto *action = test::child<QAction>(m_page, actionName);
        QVERIFY(action);
        test::child<QMenu>(m_page, "photoMenu")->hide();
        action->trigger();
    }

    // A picture of the window with the popup drawn where it stands.
    static bool saveGrabWithPopup(QWidget &window, QWidget &popup, const QString &name)
    {
        const QString folder = qEnvironmentVariable("BOVIRA_GRAB_DIR");
        if (folder.isEmpty())
            return true;
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents();
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        painter.drawPixmap(popup.pos() - window.mapToGlobal(QPoint(0, 0)), popup.grab());
        painter.end();
        return picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    bool photoControlsEnabled() const
    {
        auto *button = test::child<QPushButton>(m_page, "photoButton");
        auto *action = test::child<QToolButton>(m_page, "photoAction");
        return button->isEnabled() && action->isEnabled();
    }

private Q_SLOTS:
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        storeFarm(QStringLiteral("manager"));
        m_camera = std::make_shared<FakeCamera>();
    }

    void cleanup()
    {
        m_host.reset(); // deletes the page
        m_camera.reset();
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- loading ------------------------------------------------------------------

    void missingAnimal_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("embedded") << true;
        QTest::newRow("page of its own") << false;
    }

    void missingAnimal()
    {
        QFETCH(bool, embedded);
        open(QStringLiteral("nobody"), embedded);
        QCOMPARE(m_page->state(), CattleDetailPage::State::Missing);
        QCOMPARE(text("messageText"), QStringLiteral("Animal não encontrado offline."));
        QVERIFY(shown("messageText"));
        QVERIFY(!shown("retryButton"));
        QVERIFY(!shown("loadingSpinner"));
        QVERIFY(!test::child<QWidget>(m_page, "editOfflineButton"));
        if (!embedded) {
            QCOMPARE(text("appBarTitle"), QStringLiteral("Ficha"));
            for (const char *action : {"photoAction", "editAction", "excludeAction"})
                QVERIFY2(!shown(action), action);
        } else {
            QVERIFY(!test::child<QWidget>(m_page, "appBar"));
        }
    }

    // A read that fails shows its error and "Tentar de novo", which reads again.
    void failedReadOffersRetry()
    {
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        m_db->customStatement(QStringLiteral("ALTER TABLE cattle RENAME TO cattle_away"));
        open(QStringLiteral("c1"), false);
        QCOMPARE(m_page->state(), CattleDetailPage::State::Failed);
        QVERIFY(shown("retryButton"));
        QVERIFY(!shown("loadingSpinner"));
        QVERIFY2(text("messageText").startsWith(QStringLiteral("Não foi possível ler o animal deste aparelho.\n")),
                 qPrintable(text("messageText")));
        QVERIFY(text("messageText").contains(QStringLiteral("cattle")));

        m_db->customStatement(QStringLiteral("ALTER TABLE cattle_away RENAME TO cattle"));
        QTest::mouseClick(test::child<QPushButton>(m_page, "retryButton"), Qt::LeftButton);
        QCOMPARE(m_page->state(), CattleDetailPage::State::Shown);
        QCOMPARE(text("appBarTitle"), QStringLiteral("1001"));
        QVERIFY(!shown("retryButton"));
    }

    // ---- what it shows -------------------------------------------------------------

    void titleLine_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("title");
        QTest::newRow("left tag") << "123" << "" << "E:123";
        QTest::newRow("both tags") << "123" << "456" << "E:123 · D:456";
        QTest::newRow("right tag") << "" << "456" << "D:456";
        QTest::newRow("no tag: the uid") << "" << "" << "BR-77";
    }

    void titleLine()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, title);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("BR-77"));
        row.visualTagLeft = left;
        row.visualTagRight = right;
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), true);
        QCOMPARE(text("animalTitle"), title);
        QCOMPARE(text("headerUid"), QStringLiteral("BR-77"));
    }

    void rows_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("every field") << true;
        QTest::newRow("empty fields") << false;
    }

    // The rows of the three cards, with "—" for what is missing.
    void rows()
    {
        QFETCH(bool, full);
        db::CattleCompanion sire = animal(QStringLiteral("sire"), QStringLiteral("T-9"));
        sire.name = QStringLiteral("Trovão");
        m_db->upsertCattle(sire);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        if (full) {
            row.name = QStringLiteral("Mimosa");
            row.electronicTag = QStringLiteral("982000123");
            row.visualTagLeft = QStringLiteral("12");
            row.visualTagRight = QStringLiteral("34");
            row.tattoo = QStringLiteral("T1");
            row.branding = QStringLiteral("BV");
            row.sex = QStringLiteral("F");
            row.category = QStringLiteral("vaca");
            row.breed = QStringLiteral("nelore");
            row.birthDate = QStringLiteral("2021-03-05");
            row.pregnancyStatus = QStringLiteral("pregnant");
            row.currentWeightKg = 350.5;
            row.paddockName = QStringLiteral("Piquete 3");
            row.moduleName = QStringLiteral("Módulo A");
            row.notes = QStringLiteral("Mansa.");
            row.sireId = QStringLiteral("sire");
            row.damId = QStringLiteral("not-here");
            row.dirty = true;
        }
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), false);

        const QString dash = QStringLiteral("—");
        QCOMPARE(text("uidValue"), QStringLiteral("1001"));
        QCOMPARE(text("statusValue"), QStringLiteral("Ativo"));
        QCOMPARE(text("sexValue"), full ? QStringLiteral("Fêmea") : QString());
        QCOMPARE(text("categoryValue"), full ? QStringLiteral("Vaca") : QString());
        QCOMPARE(text("breedValue"), full ? QStringLiteral("Nelore") : dash);
        QCOMPARE(text("weightValue"), full ? QStringLiteral("350,5 kg") : dash);
        QCOMPARE(text("birthValue"), full ? QStringLiteral("05/03/2021") : dash);
        QCOMPARE(text("rfidValue"), full ? QStringLiteral("982000123") : dash);
        QCOMPARE(text("tagLeftValue"), full ? QStringLiteral("12") : dash);
        QCOMPARE(text("tagRightValue"), full ? QStringLiteral("34") : dash);
        QCOMPARE(text("tattooValue"), full ? QStringLiteral("T1") : dash);
        QCOMPARE(text("brandingValue"), full ? QStringLiteral("BV") : dash);
        QCOMPARE(text("paddockValue"), full ? QStringLiteral("Piquete 3") : dash);
        QCOMPARE(text("moduleValue"), full ? QStringLiteral("Módulo A") : dash);
        // The code's label in the interface language, not the stored code.
        QCOMPARE(text("pregnancyValue"), full ? QStringLiteral("Cheia") : dash);
        QCOMPARE(shown("sireValue"), full);
        QCOMPARE(shown("damValue"), full);
        if (full) {
            QCOMPARE(text("sireValue"), QStringLiteral("T-9 · Trovão"));
            QCOMPARE(text("damValue"), QStringLiteral("not-here")); // not stored here: its id
            QCOMPARE(text("animalName"), QStringLiteral("Mimosa"));
            QCOMPARE(text("notesValue"), QStringLiteral("Mansa."));
        }
        QCOMPARE(shown("pendingBanner"), full);
        QCOMPARE(shown("notesCard"), full);
        QCOMPARE(shown("animalName"), full);
        QCOMPARE(text("footer"), QStringLiteral("Dados do SQLite local · use Sync para enviar ao servidor"));
        QCOMPARE(text("appBarTitle"), QStringLiteral("1001"));
        for (const char *action : {"photoAction", "editAction", "excludeAction"})
            QVERIFY2(shown(action), action);
    }

    // The herd codes follow the interface language, at once; the page's own
    // texts stay Portuguese.

    // A sync that sends the animal's change takes the pending banner away
    // on the page already open.
    void pendingBannerFollowsTheStoredRow()
    {
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.dirty = true;
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), false);
        QVERIFY(shown("pendingBanner"));
        row.dirty = false;
        m_db->upsertCattle(row);
        QTRY_VERIFY(!shown("pendingBanner"));
        QCOMPARE(text("uidValue"), QStringLiteral("1001"));
    }
    void labelsFollowTheLanguage()
    {
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.sex = QStringLiteral("M");
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), true);
        QCOMPARE(text("statusValue"), QStringLiteral("Ativo"));
        m_fx->services->localePreference().set(QStringLiteral("en"));
        QCOMPARE(text("statusValue"), QStringLiteral("Active"));
        QCOMPARE(text("sexValue"), QStringLiteral("Male"));
        QCOMPARE(text("footer"), QStringLiteral("Dados do SQLite local · use Sync para enviar ao servidor"));
    }

    // ---- the gain card ----------------------------------------------------------------

    void gainCard()
    {
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        storeWeighings(QStringLiteral("c1"), 10);
        const db::CattleRow row = *m_db->getCattle(QStringLiteral("c1"));
        const gmd::GmdProjection expected = *test::runTask(m_fx->services->gmdService()->forCattle(row));
        open(QStringLiteral("c1"), false);

        QVERIFY(shown("gainCard"));
        QCOMPARE(text("gmdValue"), toFixedHalfAway(expected.gmdKgDay, 3) + QStringLiteral(" kg/dia"));
        QString season = expected.seasonLabel + QStringLiteral(" · ") + expected.configSource;
        if (!expected.uf.isEmpty())
            season += QStringLiteral(" · ") + expected.uf;
        QCOMPARE(text("seasonValue"), season);
        QVERIFY(text("seasonValue").endsWith(QStringLiteral(" · GO")));
        QCOMPARE(text("cochoValue"), expected.cochoLabel + QStringLiteral(" × 1.0"));
        QCOMPARE(text("projectionValue"), QStringLiteral("%1 / %2 / %3 kg")
                                              .arg(toFixedHalfAway(*expected.kgAt30, 1),
                                                   toFixedHalfAway(*expected.kgAt60, 1),
                                                   toFixedHalfAway(*expected.kgAt90, 1)));
        QCOMPARE(text("methodLine"), expected.method + QStringLiteral(" · ") + expected.confidence);
        QCOMPARE(text("chartLegend"), QStringLiteral("Verde = pesagens. Cinza = média do lote. Azul = projeção."));
        auto *chart = test::child<GmdChart>(m_page, "gmdChart");
        QVERIFY(chart);
        QCOMPARE(chart->height(), 180);
        QCOMPARE(chart->projection().points.size(), 10);
        QVERIFY(chart->chartLayout().drawn);

        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_detail_chart")));
    }

    // Without weighings or weight the card stays, with the text in place
    // of the chart; without the farm there is no projection and no card.
    void gainCardWithoutChartOrProjection_data()
    {
        QTest::addColumn<bool>("farmStored");
        QTest::newRow("no weighing") << true;
        QTest::newRow("farm not stored") << false;
    }

    void gainCardWithoutChartOrProjection()
    {
        QFETCH(bool, farmStored);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        if (!farmStored)
            row.farmId = QStringLiteral("elsewhere");
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), true);
        QCOMPARE(shown("gainCard"), farmStored);
        if (farmStored)
            QVERIFY(test::child<GmdChart>(m_page, "gmdChart")->showsEmptyText());
    }

    // ---- the finance card ---------------------------------------------------------------

    void financeCard_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("priced");
        QTest::addColumn<QStringList>("rows"); // "name=value"; empty: no card
        const QString nbsp = QString(QChar(0x00A0));
        QTest::newRow("manager") << "manager" << true
                                 << QStringList{"purchaseValue=R$" + nbsp + "1.500,00",
                                                "saleValue=USD" + nbsp + "2.100,50", "soldAtValue=11/06/2024",
                                                "expensesValue=R$" + nbsp + "120,50",
                                                "holdingValue=R$" + nbsp + "25,00 (10 d)",
                                                "holdingEndValue=11/06/2024",
                                                "totalCostValue=R$" + nbsp + "1.645,50",
                                                "resultValue=R$" + nbsp + "455,00"};
        QTest::newRow("viewer with prices") << "viewer" << true
                                            << QStringList{"purchaseValue=R$" + nbsp + "1.500,00",
                                                           "saleValue=USD" + nbsp + "2.100,50",
                                                           "soldAtValue=11/06/2024"};
        QTest::newRow("viewer without prices") << "viewer" << false << QStringList{};
        QTest::newRow("owner without prices") << "owner" << false
                                              << QStringList{"purchaseValue=—", "saleValue=—",
                                                             "expensesValue=R$" + nbsp + "120,50",
                                                             "holdingValue=R$" + nbsp + "72,50 (29 d)",
                                                             "totalCostValue=R$" + nbsp + "193,00"};
    }

    void financeCard()
    {
        QFETCH(QString, role);
        QFETCH(bool, priced);
        QFETCH(QStringList, rows);
        storeFarm(role);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.acquisitionDate = QStringLiteral("2024-06-01");
        if (priced) {
            row.purchasePrice = 1500.0;
            row.salePrice = 2100.5;
            row.saleCurrency = QStringLiteral("USD");
            row.soldAt = QStringLiteral("2024-06-11");
        }
        m_db->upsertCattle(row);
        m_db->upsertFarmExpense(db::FarmExpensesCompanion{.id = QStringLiteral("e1"), .farmId = kFarm,
                                                          .category = QStringLiteral("vet"), .amount = 120.5,
                                                          .expenseDate = QStringLiteral("2024-06-05"),
                                                          .scope = QStringLiteral("cattle"),
                                                          .cattleId = QStringLiteral("c1")});
        m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{.id = QStringLiteral("p1"), .farmId = kFarm,
                                                                    .dailyHoldingCostPerHead = 2.5,
                                                                    .effectiveFrom = QStringLiteral("2024-01-01")});
        open(QStringLiteral("c1"), false);

        QCOMPARE(shown("financeCard"), !rows.isEmpty());
        QStringList allRows{"purchaseValue", "saleValue",      "soldAtValue",    "expensesValue",
                            "holdingValue",  "holdingEndValue", "totalCostValue", "resultValue"};
        for (const QString &expected : rows) {
            const QString name = expected.section(QLatin1Char('='), 0, 0);
            QCOMPARE(text(qPrintable(name)), expected.section(QLatin1Char('='), 1));
            allRows.removeOne(name);
        }
        for (const QString &absent : allRows)
            QVERIFY2(!test::child<QLabel>(m_page, qPrintable(absent)), qPrintable(absent));
    }

    // ---- the photo ----------------------------------------------------------------------

    // The picture actually shown decides the caption; the menu offers
    // "Remover foto" for any local path, even an empty one, or a server photo.
    void photoSource_data()
    {
        QTest::addColumn<QString>("local"); // "file", "gone", "empty" or "" for none
        QTest::addColumn<QString>("server"); // "ok", "404", "cut" (a picture cut short) or "" for none
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("offersRemove");
        const int placeholder = int(PhotoView::Mode::Placeholder);
        const int photo = int(PhotoView::Mode::Photo);
        QTest::newRow("local file") << "file" << "ok" << "Foto local (pendente de sync se dirty)" << photo << true;
        QTest::newRow("local file gone, server photo") << "gone" << "ok" << "Foto do servidor" << photo << true;
        QTest::newRow("server photo that fails") << "" << "404" << "Foto do servidor" << placeholder << true;
        QTest::newRow("server photo cut short") << "" << "cut" << "Foto do servidor" << placeholder << true;
        QTest::newRow("local file gone, nothing else") << "gone" << "" << "Sem foto" << placeholder << true;
        QTest::newRow("empty local path") << "empty" << "" << "Sem foto" << placeholder << true;
        QTest::newRow("no photo") << "" << "" << "Sem foto" << placeholder << false;
    }

    void photoSource()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QString, caption);
        QFETCH(int, mode);
        QFETCH(bool, offersRemove);
        test::ScriptedAnswer answer;
        answer.status = server == QLatin1String("404") ? 404 : 200;
        answer.body = server == QLatin1String("cut") ? cutShortJpeg() : pngBytes(Qt::blue);
        answer.contentType = "image/png";
        m_fx->server.on("GET", QStringLiteral("/media/c1.png"), answer);

        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        if (local == QLatin1String("file"))
            row.localPhotoPath = pickedPhoto(pngBytes(Qt::red));
        else if (local == QLatin1String("gone"))
            row.localPhotoPath = QDir(m_fx->root.documents()).filePath(QStringLiteral("gone.jpg"));
        else if (local == QLatin1String("empty"))
            row.localPhotoPath = QString();
        if (!server.isEmpty()) {
            QUrl url = m_fx->server.baseUrl();
            url.setPath(url.path() + QStringLiteral("/media/c1.png"));
            row.photoUrl = url.toString();
        }
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), false);

        QCOMPARE(text("photoCaption"), caption);
        auto *view = test::child<PhotoView>(m_page, "photoView");
        QCOMPARE(int(view->mode()), mode);
        if (mode == int(PhotoView::Mode::Photo))
            QCOMPARE(view->image().pixelColor(0, 0), local == QLatin1String("file") ? QColor(Qt::red) : QColor(Qt::blue));
        if (caption == QLatin1String("Foto do servidor")) {
            // The server of the API's own (loopback) origin gets the token.
            QCOMPARE(m_fx->server.count("GET", QStringLiteral("/media/c1.png")), 1);
            QCOMPARE(m_fx->server.requests().constLast().header("Authorization"), QByteArray("Bearer access-ana"));
        } else {
            QCOMPARE(m_fx->server.count("GET", QStringLiteral("/media/c1.png")), 0);
        }
        QStringList entries{QStringLiteral("Galeria / arquivo"), QStringLiteral("Câmera")};
        if (offersRemove)
            entries << QStringLiteral("Remover foto");
        QCOMPARE(openMenu(), entries);
    }

    // A server photo elsewhere is fetched without the token.
    void serverPhotoElsewhereGoesWithoutToken()
    {
        test::FakeServer other;
        QVERIFY(other.listen());
        test::ScriptedAnswer answer;
        answer.body = pngBytes(Qt::green);
        answer.contentType = "image/png";
        other.on("GET", QStringLiteral("/media/c1.png"), answer);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        QUrl url = other.baseUrl();
        url.setPath(url.path() + QStringLiteral("/media/c1.png"));
        row.photoUrl = url.toString();
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), false);
        QCOMPARE(int(test::child<PhotoView>(m_page, "photoView")->mode()), int(PhotoView::Mode::Photo));
        QCOMPARE(other.requests().size(), 1);
        QCOMPARE(other.requests().constFirst().header("Authorization"), QByteArray());
    }

    // Picking a file stores it as the photo; the controls stay disabled from
    // the choice until the change ends, a cancelled picker included.
    void galleryPhoto_data()
    {
        QTest::addColumn<QString>("pick"); // "image", "text" or "" (cancel)
        QTest::addColumn<QString>("snack");
        QTest::newRow("a picture") << "image" << "Foto salva offline. Sincronize para enviar.";
        QTest::newRow("not a picture") << "text" << "Erro na foto: Arquivo não é uma imagem válida.";
        QTest::newRow("cancelled") << "" << "";
    }

    void galleryPhoto()
    {
        QFETCH(QString, pick);
        QFETCH(QString, snack);
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        open(QStringLiteral("c1"), true);
        QSignalSpy finished(m_page.data(), &CattleDetailPage::photoChangeFinished);
        QVERIFY(photoControlsEnabled());
        QCOMPARE(openMenu(), (QStringList{QStringLiteral("Galeria / arquivo"), QStringLiteral("Câmera")}));
        choose("galleryAction");

        QVERIFY(m_page->isPhotoBusy());
        QVERIFY(!photoControlsEnabled());
        auto *dialog = test::child<QFileDialog>(m_page, "photoFileDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(dialog->nameFilters().constFirst().contains(QStringLiteral("*.png")));
        if (pick.isEmpty()) {
            dialog->reject();
        } else {
            const QString file = pickedPhoto(pick == QLatin1String("image") ? pngBytes(Qt::red)
                                                                            : QByteArray("no picture here"));
            dialog->selectFile(file);
            static_cast<QDialog *>(dialog)->accept(); // as its "Abrir" button does
        }
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!m_page->isPhotoBusy());
        QVERIFY(photoControlsEnabled());
        QCOMPARE(m_snack->currentText(), snack);

        const db::CattleRow stored = *m_db->getCattle(QStringLiteral("c1"));
        if (pick == QLatin1String("image")) {
            QVERIFY(stored.localPhotoPath && QFile::exists(*stored.localPhotoPath));
            QCOMPARE(text("photoCaption"), QStringLiteral("Foto local (pendente de sync se dirty)"));
            QCOMPARE(m_snack->currentDuration(), std::chrono::milliseconds(4000));
        } else {
            QCOMPARE(stored.localPhotoPath, std::nullopt);
            QCOMPARE(text("photoCaption"), QStringLiteral("Sem foto"));
        }
    }

    // "Remover foto" clears both photo columns and says so.
    void removePhoto()
    {
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.localPhotoPath = pickedPhoto(pngBytes(Qt::red));
        row.photoUrl = QStringLiteral("https://cdn.example.com/c1.jpg");
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), false);
        QSignalSpy finished(m_page.data(), &CattleDetailPage::photoChangeFinished);
        // Still busy when the result is told.
        std::optional<bool> busyWhenTold;
        connect(m_snack, &SnackBar::messageShown, this,
                [this, &busyWhenTold] { busyWhenTold = m_page->isPhotoBusy() && !photoControlsEnabled(); });
        openMenu();
        choose("removePhotoAction");
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(busyWhenTold, std::optional<bool>(true));
        QCOMPARE(m_snack->currentText(), QStringLiteral("Foto removida. Sincronize para aplicar no servidor."));
        const db::CattleRow stored = *m_db->getCattle(QStringLiteral("c1"));
        QCOMPARE(stored.localPhotoPath, std::nullopt);
        QCOMPARE(stored.photoUrl, std::nullopt);
        QCOMPARE(text("photoCaption"), QStringLiteral("Sem foto"));
        QVERIFY(photoControlsEnabled());
    }

    // "Câmera" on a computer without a camera says so in the interface
    // language, and nothing else happens: no dialog, the photo stays.
    void cameraWithoutACamera_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("message");
        QTest::newRow("pt") << "pt-BR" << "Câmera" << "Nenhuma câmera encontrada neste computador.";
        QTest::newRow("en") << "en" << "Camera" << "No camera found on this computer.";
        QTest::newRow("es") << "es" << "Cámara" << "No se encontró ninguna cámara en esta computadora.";
    }

    void cameraWithoutACamera()
    {
        QFETCH(QString, language);
        QFETCH(QString, entry);
        QFETCH(QString, message);
        m_fx->services->localePreference().set(language);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.localPhotoPath = pickedPhoto(pngBytes(Qt::red));
        m_db->upsertCattle(row);
        open(QStringLiteral("c1"), true);
        const db::CattleRow before = *m_db->getCattle(QStringLiteral("c1"));
        QSignalSpy finished(m_page.data(), &CattleDetailPage::photoChangeFinished);

        QCOMPARE(openMenu().value(1), entry);
        choose("cameraAction");
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_snack->currentText(), message);
        QCOMPARE(m_camera->captures, 0);
        QVERIFY(!test::child<QDialog>(m_page, "fakeCameraDialog"));
        QVERIFY(!m_page->isPhotoBusy());
        QVERIFY(photoControlsEnabled());
        QCOMPARE(m_db->getCattle(QStringLiteral("c1")), std::optional(before));
        QVERIFY(m_db->pendingQueue().isEmpty());
        QCOMPARE(text("photoCaption"), QStringLiteral("Foto local (pendente de sync se dirty)"));
        QCOMPARE(test::child<PhotoView>(m_page, "photoView")->image().pixelColor(0, 0), QColor(Qt::red));
    }

    // The camera's picture is stored as a picked file is: the photo file and
    // its queued upload, the message, the page showing it, a large picture
    // no larger than a stored photo may be. Closing the dialog without a
    // shot changes nothing; the controls stay disabled while it is open.
    void cameraPhoto_data()
    {
        QTest::addColumn<QSize>("taken"); // empty: the dialog closed without a shot
        QTest::addColumn<QSize>("stored");
        QTest::newRow("a picture") << QSize(640, 480) << QSize(640, 480);
        QTest::newRow("a large picture") << QSize(4000, 3000) << QSize(2048, 1536);
        QTest::newRow("closed without a shot") << QSize() << QSize();
    }

    void cameraPhoto()
    {
        QFETCH(QSize, taken);
        QFETCH(QSize, stored);
        m_camera->present = true;
        if (taken.isValid()) {
            m_camera->picture = QImage(taken, QImage::Format_RGB32);
            m_camera->picture.fill(Qt::green);
        }
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        open(QStringLiteral("c1"), true);
        QSignalSpy finished(m_page.data(), &CattleDetailPage::photoChangeFinished);
        openMenu();
        choose("cameraAction");
        auto *dialog = test::child<QDialog>(m_page, "fakeCameraDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(m_page->isPhotoBusy());
        QVERIFY(!photoControlsEnabled());
        if (taken.isValid())
            dialog->accept();
        else
            dialog->reject();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_camera->captures, 1);
        QVERIFY(!m_page->isPhotoBusy());
        QVERIFY(photoControlsEnabled());

        const db::CattleRow row = *m_db->getCattle(QStringLiteral("c1"));
        if (!taken.isValid()) {
            QCOMPARE(row.localPhotoPath, std::nullopt);
            QVERIFY(m_db->pendingQueue().isEmpty());
            QCOMPARE(m_snack->currentText(), QString());
            QCOMPARE(text("photoCaption"), QStringLiteral("Sem foto"));
            return;
        }
        QCOMPARE(m_snack->currentText(), QStringLiteral("Foto salva offline. Sincronize para enviar."));
        QCOMPARE(m_snack->currentDuration(), std::chrono::milliseconds(4000));
        QVERIFY(row.localPhotoPath);
        const QFileInfo file(*row.localPhotoPath);
        QCOMPARE(file.absolutePath(), QFileInfo(db::LocalDatabase::photosDirectory()).absoluteFilePath());
        QCOMPARE(QImageReader(file.absoluteFilePath()).size(), stored);
        const QList<db::SyncQueueRow> queued = m_db->pendingQueue();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.constFirst().entity, QStringLiteral("photo_upload"));
        QCOMPARE(queued.constFirst().op, QStringLiteral("create"));
        QCOMPARE(queued.constFirst().payloadJson,
                 QStringLiteral(R"({"cattle_id":"c1","local_path":"%1"})").arg(*row.localPhotoPath));
        QCOMPARE(text("photoCaption"), QStringLiteral("Foto local (pendente de sync se dirty)"));
        auto *view = test::child<PhotoView>(m_page, "photoView");
        QTRY_COMPARE(int(view->mode()), int(PhotoView::Mode::Photo));
        const QColor centre = view->image().pixelColor(view->image().rect().center());
        QVERIFY2(centre.green() > 200 && centre.red() < 60 && centre.blue() < 60, qPrintable(centre.name()));
    }

    // Opening a photo dialog (file or camera) leaves the page where the user
    // had scrolled it, while the dialog is open and after it closed, with or
    // without a new photo; so does "Câmera" without a camera.
    void photoDialogsKeepTheScrollPosition_data()
    {
        QTest::addColumn<QString>("source"); // "gallery", "camera" or "no camera"
        QTest::addColumn<bool>("picture");
        QTest::newRow("file dialog cancelled") << "gallery" << false;
        QTest::newRow("file picked") << "gallery" << true;
        QTest::newRow("camera closed") << "camera" << false;
        QTest::newRow("camera picture") << "camera" << true;
        QTest::newRow("no camera") << "no camera" << false;
    }

    void photoDialogsKeepTheScrollPosition()
    {
        QFETCH(QString, source);
        QFETCH(bool, picture);
        m_camera->present = source == QLatin1String("camera");
        m_camera->picture = QImage(64, 48, QImage::Format_RGB32);
        m_camera->picture.fill(Qt::green);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        row.notes = QStringLiteral("Vermifugada em março.");
        row.purchasePrice = 2450.0;
        m_db->upsertCattle(row);
        storeWeighings(QStringLiteral("c1"), 6);
        open(QStringLiteral("c1"), true, QSize(480, 640));
        QApplication::setActiveWindow(m_host.get());
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        QScrollBar *bar = test::child<QScrollArea>(m_page, "detailScroll")->verticalScrollBar();
        QVERIFY2(bar->maximum() > 400, qPrintable(QString::number(bar->maximum())));
        // Scrolled a little, the photo button still in view.
        const int position = 90;
        bar->setValue(position);
        auto *button = test::child<QPushButton>(m_page, "photoButton");
        QVERIFY(button->visibleRegion().boundingRect().height() == button->height());
        QSignalSpy finished(m_page.data(), &CattleDetailPage::photoChangeFinished);
        QSignalSpy settled(m_page.data(), &CattleDetailPage::detailsSettled);

        openMenu();
        QVERIFY(button->hasFocus());
        choose(source == QLatin1String("gallery") ? "galleryAction" : "cameraAction");
        QCOMPARE(bar->value(), position);
        QDialog *dialog = nullptr;
        if (source == QLatin1String("gallery"))
            dialog = test::child<QFileDialog>(m_page, "photoFileDialog");
        else if (source == QLatin1String("camera"))
            dialog = test::child<QDialog>(m_page, "fakeCameraDialog");
        if (dialog) {
            QTRY_VERIFY(dialog->isVisible());
            QCOMPARE(bar->value(), position);
            if (!picture) {
                dialog->reject();
            } else if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
                files->selectFile(pickedPhoto(pngBytes(Qt::red)));
                static_cast<QDialog *>(files)->accept();
            } else {
                dialog->accept();
            }
        }
        QTRY_COMPARE(finished.size(), 1);
        if (picture) {
            QTRY_COMPARE(settled.size(), 1); // the page read again, its cards back
            QVERIFY(m_db->getCattle(QStringLiteral("c1"))->localPhotoPath);
        }
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), position);
        // The focus is back on the (rebuilt) photo button.
        QTRY_COMPARE(m_host->focusWidget(), test::child<QPushButton>(m_page, "photoButton"));
    }

    // The capture dialog of a camera that is gone (unplugged after it was
    // listed) says so and takes no shot; pictures of it for review.
    void captureDialogOfAGoneCamera()
    {
        for (const Brightness brightness : {Brightness::Light, Brightness::Dark}) {
            BoviraTheme::apply(*qApp, brightness);
            CameraCaptureDialog dialog(QCameraDevice(), appLocalizationsFor(QStringLiteral("pt-BR")));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Câmera"));
            auto *status = test::child<QLabel>(&dialog, "cameraStatus");
            QCOMPARE(status->text(), QStringLiteral("Nenhuma câmera encontrada neste computador."));
            auto *shot = test::child<QPushButton>(&dialog, "shotButton");
            QVERIFY(!shot->isEnabled());
            QTest::mouseClick(shot, Qt::LeftButton);
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.picture().isNull());
            QVERIFY(test::saveGrab(dialog, brightness == Brightness::Light ? QStringLiteral("camera_dialog_light")
                                                                           : QStringLiteral("camera_dialog_dark")));
            QTest::mouseClick(test::child<QPushButton>(&dialog, "cancelButton"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    // A page closed while its server photo is on the way takes no harm.
    void closedWhileThePhotoLoads()
    {
        test::ScriptedAnswer slow;
        slow.body = pngBytes(Qt::blue);
        slow.contentType = "image/png";
        slow.delayMs = 200;
        m_fx->server.on("GET", QStringLiteral("/media/slow.png"), slow);
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        QUrl url = m_fx->server.baseUrl();
        url.setPath(url.path() + QStringLiteral("/media/slow.png"));
        row.photoUrl = url.toString();
        m_db->upsertCattle(row);
        m_host = std::make_unique<QWidget>();
        m_page = new CattleDetailPage(*m_fx->services, QStringLiteral("c1"), true, m_host.get());
        m_host->show();
        QTRY_COMPARE(m_fx->server.count("GET", QStringLiteral("/media/slow.png")), 1);
        QCOMPARE(int(test::child<PhotoView>(m_page, "photoView")->mode()), int(PhotoView::Mode::Loading));
        m_host.reset();
        QTest::qWait(400); // the answer arrives for a page that is gone
        QVERIFY(m_page.isNull());
    }

    // ---- edit and exclude ---------------------------------------------------------------

    void editAsksTheHost()
    {
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        open(QStringLiteral("c1"), true);
        QSignalSpy edit(m_page.data(), &CattleDetailPage::editRequested);
        QTest::mouseClick(test::child<QToolButton>(m_page, "editAction"), Qt::LeftButton);
        QTest::mouseClick(test::child<QPushButton>(m_page, "editOfflineButton"), Qt::LeftButton);
        QCOMPARE(edit.size(), 2);
        QCOMPARE(edit.at(0).at(0).value<db::CattleRow>().id, QStringLiteral("c1"));

        // The host reloads once the form has saved.
        db::CattleCompanion changed = animal(QStringLiteral("c1"), QStringLiteral("1001"));
        changed.visualTagLeft = QStringLiteral("88");
        m_db->upsertCattle(changed);
        m_page->reload();
        QCOMPARE(text("animalTitle"), QStringLiteral("E:88"));
    }

    void exclude_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("page of its own") << false;
        QTest::newRow("embedded") << true;
    }

    // "Cancelar" changes nothing; "Excluir" excludes, says so, and the page
    // of its own asks to close while the embedded one stays, reloaded.
    void exclude()
    {
        QFETCH(bool, embedded);
        m_db->upsertCattle(animal(QStringLiteral("c1"), QStringLiteral("1001")));
        open(QStringLiteral("c1"), embedded);
        QSignalSpy excluded(m_page.data(), &CattleDetailPage::excluded);
        QSignalSpy close(m_page.data(), &CattleDetailPage::closeRequested);

        QTest::mouseClick(test::child<QToolButton>(m_page, "excludeAction"), Qt::LeftButton);
        auto *box = test::child<QMessageBox>(m_page, "excludeDialog");
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Excluir animal?"));
        QVERIFY(box->informativeText().startsWith(QStringLiteral("Marca como excluído localmente")));
        QTest::mouseClick(test::child<QPushButton>(box, "cancelExcludeButton"), Qt::LeftButton);
        QTRY_VERIFY(!test::child<QMessageBox>(m_page, "excludeDialog"));
        QCOMPARE(m_db->getCattle(QStringLiteral("c1"))->status, QStringLiteral("active"));

        QTest::mouseClick(test::child<QToolButton>(m_page, "excludeAction"), Qt::LeftButton);
        box = test::child<QMessageBox>(m_page, "excludeDialog");
        QTest::mouseClick(test::child<QPushButton>(box, "confirmExcludeButton"), Qt::LeftButton);
        QTRY_COMPARE(excluded.size(), 1);
        QCOMPARE(excluded.at(0).at(0).toString(), QStringLiteral("c1"));
        QCOMPARE(m_db->getCattle(QStringLiteral("c1"))->status, QStringLiteral("excluded"));
        QCOMPARE(m_snack->currentText(), QStringLiteral("Excluído offline — sincronize para enviar."));
        QCOMPARE(close.size(), embedded ? 0 : 1);
        if (embedded)
            QCOMPARE(text("statusValue"), QStringLiteral("Excluído"));
    }

    // ---- texts --------------------------------------------------------------------------

    void money_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("text");
        const QString nbsp = QString(QChar(0x00A0));
        QTest::newRow("thousands") << 1234.5 << "BRL" << "R$" + nbsp + "1.234,50";
        QTest::newRow("no currency is BRL") << 10.0 << "" << "R$" + nbsp + "10,00";
        QTest::newRow("half a cent up") << 0.125 << "BRL" << "R$" + nbsp + "0,13";
        QTest::newRow("negative") << -50.0 << "BRL" << "R$" + nbsp + "-50,00";
        QTest::newRow("another currency") << 7.0 << "usd" << "USD" + nbsp + "7,00";
    }

    void money()
    {
        QFETCH(double, amount);
        QFETCH(QString, currency);
        QFETCH(QString, text);
        QCOMPARE(CattleDetailPage::formatMoney(amount, currency), text);
    }

    void storedDates_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a date") << "2021-03-05" << "05/03/2021";
        QTest::newRow("a date and time") << "2024-06-11T10:00:00" << "11/06/2024";
        QTest::newRow("not a date") << "março" << "março";
    }

    void storedDates()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(CattleDetailPage::formatStoredDate(stored), shown);
    }

    // ---- pictures for review ------------------------------------------------------------

    void grabs()
    {
        db::CattleCompanion row = animal(QStringLiteral("c1"), QStringLiteral("BR-1001"));
        row.name = QStringLiteral("Mimosa");
        row.visualTagLeft = QStringLiteral("123");
        row.visualTagRight = QStringLiteral("456");
        row.sex = QStringLiteral("F");
        row.category = QStringLiteral("novilha");
        row.breed = QStringLiteral("nelore");
        row.currentWeightKg = 376.5;
        row.birthDate = QStringLiteral("2022-08-14");
        row.paddockName = QStringLiteral("Piquete Sede 3");
        row.moduleName = QStringLiteral("Módulo Norte");
        row.purchasePrice = 2450.0;
        row.acquisitionDate = QStringLiteral("2024-01-10");
        row.notes = QStringLiteral("Chegou do leilão de Rio Verde. Vermifugada em março.");
        row.dirty = true;
        m_db->upsertCattle(row);
        storeWeighings(QStringLiteral("c1"), 10, 310);
        open(QStringLiteral("c1"), false, QSize(1200, 1900));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_detail_wide")));
        m_host.reset();
        open(QStringLiteral("c1"), true, QSize(420, 1900));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_detail_embedded")));

        // The photo menu over the page, light and dark.
        for (const Brightness brightness : {Brightness::Light, Brightness::Dark}) {
            BoviraTheme::apply(*qApp, brightness);
            m_host.reset();
            open(QStringLiteral("c1"), true, QSize(420, 720));
            QCOMPARE(openMenu().size(), 2);
            auto *menu = test::child<QMenu>(m_page, "photoMenu");
            QVERIFY(saveGrabWithPopup(*m_host, *menu,
                                      brightness == Brightness::Light ? QStringLiteral("cattle_detail_photo_menu_light")
                                                                      : QStringLiteral("cattle_detail_photo_menu_dark")));
            menu->hide();
        }
        BoviraTheme::apply(*qApp, Brightness::Light);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = runGmdChartTests(argc, argv);
    TestCattleDetailPage test;
    failures += QTest::qExec(&test, argc, argv);
    return failures;
}

#include "tst_cattle_detail_page.moc"
