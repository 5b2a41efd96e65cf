#include "data/db/app_database.h"

#include "data/db/schema.h"

namespace bovira::db {

AppDatabase::AppDatabase(PathResolver resolvePath, QObject *parent)
    : Database(std::move(resolvePath), parent)
{
}

void AppDatabase::prepareSchema(Connection &connection)
{
    schema::migrate(connection);
}

QList<FarmRow> AppDatabase::listFarms()
{
    return select<Farms>().orderBy({asc(Farms::name)}).get();
}

std::optional<FarmRow> AppDatabase::getFarm(const QString &farmId)
{
    return select<Farms>().where(eq(Farms::id, farmId)).getSingleOrNull();
}

void AppDatabase::upsertFarm(const FarmsCompanion &farm)
{
    upsert<Farms>(farm);
}

} // namespace bovira::db
