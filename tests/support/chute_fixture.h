#pragma once

#include "data/db/tables/farms.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::test {

class AppFixture;

// What the chute tests stand on: session s1 of farm F1, the time its tests
// fix the clock at, the server paths of the session, and "ana" signed in
// with that farm in her database.
namespace chute {

extern const QDateTime kNow;
extern const QString kFarm;
extern const QString kSession;
extern const QString kLookupPath;
extern const QString kRecordsPath;

// JSON written with single quotes for double ones.
QByteArray quoted(const char *text);

// Signs "ana" in on `fixture` and opens her database with `farm` stored.
std::shared_ptr<db::AppDatabase> signInWithFarm(AppFixture &fixture, const db::FarmsCompanion &farm);

// An active pregnant heifer "Estrela" of kFarm with every identifier set:
// electronic tag 982000111, left tag `leftTag`, right tag R55, tattoo T77.
void storeAnimal(db::AppDatabase &database, const QString &id, const QString &uid, const QString &leftTag,
                 double weightKg = 350.5);

} // namespace chute

} // namespace bovira::test
