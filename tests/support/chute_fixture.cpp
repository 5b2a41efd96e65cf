/*
 * Holds the shared starting data of the chute tests: fixed names and paths, a signed-in user with
 * a farm, and an animal to look up. A test signs in with signInWithFarm first and passes the
 * database it returns to storeAnimal.
 */
#include "support/chute_fixture.h"

#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/tables/cattle.h"
#include "support/app_fixture.h"
#include "support/run_task.h"

namespace bovira::test::chute {

// The header's extern declarations give these constants external linkage; without that include
// they would be private to this file.
const QDateTime kNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
const QString kFarm = QStringLiteral("F1");
const QString kSession = QStringLiteral("s1");
// Carries the id in kSession, so the two have to change together.
const QString kLookupPath = QStringLiteral("/chute-sessions/s1/lookup/");
const QString kRecordsPath = QStringLiteral("/chute-sessions/s1/records/");

// Swaps each single quote, so {'id':'s1'} becomes {"id":"s1"}; a value can therefore hold no
// apostrophe.
QByteArray quoted(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// The stored session and the opened database have to name the same user.
std::shared_ptr<db::AppDatabase> signInWithFarm(AppFixture &fixture, const db::FarmsCompanion &farm)
{
    fixture.storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
    std::shared_ptr<db::AppDatabase> database = runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
    database->upsertFarm(farm);
    return database;
}

// The animal always goes to kFarm, so store that farm first.
void storeAnimal(db::AppDatabase &database, const QString &id, const QString &uid, const QString &leftTag,
                 double weightKg)
{
    database.upsertCattle(db::CattleCompanion{.id = id,
                                              .farmId = kFarm,
                                              .uid = uid,
                                              .name = QStringLiteral("Estrela"),
                                              .electronicTag = QStringLiteral("982000111"),
                                              .visualTagLeft = leftTag,
                                              .visualTagRight = QStringLiteral("R55"),
                                              .tattoo = QStringLiteral("T77"),
                                              .sex = QStringLiteral("F"),
                                              .category = QStringLiteral("novilha"),
                                              .breed = QStringLiteral("angus"),
                                              .status = QStringLiteral("active"),
                                              .pregnancyStatus = QStringLiteral("pregnant"),
                                              .currentWeightKg = weightKg});
}

} // namespace bovira::test::chute
