/*
 * Expands one column list many times, each time with a different per-column macro, so that a
 * table's types and functions cannot drift apart. The declaring macros emit the row, the companion
 * whose fields may be absent, and a table struct that numbers the columns in Idx; the implementing
 * macro emits the function bodies. Values go out through presentMask and bindPresent, and come
 * back through read, which goes by position, or map, which goes by name. List order is the shared
 * rule: enum values, column specs, mask bits, bind positions and read positions follow it.
 */
#pragma once

// One declaration per table: a column list macro of the form
//
//   #define FARMS_COLUMNS(X)
//       X(id,   "id",   Text, NotNull, none)
//       X(code, "code", Text, NotNull, text(""))
//
// (each line but the last ending in a backslash)
//
// (field name, SQL name, column type, nullability, default) yields the row
// type, the change set, the table definition with its schema and typed
// column references, and, through BOVIRA_IMPLEMENT_TABLE in one source file,
// their mapping, binding, toString and toJson.

#include "data/db/column.h"
#include "data/db/table.h"
#include "data/db/tables/table_list.h"
#include "util/json.h"

#include <array>

// The C++ type of a column, chosen by its type and nullability together. Both parameters are
// replaced by enumerator names, so Text with Nullable asks for the FieldType of ColumnType::Text
// and Nullability::Nullable. That one has to be a std::optional of QString, or copyWith for
// CattleRow would not compile.
#define BOVIRA_FIELD_TYPE(type, null)                                                             \
    ::bovira::db::FieldType<::bovira::db::ColumnType::type, ::bovira::db::Nullability::null>

// The empty braces value-initialise the field, so a fresh row holds 0 or false rather than
// garbage. The default from the column list is not used here: a CattleRow built in code does not
// start with the status "active", which goes into the column spec alone.
#define BOVIRA_ROW_FIELD(field, sql, type, null, dflt) BOVIRA_FIELD_TYPE(type, null) field{};
// Wraps the row's field type in a Value, which adds whether the field is given at all. A nullable
// column thus has three states: absent, present with none, and present with a value. presentMask,
// bindPresent and toColumns skip just the first, so a present none still counts as a change.
#define BOVIRA_COMPANION_FIELD(field, sql, type, null, dflt)                                      \
    ::bovira::db::Value<BOVIRA_FIELD_TYPE(type, null)> field{};
// The enumerators count up from 0 in list order, and the declaring macro closes them with count,
// which therefore equals the number of columns. In ChuteSessionsLocal, id is 0, assignmentsJson is
// 8 and count is 9. No column field may be named count, as the enum would then define it twice.
#define BOVIRA_COLUMN_INDEX(field, sql, type, null, dflt) field,
// One element of columnSpecs, with a trailing comma so that the next can follow. For mapLotLocked
// it is {"map_lot_locked", "mapLotLocked", ColumnType::Boolean, Nullability::NotNull,
// def::boolean(false)}. The default is looked up in the def namespace, so a list may use only the
// names that exist there. Elements follow list order, so columnSpecs[Idx::mapLotLocked] is this
// one.
#define BOVIRA_COLUMN_SPEC(field, sql, type, null, dflt)                                          \
    ::bovira::db::ColumnSpec{sql, #field, ::bovira::db::ColumnType::type,                         \
                             ::bovira::db::Nullability::null, ::bovira::db::def::dflt},
// A static member of the table struct under the field's own name. The enumerator of the same name
// does not clash because it sits in the nested Idx. A column field must not be named like another
// member of the struct, such as schema, read or map.
#define BOVIRA_COLUMN_REF(field, sql, type, null, dflt)                                           \
    static constexpr ::bovira::db::ColumnRef<BOVIRA_FIELD_TYPE(type, null)> field{Idx::field, sql};

// Chosen by pasting the ROWID argument onto the macro name; NoRowid expands to nothing. This
// member is outside the column list, so it has no Idx entry, and presentMask, bindPresent and
// toColumns pass over it, while equality and toString take it in. A column field named rowid would
// clash with it.
#define BOVIRA_ROWID_WithRowid ::bovira::db::Value<qint64> rowid{};
#define BOVIRA_ROWID_NoRowid
// Becomes the last value of the table's schema. The word that adds rowid to the companion also
// picks this flag, so the two agree. A word other than WithRowid or NoRowid pastes into an
// undefined name and stops the build.
#define BOVIRA_HAS_ROWID_WithRowid true
#define BOVIRA_HAS_ROWID_NoRowid false

// TableClass: its name in BOVIRA_TABLES, which gives its index. KeyField: the
// primary key's field. ROWID: WithRowid for tables keyed by text, NoRowid for
// the autoincrement ones.
#define BOVIRA_DECLARE_TABLE(TableClass, RowType, CompanionType, SqlName, COLUMNS, KeyField, ROWID) \
    BOVIRA_DECLARE_TABLE_AT(::bovira::db::table_index::TableClass, TableClass, RowType, CompanionType,  \
                            SqlName, COLUMNS, KeyField, ROWID)

