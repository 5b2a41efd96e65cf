/*
 * Sorts rows by key values read from a query, following SQLite's order of storage classes, and
 * does so in steps that a caller can spread out. KeyTable keeps the cells of all rows in one flat
 * array beside the row ids. SortKeys leaves that table as it is and sorts an array of positions
 * into it. sortStep() has to be called until it returns true; sorted() and sortedRowIds() do that
 * themselves before they copy anything out.
 */
#include "data/db/sort_keys.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace bovira::db {

namespace {

using Storage = Statement::StorageClass;

// Null comes before numbers, numbers before text, text before blobs. Integer and Real share a rank
// so that they are compared by value.
int rank(Storage storage)
{
    switch (storage) {
    case Storage::Null:
        return 0;
    case Storage::Integer:
    case Storage::Real:
        return 1;
    case Storage::Text:
        return 2;
    case Storage::Blob:
        return 3;
    }
    return 0;
}

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// Expects the row id in column 0 and the sort terms after it, in the order of m_descending.
void KeyTable::add(const Statement &row)
{
    m_rowIds.push_back(row.int64(0));
    for (qsizetype i = 0; i < m_descending.size(); ++i) {
        const int column = int(i) + 1;
        Cell cell;
        cell.storage = row.storageClass(column);
        switch (cell.storage) {
        case Storage::Integer:
            cell.integer = row.int64(column);
            break;
        case Storage::Real:
            cell.real = row.real(column);
            break;
        case Storage::Text:
        case Storage::Blob:
            cell.bytes = row.bytes(column);
            break;
        case Storage::Null:
            break;
        }
        m_cells.push_back(std::move(cell));
    }
}

// With three terms, entry 2 has cells 6 to 8. Both tables must have the same number of terms.
void KeyTable::append(const KeyTable &other, std::size_t index)
{
    const std::size_t terms = std::size_t(m_descending.size());
    m_rowIds.push_back(other.m_rowIds[index]);
    for (std::size_t t = 0; t < terms; ++t)
        m_cells.push_back(other.m_cells[index * terms + t]);
}

void KeyTable::reserve(std::size_t entries)
{
    m_rowIds.reserve(entries);
    m_cells.reserve(entries * std::size_t(m_descending.size()));
}

int KeyTable::compare(const Cell &a, const Cell &b)
{
    const int byRank = threeWay(rank(a.storage), rank(b.storage));
    if (byRank != 0)
        return byRank;
    switch (a.storage) {
    case Storage::Null:
        return 0;
    case Storage::Integer:
    case Storage::Real:
        // Two integers never pass through floating point, where a double could not tell 2^53 from
        // 2^53 + 1.
        if (a.storage == Storage::Integer && b.storage == Storage::Integer)
            return threeWay(a.integer, b.integer);
        // long double holds every 64-bit integer exactly on the platforms we build for.
        return threeWay(a.storage == Storage::Integer ? static_cast<long double>(a.integer) : a.real,
                        b.storage == Storage::Integer ? static_cast<long double>(b.integer) : b.real);
    case Storage::Text:
    case Storage::Blob: {
        // The first differing byte decides; if there is none, the shorter value goes first, "ab"
        // before "abc".
        const qsizetype common = std::min(a.bytes.size(), b.bytes.size());
        const int bytes = common == 0 ? 0 : std::memcmp(a.bytes.constData(), b.bytes.constData(), std::size_t(common));
        if (bytes != 0)
            return bytes < 0 ? -1 : 1;
        return threeWay(a.bytes.size(), b.bytes.size());
    }
    }
    return 0;
}

// The first term that differs decides, turned round if it is descending, which also puts nulls
// last there. Equal keys fall back to the ascending row id, so the result does not depend on
// std::sort, which may reorder equals.
bool KeyTable::before(const KeyTable &a, std::size_t left, const KeyTable &b, std::size_t right)
{
    const std::size_t terms = std::size_t(a.m_descending.size());
    for (std::size_t t = 0; t < terms; ++t) {
        const int c = compare(a.m_cells[left * terms + t], b.m_cells[right * terms + t]);
        if (c != 0)
            return a.m_descending[qsizetype(t)] ? c > 0 : c < 0;
    }
    return a.m_rowIds[left] < b.m_rowIds[right];
}

// Each call sorts one run or merges one pair. With 2.5 times kRunRows rows, three calls sort runs,
// the fourth merges the first two, the fifth merges in the short one and the sixth returns true.
bool SortKeys::sortStep()
{
    const std::size_t count = m_keys.size();
    const auto less = [this](std::size_t left, std::size_t right) { return before(left, right); };
    // The positions are laid out once, on the first call, so no keys may be added after it.
    if (!m_started) {
        m_started = true;
        m_order.resize(count);
        std::iota(m_order.begin(), m_order.end(), std::size_t(0));
        m_width = kRunRows;
    }
    // Runs of kRunRows sorted one by one, then merged two by two.
    if (m_runsSorted < count) {
        const std::size_t end = std::min(count, m_runsSorted + kRunRows);
        std::sort(m_order.begin() + std::ptrdiff_t(m_runsSorted), m_order.begin() + std::ptrdiff_t(end), less);
        m_runsSorted = end;
        return false;
    }
    while (m_width < count) {
        const std::size_t middle = m_mergeAt + m_width;
        // A run without a partner is sorted already and waits for a wider pass.
        if (middle >= count) {
            m_mergeAt = 0;
            m_width *= 2;
            continue;
        }
        const std::size_t end = std::min(count, middle + m_width);
        std::inplace_merge(m_order.begin() + std::ptrdiff_t(m_mergeAt), m_order.begin() + std::ptrdiff_t(middle),
                           m_order.begin() + std::ptrdiff_t(end), less);
        m_mergeAt = end;
        return false;
    }
    return true;
}

KeyTable SortKeys::sorted(std::optional<qint64> limit)
{
    while (!sortStep()) {
    }
    std::size_t count = m_order.size();
    // A negative limit gives no rows, and one beyond the end gives them all.
    if (limit)
        count = std::min(count, std::size_t(std::max<qint64>(*limit, 0)));
    // The result takes over the directions, so before() can go on comparing its entries.
    KeyTable result(m_keys.descending());
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        result.append(m_keys, m_order[i]);
    return result;
}

std::vector<qint64> SortKeys::sortedRowIds(std::optional<qint64> limit)
{
    const KeyTable keys = sorted(limit);
    std::vector<qint64> ids;
    ids.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        ids.push_back(keys.rowId(i));
    return ids;
}

} // namespace bovira::db
