/*
 * Finds an animal by its identifiers in a sorted in-memory copy of the cattle table. Each find
 * first runs refresh, which leaves the copy alone, patches the changed rows, or reads the whole
 * table through rebuild. Both ways build entries with entryOf, so the upper-cased fields compare
 * directly with upper-cased keys. m_mark ties the copy to a point in the row change log, and
 * m_valid tells whether the copy can be brought up to date from there.
 */
#include "data/db/cattle_identification_index.h"

#include "data/db/database.h"
#include "data/db/tables/cattle.h"

#include <algorithm>

namespace bovira::db {

namespace {

QByteArray nameOf(std::string_view name)
{
    return QByteArray(name.data(), qsizetype(name.size()));
}

// The identifying columns of the cattle table, after its row id.
QByteArray identificationColumns()
{
    // The place in this list is the column number that rebuild and patch read, from 0 for the row
    // id to 7 for the tattoo; a new order here has to be followed in both.
    QByteArray columns = "rowid";
    for (const std::string_view name : {Cattle::farmId.name, Cattle::status.name, Cattle::uid.name,
                                        Cattle::electronicTag.name, Cattle::visualTagLeft.name,
                                        Cattle::visualTagRight.name, Cattle::tattoo.name})
        columns += ", \"" + nameOf(name) + '"';
    return columns;
}

const QByteArray &selectAllSql()
{
    // patch searches m_entries by bisection, so the rows have to arrive sorted by row id.
    static const QByteArray sql = "SELECT " + identificationColumns() + " FROM \"" + nameOf(Cattle::schema.sqlName)
                                  + "\" ORDER BY rowid";
    return sql;
}

const QByteArray &selectOneSql()
{
    static const QByteArray sql = "SELECT " + identificationColumns() + " FROM \"" + nameOf(Cattle::schema.sqlName)
                                  + "\" WHERE rowid = ?";
    return sql;
}

bool digitsOnly(const QString &text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString digitsIn(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

} // namespace

CattleIdentificationIndex::CattleIdentificationIndex(Database &database)
    : m_database(database)
{
}

CattleIdentificationIndex::Entry CattleIdentificationIndex::entryOf(qint64 rowId, const QString &farmId,
                                                                    const QString &status, const QString &uid,
                                                                    const QString &electronicTag,
                                                                    const QString &left, const QString &right,
                                                                    const QString &tattoo)
{
    Entry entry;
    entry.rowId = rowId;
    entry.farmId = farmId;
    // Only this exact spelling counts as active; an animal with another status stays in the index,
    // but find passes over it.
    entry.active = status == QLatin1String("active");
    entry.uid = uid.toUpper();
    entry.electronicTag = electronicTag;
    entry.left = left.toUpper();
    entry.right = right.toUpper();
    entry.leftDigits = digitsIn(entry.left);
    entry.rightDigits = digitsIn(entry.right);
    entry.tattoo = tattoo.toUpper();
    return entry;
}

void CattleIdentificationIndex::rebuild()
{
    // Stays false until the last row is read, so a throw on the way makes the next refresh start
    // over.
    m_valid = false;
    m_entries.clear();
    m_database.trackRowChanges(Cattle::schema);
    // Nothing is written while this reads: the mark holds for what is read.
    m_mark = m_database.rowChangeMark(Cattle::schema);
    Database::Lease lease(m_database.statement(selectAllSql()));
    while (lease->step()) {
        m_entries.push_back(entryOf(lease->int64(0), lease->text(1), lease->text(2), lease->text(3), lease->text(4),
                                    lease->text(5), lease->text(6), lease->text(7)));
    }
    m_valid = true;
}

void CattleIdentificationIndex::patch(const std::vector<qint64> &rowIds)
{
    const quint64 mark = m_database.rowChangeMark(Cattle::schema);
    Database::Lease lease(m_database.statement(selectOneSql()));
    for (const qint64 rowId : rowIds) {
        // Gives the row's own entry or the place where it belongs: with entries 3, 7 and 9, row 5
        // lands on 7 and is inserted before it, which keeps the order.
        const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), rowId,
                                         [](const Entry &entry, qint64 id) { return entry.rowId < id; });
        const bool known = at != m_entries.end() && at->rowId == rowId;
        lease->bind(1, rowId);
        // A row written and deleted again between two lookups gives no result and has no entry
        // either, so nothing happens for it.
        if (lease->step()) {
            Entry entry = entryOf(rowId, lease->text(1), lease->text(2), lease->text(3), lease->text(4),
                                  lease->text(5), lease->text(6), lease->text(7));
            if (known)
                *at = std::move(entry);
            else
                m_entries.insert(at, std::move(entry));
        } else if (known) {
            m_entries.erase(at); // deleted
        }
        lease->reset();
    }
    // Stored only once the whole list is done, so a throw leaves the older mark in place.
    m_mark = mark;
}

void CattleIdentificationIndex::refresh()
{
    if (!m_valid) {
        rebuild();
        return;
    }
    const std::optional<std::vector<qint64>> changed = m_database.rowChangesSince(Cattle::schema, m_mark);
    // 512 changed rows are still patched; 513 lead to a rebuild.
    if (!changed || changed->size() > kPatchLimit) {
        rebuild();
        return;
    }
    if (!changed->empty()) {
        try {
            patch(*changed);
        } catch (...) {
            m_valid = false; // half patched: read everything next time
            throw;
        }
    }
}

std::optional<qint64> CattleIdentificationIndex::find(const QString &farmId, const CattleIdentification &keys)
{
    try {
        refresh();
    } catch (...) {
        m_valid = false;
        m_entries.clear();
        throw;
    }
    // Trimming comes before the empty check in firstMatch, so a key of spaces alone is skipped
    // like a missing one.
    const QString uidKey = keys.uid.trimmed().toUpper();
    const QString electronicKey = keys.electronicTag.trimmed();
    const QString visualKey = keys.visualTag.trimmed().toUpper();
    const QString tattooKey = keys.tattoo.trimmed().toUpper();

    const auto firstMatch = [&](const QString &key, auto matches) -> std::optional<qint64> {
        // endsWith accepts an empty text, so without this an empty visual key would match
        // unrelated tags.
        if (key.isEmpty())
            return std::nullopt;
        for (const Entry &entry : m_entries) {
            if (entry.active && entry.farmId == farmId && matches(entry))
                return entry.rowId;
        }
        return std::nullopt;
    };
    if (auto found = firstMatch(uidKey, [&](const Entry &e) { return e.uid == uidKey; }))
        return found;
    if (auto found = firstMatch(electronicKey, [&](const Entry &e) { return e.electronicTag == electronicKey; }))
        return found;
    const bool visualDigits = digitsOnly(visualKey);
    // Both rules are tried on one entry before the next, so a lower row id that matches by digits
    // wins over a higher one whose tag equals the key. Key 123 finds the tag A1-23B by its digits,
    // though the tag does not end in 123; key 23 does not find it.
    if (auto found = firstMatch(visualKey, [&](const Entry &e) {
            if (e.left.endsWith(visualKey) || e.right.endsWith(visualKey))
                return true;
            return visualDigits && (e.leftDigits == visualKey || e.rightDigits == visualKey);
        }))
        return found;
    return firstMatch(tattooKey, [&](const Entry &e) { return e.tattoo == tattooKey; });
}

} // namespace bovira::db
