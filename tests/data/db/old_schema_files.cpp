/*
 * Builds the database file that an older schema version would have left. Two maps say when later
 * tables and columns appeared; writeFileAtVersion walks today's schema, skips what is newer than
 * the wanted version and creates the rest. Column definitions are today's, so only the presence of
 * a table or column follows the version, not a change in its type or default.
 */
#include "old_schema_files.h"

#include "data/db/schema.h"
#include "data/db/sqlite_handle.h"

#include <QHash>

namespace bovira::test {

namespace {

// The history of the file format, version by version.
const QHash<QString, int> &tableVersions()
{
    static const QHash<QString, int> versions{
        {"farms", 1}, {"cattle", 1}, {"sync_meta", 1},
        {"sync_queue", 2}, {"sync_conflicts", 2},
        {"modules", 3}, {"paddocks", 3}, {"chute_sessions_local", 3},
        {"saved_reports", 6},
        {"livestock_transactions", 7}, {"livestock_transaction_items", 7}, {"farm_expenses", 7},
        {"farm_cost_params_local", 7},
        {"weight_records", 8}, {"feed_products", 8}, {"lot_supplement_programs", 8},
        {"feed_supply_events", 8}, {"farm_season_configs", 8}, {"cattle_gmd_biases", 8},
        {"chute_records_local", 9}, {"map_features_local", 9},
        {"farm_vaccines", 11},
    };
    return versions;
}

// Holds only columns added after their table. A new column must be entered here with its version,
// or files of older versions would already contain it.
const QHash<QString, int> &columnVersions()
{
    static const QHash<QString, int> versions{
        {"cattle.dirty", 2},
        {"cattle.map_lng", 3}, {"cattle.map_lat", 3},
        {"cattle.local_photo_path", 4},
        {"cattle.map_lot_id", 5}, {"cattle.map_lot_locked", 5}, {"cattle.paddock_entered_at", 5},
        {"farms.my_role", 7},
        {"cattle.acquisition_date", 7}, {"cattle.acquisition_weight_kg", 7}, {"cattle.purchase_price", 7},
        {"cattle.purchase_pricing_unit", 7}, {"cattle.purchase_currency", 7}, {"cattle.sale_price", 7},
        {"cattle.sale_pricing_unit", 7}, {"cattle.sale_currency", 7}, {"cattle.sold_at", 7},
        {"cattle.sale_weight_kg", 7},
        {"cattle.sire_id", 9}, {"cattle.dam_id", 9},
        {"chute_sessions_local.separations_json", 9}, {"chute_sessions_local.assignments_json", 9},
        {"modules.usable_area_manual", 10}, {"modules.usable_area_ha", 10},
        {"paddocks.counts_in_module_stocking", 10},
        {"farm_expenses.chute_vaccine_id", 11},
    };
    return versions;
}

} // namespace

int tableIntroducedIn(const QString &table)
{
    // A table missing from the map gets 0, so it is written at every version.
    return tableVersions().value(table, 0);
}

int columnIntroducedIn(const QString &table, const QString &column)
{
    // An unlisted column is as old as its table: cattle.dirty gives 2, while an unlisted column of
    // paddocks gives 3.
    return columnVersions().value(table + QLatin1Char('.') + column, tableIntroducedIn(table));
}

void writeFileAtVersion(const QString &path, int version)
{
    db::Connection connection(path);
    for (const db::TableSchema *table : db::schema::allTables()) {
        const QString name = table->name();
        if (tableIntroducedIn(name) > version)
            continue;
        QStringList columns;
        for (const db::ColumnSpec &column : table->columns) {
            if (columnIntroducedIn(name, column.sqlName()) <= version)
                columns << column.definitionSql();
        }
        QString sql = QStringLiteral("CREATE TABLE \"%1\" (%2").arg(name, columns.join(QStringLiteral(", ")));
        // SQLite takes one primary key per table and AUTOINCREMENT only inside the column's own
        // definition, so a table with such a key gets no separate clause.
        if (!table->key().autoIncrementKey())
            sql += QStringLiteral(", PRIMARY KEY (\"%1\")").arg(table->key().sqlName());
        sql += QStringLiteral(");");
        connection.exec(sql.toUtf8());
    }
    connection.exec("PRAGMA user_version = " + QByteArray::number(version) + ';');
}

} // namespace bovira::test
