#pragma once

#include "data/db/sqlite_handle.h"

#include <QList>

#include <optional>
#include <vector>

namespace bovira::db {

// The sort keys of rows, one entry per row: its row id and the values of the
// ORDER BY terms, compared the way SQLite orders them: NULL first, then
// numbers by value, then texts byte by byte (the BINARY collation), then
// blobs; each term ascending or descending. Entries whose keys tie order by
// row id, so every order is total.
class KeyTable
{
public:
    KeyTable() = default;
    explicit KeyTable(QList<bool> descending) : m_descending(std::move(descending)) {}

    // Adds the row at `row`: its row id in column 0, its keys after it.
    void add(const Statement &row);
    // Adds entry `index` of `other` (a table of the same terms).
    void append(const KeyTable &other, std::size_t index);
    void reserve(std::size_t entries);

    std::size_t size() const { return m_rowIds.size(); }
    qint64 rowId(std::size_t index) const { return m_rowIds[index]; }
    const QList<bool> &descending() const { return m_descending; }

    // Whether entry `left` of `a` comes before entry `right` of `b`.
    static bool before(const KeyTable &a, std::size_t left, const KeyTable &b, std::size_t right);

private:
    struct Cell
    {
        Statement::StorageClass storage = Statement::StorageClass::Null;
        qint64 integer = 0;
        double real = 0;
        QByteArray bytes;
    };
    static int compare(const Cell &a, const Cell &b);

    QList<bool> m_descending;
    std::vector<qint64> m_rowIds;
    std::vector<Cell> m_cells; // m_descending.size() per entry
};

// Sorts the keys of many rows, a part at a time so that a caller can spread
// a large sort over several event-loop turns.
class SortKeys
{
public:
    explicit SortKeys(QList<bool> descending) : m_keys(std::move(descending)) {}

    void add(const Statement &row) { m_keys.add(row); }
    qsizetype size() const { return qsizetype(m_keys.size()); }

    // Sorts a part of the rows; true once all are sorted. Each call does at
    // most one run of kRunRows rows or one merge of two sorted runs.
    bool sortStep();
    static constexpr std::size_t kRunRows = 4096;
    // The keys in sorted order, the first `limit` of them when given (all
    // sort steps made first).
    KeyTable sorted(std::optional<qint64> limit);
    // Their row ids alone.
    std::vector<qint64> sortedRowIds(std::optional<qint64> limit);

private:
    bool before(std::size_t left, std::size_t right) const { return KeyTable::before(m_keys, left, m_keys, right); }

    KeyTable m_keys;
    // The sort's progress: the entry order, how far the first runs are
    // sorted, and the width of the runs being merged.
    std::vector<std::size_t> m_order;
    bool m_started = false;
    std::size_t m_runsSorted = 0;
    std::size_t m_width = 0;
    std::size_t m_mergeAt = 0;
};

} // namespace bovira::db
