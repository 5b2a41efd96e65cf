#pragma once

#include "data/db/app_database.h"
#include "support/fixed_clock.h"
#include "support/temp_data_root.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace bovira::test {

// One test function's database: the file `fileName` in a fresh data folder,
// copied from the schema template when the database first opens it, with the
// clock standing at `now`. Made in init() and dropped in cleanup(),
// after whatever else holds the database; the database goes first, then the
// clock, then the folder.
class DatabaseFixture
{
public:
    DatabaseFixture(const QDateTime &now, const QString &fileName);

    TempDataRoot &root() { return m_root; }
    FixedClock &clock() { return m_clock; }
    const std::shared_ptr<db::AppDatabase> &database() const { return m_database; }

private:
    TempDataRoot m_root;
    FixedClock m_clock;
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::test
