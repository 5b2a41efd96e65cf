#pragma once

#include "support/fake_server.h"
#include "util/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QTextStream;

namespace bovira::test {

// A stand-in for the vendor's server with one demo account and one farm: the
// account calls, the farm list, and every record the application writes (the
// change queue's requests and those the chute, map and catalogue pages send
// themselves), kept in memory until it goes and served back by the farm
// pulls and the listings those pages read. Only a signed-in user's requests
// are served, and only for the farms that user owns.
class DemoBackend
{
public:
    // Answers every request that reaches `server`, each one logged as a line
    // "METHOD /path -> status" to `log` when one is given.
    explicit DemoBackend(FakeServer &server, QTextStream *log = nullptr);

    // Every answer leaves this late, as over a slow link (0: at once).
    void setAnswerDelay(int ms) { m_answerDelayMs = ms; }

    static QString demoUsername();
    static QString demoPassword();
    static QString demoFarmId();

private:
    struct Account
    {
        QString password;
        QString email;
        QString firstName;
        QString lastName;
        QString language;
        int id = 0;
    };

    struct Farm
    {
        QString id;
        QString owner;
        QString name;
        QString code;
        QString state;
        QString city;
        QDateTime updatedAt;
    };

    // One stored record: its object as served, the farm it belongs to and
    // when it last changed (what a pull "since" compares).
    struct Record
    {
        Json body;
        QString farm;
        QDateTime changedAt;
    };

    // The records of one kind, in the order they were made. A record stays
    // where it is while others come and go: handlers keep pointers to them.
    struct Collection
    {
        QStringList order;
        std::map<QString, Record> records;
    };

    struct Photo
    {
        QByteArray bytes;
        QByteArray contentType;
    };

    // A request as its handler gets it: the signed-in user (empty on the
    // routes open to anyone) and the ids the path held where its route has "*".
    struct Call
    {
        const RecordedRequest &request;
        QString user;
        QStringList ids;
    };
    using Handler = std::function<ScriptedAnswer(const Call &)>;

    struct Route
    {
        QByteArray method;
        QStringList pattern; // path segments; "*" takes any one segment
        bool signedIn = true;
        Handler handler;
    };

    // What a new record lacks, filled in before it is stored; an answer
    // refuses it instead. `farm` starts as the body's "farm".
    using Preparation = std::function<std::optional<ScriptedAnswer>(const Call &, Json &body, QString &farm)>;

    ScriptedAnswer dispatch(const RecordedRequest &request);
    void route(const QByteArray &method, const QString &path, Handler handler, bool signedIn = true);
    // POST of the collection's records, PATCH and DELETE of one of them,
    // as `methods` ("POST", "PATCH", "DELETE") name them.
    void routeCollection(const QString &path, const QString &kind, const QStringList &methods,
                         Preparation prepare = {});

    // --- account and farms ---------------------------------------------------
    ScriptedAnswer signIn(const Call &call);
    ScriptedAnswer refreshToken(const Call &call);
    ScriptedAnswer readUser(const Call &call);
    ScriptedAnswer patchUser(const Call &call);
    ScriptedAnswer registerAccount(const Call &call);
    ScriptedAnswer resendConfirmation(const Call &call);
    ScriptedAnswer resetPassword(const Call &call);
    ScriptedAnswer publicConfig(const Call &call);
    ScriptedAnswer listFarms(const Call &call);
    ScriptedAnswer createFarm(const Call &call);
    ScriptedAnswer syncPull(const Call &call);

    // --- records of any kind -------------------------------------------------
    ScriptedAnswer createRecord(const Call &call, const QString &kind, const Preparation &prepare);
    ScriptedAnswer patchRecord(const Call &call, const QString &kind);
    ScriptedAnswer deleteRecord(const Call &call, const QString &kind);

