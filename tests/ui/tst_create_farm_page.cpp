/*
 * Drives the farm creation form by simulated typing and clicks, with a scripted local server
 * answering the POST. Each test gets a new server fixture and a repository built on it, fills the
 * form through fill(), submits it through create(), and then compares the labels, the signals, the
 * recorded request and the local database. The server's answer has to be scripted, or the server
 * closed, before the form is submitted.
 */
#include "config/bovira_theme.h"
#include "data/farms/farm_repository.h"
#include "support/find_child.h"
#include "support/grab.h"
#include "support/server_fixture.h"
#include "ui/create_farm_page.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace bovira;

class TestCreateFarmPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<FarmRepository> m_farms;


    // Types at the end of whatever the fields already hold, so it suits a page not yet filled. A
    // state code missing from the list would make findData() return -1 and leave no state
    // selected; an empty code types nothing.
    void fill(CreateFarmPage &page, const QString &name, const QString &stateCode, const QString &code)
    {
        QTest::keyClicks(test::child<QLineEdit>(&page, "name"), name);
        QComboBox *state = test::child<QComboBox>(&page, "state");
        state->setCurrentIndex(state->findData(stateCode));
        QTest::keyClicks(test::child<QLineEdit>(&page, "code"), code);
    }

    // wait() only notices a signal emitted after it starts, so this suits submissions that end in
    // the event loop, not ones refused during the click. A failed QVERIFY returns from this helper
    // alone; the calling test goes on.
    void create(CreateFarmPage &page)
    {
        QSignalSpy finished(&page, &CreateFarmPage::requestFinished);
        QTest::mouseClick(test::child<QPushButton>(&page, "createButton"), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>();
        QVERIFY(m_fx->ready());
        m_farms = std::make_shared<FarmRepository>(m_fx->api, m_fx->db);
    }

    // The repository goes before the fixture whose api and database it was built on.
    void cleanup()
    {
        m_farms.reset();
        m_fx.reset();
    }

    void offersTheTwentySevenStates()
    {
        CreateFarmPage page(m_farms, true);
        QComboBox *state = test::child<QComboBox>(&page, "state");
        QCOMPARE(state->count(), 27);
        QCOMPARE(state->itemText(0), QStringLiteral("AC — Acre"));
        QCOMPARE(state->itemData(26).toString(), QStringLiteral("TO"));
        // -1 means nothing is preselected, so the user has to choose a state.
        QCOMPARE(state->currentIndex(), -1);
    }

    // A name of three spaces counts as missing. One click must report both fields, and no request
    // may reach the server.
    void missingFieldsShowTogether()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
        CreateFarmPage page(m_farms, true);
        page.resize(900, 700);
        page.show();
        QTest::keyClicks(test::child<QLineEdit>(&page, "name"), QStringLiteral("   "));
        QTest::mouseClick(test::child<QPushButton>(&page, "createButton"), Qt::LeftButton);
        QCOMPARE(test::child<QLabel>(&page, "nameError")->text(), QStringLiteral("Informe o nome da fazenda."));
        QCOMPARE(test::child<QLabel>(&page, "stateError")->text(), QStringLiteral("Selecione a UF."));
        QVERIFY(m_fx->server.requests().isEmpty());
        QVERIFY(test::saveGrab(page, QStringLiteral("create_farm_page")));
    }

    void createdFromTheSettings()
    {
        // Echoes the request body back with 201, so the farm the page stores is the one it sent.
        m_fx->server.setHandler("POST", "/farms/", [](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.status = 201;
            answer.body = request.body;
            return answer;
        });
        CreateFarmPage page(m_farms, true);
        page.show();
        QSignalSpy created(&page, &CreateFarmPage::farmCreated);
        QSignalSpy snack(&page, &CreateFarmPage::snackBarRequested);
        fill(page, QStringLiteral(" Santa Maria "), QStringLiteral("MT"), QStringLiteral(" FSM-01 "));
        create(page);
        const Json sent = Json::parse(m_fx->server.requests().last().body.toStdString());
        // The code was typed as " FSM-01 "; the blanks around it are gone before sending, as they
        // are from the name in the message below.
        QCOMPARE(sent.at("code").get<std::string>(), std::string("FSM-01"));
        QCOMPARE(created.count(), 1);
        QCOMPARE(snack.first().first().toString(), QStringLiteral("Fazenda «Santa Maria» criada."));
        QCOMPARE(page.createdFarm()->state, QStringLiteral("MT"));
        QCOMPARE(m_fx->db->listFarms().size(), 1);
    }

    void firstFarmRoad()
    {
        // The lambda is called on the spot: on() receives a finished answer, here a 201 without a
        // body set, and the page must still report the farm as created.
        m_fx->server.on("POST", "/farms/", [] {
            test::ScriptedAnswer answer;
            answer.status = 201;
            return answer;
        }());
        // Declared before the page because its callbacks hold references to both counters.
        int created = 0;
        int logouts = 0;
        CreateFarmPage page(m_farms, false, [&] { ++created; }, [&] { ++logouts; });
        page.show();
        QCOMPARE(test::child<QLabel>(&page, "title")->text(), QStringLiteral("Criar sua fazenda"));
        QVERIFY(!test::child<QPushButton>(&page, "backLink"));
        QToolButton *logout = test::child<QToolButton>(&page, "logoutButton");
        QCOMPARE(logout->toolTip(), QStringLiteral("Sair"));
        QTest::mouseClick(logout, Qt::LeftButton);
        QCOMPARE(logouts, 1);
        fill(page, QStringLiteral("Boa Vista"), QStringLiteral("GO"), QString());
        create(page);
        QCOMPARE(created, 1);
        // A code left blank is omitted from the JSON rather than sent as an empty string.
        QVERIFY(!Json::parse(m_fx->server.requests().last().body.toStdString()).contains("code"));
    }

    void failureKeepsTheInput()
    {
        m_fx->server.close();
        CreateFarmPage page(m_farms, true);
        page.show();
        fill(page, QStringLiteral("Boa Vista"), QStringLiteral("GO"), QString());
        create(page);
        QCOMPARE(test::child<QLabel>(&page, "error")->text(),
                 QStringLiteral("Sem conexão. É preciso internet para criar a fazenda no servidor."));
        QCOMPARE(test::child<QLineEdit>(&page, "name")->text(), QStringLiteral("Boa Vista"));
        // The button has to be usable again so the same input can be resubmitted, and nothing may
        // be stored for a farm the server did not accept.
        QVERIFY(test::child<QPushButton>(&page, "createButton")->isEnabled());
        QVERIFY(m_fx->db->listFarms().isEmpty());
    }
};

QTEST_MAIN(TestCreateFarmPage)
#include "tst_create_farm_page.moc"
