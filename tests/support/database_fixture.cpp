/*
 * Builds a test's database file from the schema template, inside the fixture's own data folder.
 */
#include "support/database_fixture.h"

#include "support/schema_template.h"

namespace bovira::test {

DatabaseFixture::DatabaseFixture(const QDateTime &now, const QString &fileName)
    : m_clock(now)
{
    // m_root is declared first, so its folder already exists here.
    const QString path = m_root.filePath(fileName);
    m_database = std::make_shared<db::AppDatabase>(pathFromTemplate(path));
}

} // namespace bovira::test