    // --- the herd -------------------------------------------------------------
    ScriptedAnswer patchCattle(const Call &call);
    ScriptedAnswer uploadPhoto(const Call &call);
    ScriptedAnswer readPhoto(const Call &call);
    ScriptedAnswer deletePhoto(const Call &call);
    ScriptedAnswer bulkMove(const Call &call);
    ScriptedAnswer bulkUpdate(const Call &call);
    ScriptedAnswer lockMapLot(const Call &call);
    ScriptedAnswer pauseProgram(const Call &call, bool pause);
    ScriptedAnswer listMapFeatures(const Call &call);

    // --- the chute ------------------------------------------------------------
    ScriptedAnswer listSessions(const Call &call);
    ScriptedAnswer completeSession(const Call &call);
    ScriptedAnswer listSessionRecords(const Call &call);
    ScriptedAnswer addSessionRecord(const Call &call);
    ScriptedAnswer lookUpAnimal(const Call &call);
    ScriptedAnswer readSeparations(const Call &call);
    ScriptedAnswer saveSeparations(const Call &call);
    ScriptedAnswer readImmediateSeparation(const Call &call);
    ScriptedAnswer saveImmediateSeparation(const Call &call);
    ScriptedAnswer listSessionVaccines(const Call &call);

    // What a new record of each kind gets from the server.
    std::optional<ScriptedAnswer> prepareAnimal(const Call &call, Json &animal, QString &farm);
    std::optional<ScriptedAnswer> prepareModule(const Call &call, Json &module, QString &farm);
    std::optional<ScriptedAnswer> preparePaddock(const Call &call, Json &paddock, QString &farm);
    std::optional<ScriptedAnswer> prepareTransaction(const Call &call, Json &transaction, QString &farm);
    std::optional<ScriptedAnswer> prepareProgram(const Call &call, Json &program, QString &farm);
    std::optional<ScriptedAnswer> prepareSupply(const Call &call, Json &supply, QString &farm);
    std::optional<ScriptedAnswer> prepareSession(const Call &call, Json &session, QString &farm);

    // The user of the request's bearer token; none when the token is missing or unknown.
    std::optional<QString> signedInUser(const RecordedRequest &request) const;
    static ScriptedAnswer notSignedIn(const RecordedRequest &request);
    Json issueTokens(const QString &username);
    Json userJson(const QString &username) const;
    static Json farmJson(const Farm &farm);
    const Farm *findFarm(const QString &id) const;
    // The farm when `user` owns it.
    const Farm *ownFarm(const QString &user, const QString &id) const;

    // The record of `kind` with that id in a farm of the user; none otherwise.
    Record *findRecord(const QString &kind, const QString &id, const QString &user);
    // Stores a new record, stamped with the server's times.
    Record &storeRecord(const QString &kind, const QString &id, const QString &farm, Json body);
    void removeRecord(const QString &kind, const QString &id);
    // The record changed now.
    static void touch(Record &record);
    // The listed animals of the user, all of them, or the answer that refuses the list.
    std::optional<ScriptedAnswer> animalsOf(const Call &call, const Json &body, QList<Record *> &animals);

    // The paddock's and its module's names written into an animal for its
    // "current_paddock".
    void placeAnimal(Json &animal) const;
    // Whether another animal of the farm, not excluded, carries the
    // animal's electronic tag.
    bool tagTaken(const QString &farm, const Json &animal, const QString &exceptId) const;
    // A uid for a new animal of the farm, unused there.
    QString newUid(const QString &farm);
    // The animal of the farm that one of the identifiers names; none when none does.
    Record *animalNamedBy(const QString &farm, const Json &keys);
    Json paddockFacts(Json paddock) const;
    // The paddocks of a module, told its new name and colour.
    void renameModulePaddocks(const QString &moduleId);

    FakeServer &m_server;
    QTextStream *m_log;
    QList<Route> m_routes;
    QHash<QString, Account> m_accounts;
    QHash<QString, QString> m_accessTokens;  // token -> user name
    QHash<QString, QString> m_refreshTokens; // token -> user name
    QList<Farm> m_farms;
    std::map<QString, Collection> m_store;   // by the pull's name of the kind
    QHash<QString, Photo> m_photos;          // by animal id
    int m_answerDelayMs = 0;
    int m_nextUid = 1;
    int m_photoVersion = 0;
};

} // namespace bovira::test