// The same for a table outside the schema (a test's own), which gives its
// notification index itself.
#define BOVIRA_DECLARE_TABLE_AT(Index, TableClass, RowType, CompanionType, SqlName, COLUMNS, KeyField, \
                                ROWID)                                                            \
    struct RowType                                                                                \
    {                                                                                             \
        COLUMNS(BOVIRA_ROW_FIELD)                                                                 \
        bool operator==(const RowType &) const = default;                                         \
        QString toString() const;                                                                 \
        ::bovira::Json toJson() const;                                                            \
    };                                                                                            \
    struct CompanionType                                                                          \
    {                                                                                             \
        COLUMNS(BOVIRA_COMPANION_FIELD)                                                           \
        BOVIRA_ROWID_##ROWID                                                                      \
        bool operator==(const CompanionType &) const = default;                                   \
        QString toString() const;                                                                 \
        /* Present values by SQL column name, in column order. */                                 \
        QList<QPair<QString, ::bovira::db::SqlValue>> toColumns(bool nullToAbsent = false) const;  \
    };                                                                                            \
    struct TableClass                                                                             \
    {                                                                                             \
        using Row = RowType;                                                                      \
        using Companion = CompanionType;                                                          \
        struct Idx                                                                                \
        {                                                                                         \
            enum : int { COLUMNS(BOVIRA_COLUMN_INDEX) count };                                    \
        };                                                                                        \
        static_assert(Idx::count <= ::bovira::db::kMaxColumns,                                    \
                      "a table's present columns must fit one 64-bit mask");                      \
        static_assert((Index) >= 0 && (Index) < ::bovira::db::kMaxTables,                         \
                      "a table's notification bit must fit one 32-bit mask");                     \
        static constexpr std::array<::bovira::db::ColumnSpec, Idx::count> columnSpecs{            \
            {COLUMNS(BOVIRA_COLUMN_SPEC)}};                                                       \
        static constexpr ::bovira::db::TableSchema schema{SqlName,     #RowType,     #CompanionType, \
                                                          columnSpecs, Idx::KeyField,             \
                                                          Index,                                  \
                                                          BOVIRA_HAS_ROWID_##ROWID};              \
        COLUMNS(BOVIRA_COLUMN_REF)                                                                \
        static quint64 presentMask(const Companion &companion);                                   \
        /* Binds the present values from position `first` on; gives the next position. */         \
        static int bindPresent(const Companion &companion, ::bovira::db::Statement &statement,     \
                               int first);                                                        \
        /* Reads a row selected with columnListSql(), starting at column `first`. */              \
        static void read(const ::bovira::db::Statement &statement, int first, Row &row);          \
        static Row map(const ::bovira::db::SqlRow &row, const QString &prefix);                   \
    };                                                                                            \
    using TableClass##Table = ::bovira::db::Table<TableClass>;

// --- implementation -------------------------------------------------------

#define BOVIRA_ROW_TOSTRING(field, sql, type, null, dflt)                                         \
    ::bovira::db::detail::appendField(text, first, #field, ::bovira::db::codec::format(field));
// The keys are the C++ field names, not the SQL ones: a farm id goes out under "farmId", while
// toColumns and map use "farm_id". Renaming a field in a column list therefore changes the JSON
// too.
#define BOVIRA_ROW_TOJSON(field, sql, type, null, dflt) json[#field] = ::bovira::db::codec::json(field);
// Reads like the row's version, but field is a Value here, so codec::format receives the wrapper
// and not the bare value. There is no test for presence: absent fields are handed over as well.
// The locals text and first hide members of the same name, so no column field may be called
// either.
#define BOVIRA_COMPANION_TOSTRING(field, sql, type, null, dflt)                                   \
    ::bovira::db::detail::appendField(text, first, #field, ::bovira::db::codec::format(field));
// Absent fields leave no entry, so the list can be empty. The order is that of the column list,
// whatever order the fields were set in: a CattleCompanion given status and then farmId yields
// farm_id before status. QStringLiteral needs the SQL name to be a string literal in the list, not
// a constant.
#define BOVIRA_COMPANION_TOCOLUMNS(field, sql, type, null, dflt)                                  \
    if (field.present())                                                                          \
        columns.append({QStringLiteral(sql), ::bovira::db::codec::toSql(field.value())});
// The bit number is the column's index. A ChuteSessionsLocalCompanion with just name (2) and
// recordCount (6) present gives 4 + 64 = 68. The 1 must be widened before the shift:
// acquisitionWeightKg of Cattle has index 32, and shifting a 32-bit int that far is undefined.
#define BOVIRA_PRESENT_BIT(field, sql, type, null, dflt)                                          \
    if (companion.field.present())                                                                \
        mask |= quint64(1) << Def::Idx::field;
// The position advances only for a present field, so the bound values leave no gaps. With name and
// recordCount present and first = 1, they take positions 1 and 2, and bindPresent returns 3, where
// further values can follow. SQL built from presentMask has to name its columns from the lowest
// bit up, or values end up in the wrong columns.
#define BOVIRA_BIND_PRESENT(field, sql, type, null, dflt)                                         \
    if (companion.field.present())                                                                \
        ::bovira::db::codec::bind(statement, position++, companion.field.value());
// Goes purely by position, one result column per field, so the SELECT must list every column in
// list order. When two tables are read from one result, the second starts after the first:
// ChuteSessionsLocal fills columns 0 to 8, so ChuteRecordsLocal would be read with first = 9.
#define BOVIRA_READ_FIELD(field, sql, type, null, dflt)                                           \
    ::bovira::db::codec::readField(statement, column++, row.field, Def::schema.sqlName, sql);
// Looks the value up by name, so the order of the selected columns does not matter here. The
// prefix tells apart columns that two joined tables share, such as id. The source is called data
// in the function body because row is the result being filled.
#define BOVIRA_MAP_FIELD(field, sql, type, null, dflt)                                            \
    ::bovira::db::codec::mapField(data, ::bovira::db::detail::prefixedKey(prefix, sql), row.field, \
                                  Def::schema.sqlName, sql);

// Needs the companion's rowid member, so the ROWID word must match the declaration. WithRowid on a
// table declared NoRowid does not compile; the reverse does compile, but leaves rowid out of the
// text.
#define BOVIRA_COMPANION_ROWID_TOSTRING_WithRowid                                                 \
    ::bovira::db::detail::appendField(text, first, "rowid", ::bovira::db::codec::format(rowid));
#define BOVIRA_COMPANION_ROWID_TOSTRING_NoRowid

// Use it once per table, in a source file and in the namespace of the declaration, with the same
// column list: the functions are not inline, so a second expansion would define them twice. The
// alias Def is there because the per-column macros receive just the five column arguments and need
// a fixed name for the table struct.
#define BOVIRA_IMPLEMENT_TABLE(TableClass, RowType, CompanionType, COLUMNS, ROWID)                \
    QString RowType::toString() const                                                             \
    {                                                                                             \
        QString text = QStringLiteral(#RowType "(");                                              \
        bool first = true;                                                                        \
        COLUMNS(BOVIRA_ROW_TOSTRING)                                                              \
        return text + QLatin1Char(')');                                                           \
    }                                                                                             \
    ::bovira::Json RowType::toJson() const                                                        \
    {                                                                                             \
        ::bovira::Json json = ::bovira::Json::object();                                           \
        COLUMNS(BOVIRA_ROW_TOJSON)                                                                \
        return json;                                                                              \
    }                                                                                             \
    QString CompanionType::toString() const                                                       \
    {                                                                                             \
        QString text = QStringLiteral(#CompanionType "(");                                        \
        bool first = true;                                                                        \
        COLUMNS(BOVIRA_COMPANION_TOSTRING)                                                        \
        BOVIRA_COMPANION_ROWID_TOSTRING_##ROWID                                                   \
        return text + QLatin1Char(')');                                                           \
    }                                                                                             \
    QList<QPair<QString, ::bovira::db::SqlValue>> CompanionType::toColumns(bool) const            \
    {                                                                                             \
        QList<QPair<QString, ::bovira::db::SqlValue>> columns;                                    \
        COLUMNS(BOVIRA_COMPANION_TOCOLUMNS)                                                       \
        return columns;                                                                           \
    }                                                                                             \
    quint64 TableClass::presentMask(const Companion &companion)                                   \
    {                                                                                             \
        using Def = TableClass;                                                                   \
        quint64 mask = 0;                                                                         \
        COLUMNS(BOVIRA_PRESENT_BIT)                                                               \
        return mask;                                                                              \
    }                                                                                             \
    int TableClass::bindPresent(const Companion &companion, ::bovira::db::Statement &statement,    \
                                int first)                                                        \
    {                                                                                             \
        int position = first;                                                                     \
        COLUMNS(BOVIRA_BIND_PRESENT)                                                              \
        return position;                                                                          \
    }                                                                                             \
    void TableClass::read(const ::bovira::db::Statement &statement, int first, Row &row)          \
    {                                                                                             \
        using Def = TableClass;                                                                   \
        int column = first;                                                                       \
        COLUMNS(BOVIRA_READ_FIELD)                                                                \
    }                                                                                             \
    TableClass::Row TableClass::map(const ::bovira::db::SqlRow &data, const QString &prefix)      \
    {                                                                                             \
        using Def = TableClass;                                                                   \
        Row row;                                                                                  \
        COLUMNS(BOVIRA_MAP_FIELD)                                                                 \
        return row;                                                                               \
    }
