/*
 * Creates the tables of a new database file and brings an older one up to kVersion. One list of
 * upgrade steps drives the upgrade and also answers in which version a table or column came. The
 * SQL is made from the TableSchema objects, which describe tables in their present shape, so a
 * step that creates a table gives it today's columns, and later steps that add to it find their
 * column there already. migrate() picks creation or upgrade from the stored user_version and runs
 * it with the new version number in one transaction.
 */
#include "data/db/schema.h"

#include "data/db/sqlite_handle.h"
#include "data/db/tables/all_tables.h"

#include <vector>

namespace bovira::db::schema {

namespace {

// One statement of an upgrade step: create a table with all its columns, or
// add one column when the table lacks it.
struct UpgradeStatement
{
    const TableSchema *table;
    const char *column; // null: create the table
};

UpgradeStatement create(const TableSchema &table)
{
    return {&table, nullptr};
}

// The column has to be one that the table's schema object still lists, because runUpgrade() takes
// its definition from there and not from the step.
UpgradeStatement add(const TableSchema &table, const char *column)
{
    return {&table, column};
}

struct UpgradeStep
{
    int version;
    std::vector<UpgradeStatement> statements;
};

// Step N brings a file from version N - 1 to N.
const std::array<UpgradeStep, 10> &upgradeSteps()
{
    // Keep the steps in ascending order, since an upgrade runs them as they stand here. They start
    // at 2 because version 1 is the starting point and has no step; 2 to 11 makes the ten entries.
    static const std::array<UpgradeStep, 10> steps{{
        {2, {add(Cattle::schema, "dirty"), create(SyncQueue::schema), create(SyncConflicts::schema)}},
        {3,
         {create(Modules::schema), create(Paddocks::schema), create(ChuteSessionsLocal::schema),
          add(Cattle::schema, "map_lng"), add(Cattle::schema, "map_lat")}},
        {4, {add(Cattle::schema, "local_photo_path")}},
        {5,
         {add(Cattle::schema, "map_lot_id"), add(Cattle::schema, "map_lot_locked"),
          add(Cattle::schema, "paddock_entered_at")}},
        {6, {create(SavedReports::schema)}},
        {7,
         {add(Farms::schema, "my_role"), add(Cattle::schema, "acquisition_date"),
          add(Cattle::schema, "acquisition_weight_kg"), add(Cattle::schema, "purchase_price"),
          add(Cattle::schema, "purchase_pricing_unit"), add(Cattle::schema, "purchase_currency"),
          add(Cattle::schema, "sale_price"), add(Cattle::schema, "sale_pricing_unit"),
          add(Cattle::schema, "sale_currency"), add(Cattle::schema, "sold_at"),
          add(Cattle::schema, "sale_weight_kg"), create(LivestockTransactions::schema),
          create(LivestockTransactionItems::schema), create(FarmExpenses::schema),
          create(FarmCostParamsLocal::schema)}},
        {8,
         {create(WeightRecords::schema), create(FeedProducts::schema),
          create(LotSupplementPrograms::schema), create(FeedSupplyEvents::schema),
          create(FarmSeasonConfigs::schema), create(CattleGmdBiases::schema)}},
        {9,
         {add(Cattle::schema, "sire_id"), add(Cattle::schema, "dam_id"),
          add(ChuteSessionsLocal::schema, "separations_json"),
          add(ChuteSessionsLocal::schema, "assignments_json"), create(ChuteRecordsLocal::schema),
          create(MapFeaturesLocal::schema)}},
        {10,
         {add(Modules::schema, "usable_area_manual"), add(Modules::schema, "usable_area_ha"),
          add(Paddocks::schema, "counts_in_module_stocking")}},
        {11, {create(FarmVaccines::schema), add(FarmExpenses::schema, "chute_vaccine_id")}},
    }};
    return steps;
}

// A new file skips the steps: it gets each table in its present shape and so lands on kVersion at
// once.
void runCreation(Connection &connection)
{
    for (const TableSchema *table : allTables())
        connection.exec(table->createTableSql().toUtf8());
}

void runUpgrade(Connection &connection, int from)
{
    for (const UpgradeStep &step : upgradeSteps()) {
        // A file at version 8 passes over steps 2 to 8 and runs 9, 10 and 11.
        if (from >= step.version)
            continue;
        for (const UpgradeStatement &statement : step.statements) {
            if (!statement.column) {
                connection.exec(statement.table->createTableSql().toUtf8());
                continue;
            }
            const QString column = QLatin1String(statement.column);
            // SQLite refuses to add a column that exists, and that error would undo the whole
            // upgrade. It is a normal case: a file at version 2 gets ChuteSessionsLocal in step 3
            // with separations_json already in it, and step 9 then has nothing to add.
            if (columnNames(connection, statement.table->name()).contains(column))
                continue;
            const int index = statement.table->columnIndex(column);
            Q_ASSERT(index >= 0);
            connection.exec(statement.table->addColumnSql(index).toUtf8());
        }
    }
}

#define BOVIRA_TABLE_SCHEMA(TableClass, accessor) &TableClass::schema,
// Each entry of BOVIRA_TABLES becomes the address of that class's static schema. The array is
// constexpr so that the checks below can read it while compiling.
constexpr std::array<const TableSchema *, kTableCount> kAllTables{BOVIRA_TABLES(BOVIRA_TABLE_SCHEMA)};
#undef BOVIRA_TABLE_SCHEMA

// The live queries hear of a write by the table's bit: each table's index
// must be its place in the list, and no two tables may share a name.
constexpr bool indexesFollowTheList()
{
    for (std::size_t i = 0; i < kAllTables.size(); ++i) {
        if (kAllTables[i]->tableIndex != int(i))
            return false;
    }
    return true;
}

constexpr bool namesAreDistinct()
{
    for (std::size_t i = 0; i < kAllTables.size(); ++i) {
        for (std::size_t j = i + 1; j < kAllTables.size(); ++j) {
            if (kAllTables[i]->sqlName == kAllTables[j]->sqlName)
                return false;
        }
    }
    return true;
}

static_assert(indexesFollowTheList(), "a table's index must be its place in BOVIRA_TABLES");
static_assert(namesAreDistinct(), "two tables share one SQL name");

} // namespace

const std::array<const TableSchema *, kTableCount> &allTables()
{
    return kAllTables;
}

// Works backwards: starts from today's tables and takes out those that a later step creates. For
// version 10 only the table of FarmVaccines goes, as step 11 makes it.
QStringList tablesAtVersion(int version)
{
    QStringList names;
    for (const TableSchema *table : allTables())
        names.append(table->name());
    for (const UpgradeStep &step : upgradeSteps()) {
        if (step.version <= version)
            continue;
        for (const UpgradeStatement &statement : step.statements) {
            if (!statement.column)
                names.removeAll(statement.table->name());
        }
    }
    return names;
}

int tableIntroducedIn(const TableSchema &table)
{
    for (const UpgradeStep &step : upgradeSteps()) {
        for (const UpgradeStatement &statement : step.statements) {
            // Tables are matched by address, so pass the schema object of the table class itself;
            // a copy of it would match no step and be dated to version 1.
            if (statement.table == &table && !statement.column)
                return step.version;
        }
    }
    return 1;
}

// A column named in no step is as old as its table, and a name the table does not have gets that
// same answer. For ChuteSessionsLocal, separations_json gives 9 and its other early columns give
// 3.
int columnIntroducedIn(const TableSchema &table, const QString &column)
{
    for (const UpgradeStep &step : upgradeSteps()) {
        for (const UpgradeStatement &statement : step.statements) {
            if (statement.table == &table && statement.column && column == QLatin1String(statement.column))
                return step.version;
        }
    }
    return tableIntroducedIn(table);
}

int userVersion(Connection &connection)
{
    Statement statement(connection, "PRAGMA user_version;", false);
    return statement.step() ? int(statement.int64(0)) : 0;
}

QList<QString> columnNames(Connection &connection, const QString &table)
{
    Statement statement(connection, "SELECT name FROM pragma_table_info(?);", false);
    statement.bind(1, table);
    QList<QString> names;
    while (statement.step())
        names.append(statement.text(0));
    return names;
}

void migrate(Connection &connection)
{
    // A file that is up to date is opened without asking for the write lock.
    if (userVersion(connection) == kVersion)
        return;
    // One transaction: a failure or a kill half-way leaves the file as it was,
    // and the journal makes each CREATE or ALTER cost no disk sync of its own.
    // IMMEDIATE takes the write lock before the version is read, so that a
    // second process opening the same file meanwhile waits and then finds the
    // work done.
    connection.exec("BEGIN IMMEDIATE;");
    // BEGIN stays outside the try: if it fails, there is no transaction to roll back.
    try {
        const int stored = userVersion(connection);
        if (stored == 0)
            runCreation(connection);
        else if (stored != kVersion)
            runUpgrade(connection, stored);
        if (stored != kVersion)
            connection.exec("PRAGMA user_version = " + QByteArray::number(kVersion) + ';');
        connection.exec("COMMIT;");
    } catch (...) {
        // A failing ROLLBACK must not replace the first error, which is the one the caller needs;
        // the throw after this block passes that one on.
        try {
            connection.exec("ROLLBACK;");
        } catch (const DatabaseException &) {
            // SQLite may have rolled back on its own already.
        }
        throw;
    }
}

} // namespace bovira::db::schema
