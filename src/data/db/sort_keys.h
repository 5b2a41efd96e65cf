#pragma once

#include "data/db/sqlite_handle.h"

#include <QList>

#include <optional>
#include <vector>

namespace bovira::db {

// The sort keys of rows read in several steps, ordered afterwards the way
// SQLite's ORDER BY orders them: NULL first, then numbers by value, then
// texts byte by byte (the BINARY collation), then blobs; each term ascending
// or descending. Rows that tie keep the order in which they were added.
class SortKeys
{
public:
    explicit SortKeys(QList<bool> descending) : m_descending(std::move(descending)) {}

    // Adds the row at `row`: its row id in column 0, its keys after it.
    void add(const Statement &row);
    qsizetype size() const { return qsizetype(m_rowIds.size()); }
    // Sorts a part of the rows; true once all are sorted. Each call does at
    // most one run of kRunRows rows or one merge of two sorted runs, so that
    // a caller can spread a large sort over several event-loop turns.
    bool sortStep();
    static constexpr std::size_t kRunRows = 4096;
    // The row ids in sorted order, the first `limit` of them when given (all
    // sort steps made first).
    std::vector<qint64> sortedRowIds(std::optional<qint64> limit);

private:
    struct Cell
    {
        Statement::StorageClass storage = Statement::StorageClass::Null;
        qint64 integer = 0;
        double real = 0;
        QByteArray bytes;
    };
    static int compare(const Cell &a, const Cell &b);
    bool before(std::size_t left, std::size_t right) const;

    // The sort's progress: the row order, how far the first runs are sorted,
    // and the width of the runs being merged.
    std::vector<std::size_t> m_order;
    bool m_started = false;
    std::size_t m_runsSorted = 0;
    std::size_t m_width = 0;
    std::size_t m_mergeAt = 0;

    QList<bool> m_descending;
    std::vector<qint64> m_rowIds;
    std::vector<Cell> m_cells; // m_descending.size() per row
};

} // namespace bovira::db
