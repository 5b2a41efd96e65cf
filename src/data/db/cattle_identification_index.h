#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace bovira::db {

class Database;

// The texts an animal is looked up by at the chute; empty ones are skipped.
struct CattleIdentification
{
    QString uid;
    QString electronicTag;
    QString visualTag;
    QString tattoo;
};

// The identifiers of every animal in memory, in row-id order, so that a
// lookup among tens of thousands of animals reads no table. Before each
// lookup the index reads again the rows written since it last looked (the
// database's row change log), or everything when the log no longer knows.
class CattleIdentificationIndex
{
public:
    explicit CattleIdentificationIndex(Database &database);

    // The row id of the first active animal of the farm, in row-id order,
    // found by the first non-empty key that finds one: uid (ignoring case),
    // electronic tag (exactly), visual tag (upper-cased; a left or right tag
    // that equals or ends with it, or, for a key of digits only, a tag whose
    // digits equal it), tattoo (ignoring case).
    std::optional<qint64> find(const QString &farmId, const CattleIdentification &keys);

    // More written rows than this since the last lookup: everything is read again.
    static constexpr std::size_t kPatchLimit = 512;

private:
    struct Entry
    {
        qint64 rowId = 0;
        QString farmId;
        bool active = false;
        QString uid;           // upper-cased
        QString electronicTag; // as stored
        QString left;          // upper-cased
        QString right;         // upper-cased
        QString leftDigits;
        QString rightDigits;
        QString tattoo; // upper-cased
    };

    void refresh();
    void rebuild();
    void patch(const std::vector<qint64> &rowIds);
    static Entry entryOf(qint64 rowId, const QString &farmId, const QString &status, const QString &uid,
                         const QString &electronicTag, const QString &left, const QString &right,
                         const QString &tattoo);

    Database &m_database;
    std::vector<Entry> m_entries; // by row id, ascending
    bool m_valid = false;
    quint64 m_mark = 0;
};

} // namespace bovira::db
