#pragma once

#include <QList>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace bovira::db {

// An immutable list of rows kept in shared chunks: a copy shares every
// chunk, and a list made from another one (a live select updated in place)
// shares the runs of rows it keeps and holds only its new rows anew. No
// chunk grows past kChunkRows rows, so no single block is ever large (the
// allocator would map and zero a fresh one each time).
//
// It reads like a constant QList: size(), at(), first(), iteration.
template <typename Row>
class RowSequence
{
public:
    using value_type = Row;
    using Chunk = std::vector<Row>;
    static constexpr qsizetype kChunkRows = 1024;

    // A run of rows of one chunk.
    struct Slice
    {
        std::shared_ptr<const Chunk> chunk;
        qsizetype from = 0;
        qsizetype count = 0;
    };

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row *;
        using reference = const Row &;

        const_iterator() = default;
        reference operator*() const { return (*(*m_slices)[m_slice].chunk)[std::size_t(m_at)]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            const Slice &slice = (*m_slices)[m_slice];
            if (++m_at == slice.from + slice.count) {
                ++m_slice;
                m_at = m_slice < m_slices->size() ? (*m_slices)[m_slice].from : 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const
        {
            return m_slice == other.m_slice && m_at == other.m_at;
        }

    private:
        friend class RowSequence;
        const_iterator(const std::vector<Slice> *slices, std::size_t slice)
            : m_slices(slices), m_slice(slice), m_at(slice < slices->size() ? (*slices)[slice].from : 0)
        {
        }
        const std::vector<Slice> *m_slices = nullptr;
        std::size_t m_slice = 0;
        qsizetype m_at = 0;
    };
    using iterator = const_iterator;

    // Builds a list: rows of its own, and runs shared with other lists.
    class Builder
    {
    public:
        // Room for this many rows of its own (the next chunks are made to
        // fit them, up to kChunkRows each).
        void reserveOwn(qsizetype rows) { m_ownExpected = rows; }

        void append(Row row)
        {
            if (!m_open || qsizetype(m_open->size()) == kChunkRows) {
                m_open = std::make_shared<Chunk>();
                m_open->reserve(std::size_t(std::clamp<qsizetype>(m_ownExpected, 1, kChunkRows)));
            }
            m_open->push_back(std::move(row));
            m_ownExpected = std::max<qsizetype>(0, m_ownExpected - 1);
            const qsizetype at = qsizetype(m_open->size()) - 1;
            if (!m_slices.empty() && m_slices.back().chunk == m_open && end(m_slices.back()) == at)
                ++m_slices.back().count;
            else
                m_slices.push_back({m_open, at, 1});
            ++m_size;
        }

        // Appends a row made by default, to be filled in before finish().
        // The reference holds until then as long as no more rows of its
        // own are appended than reserveOwn() made room for.
        Row &appendDefault()
        {
            append(Row());
            return m_open->back();
        }

        // Shares `count` rows of `from`, starting at `index`.
        void appendShared(const RowSequence &from, qsizetype index, qsizetype count)
        {
            if (count <= 0)
                return;
            std::size_t slice = from.sliceAt(index);
            qsizetype offset = index - from.startOf(slice);
            while (count > 0) {
                const Slice &source = from.m_slices[slice];
                const qsizetype taken = std::min(count, source.count - offset);
                appendSlice(Slice{source.chunk, source.from + offset, taken});
                count -= taken;
                offset = 0;
                ++slice;
            }
        }

        qsizetype size() const { return m_size; }

        RowSequence finish()
        {
            RowSequence sequence;
            sequence.m_slices = std::move(m_slices);
            sequence.index();
            *this = Builder();
            return sequence;
        }

    private:
        static qsizetype end(const Slice &slice) { return slice.from + slice.count; }
        void appendSlice(Slice slice)
        {
            m_size += slice.count;
            if (!m_slices.empty() && m_slices.back().chunk == slice.chunk && end(m_slices.back()) == slice.from) {
                m_slices.back().count += slice.count;
                return;
            }
            m_slices.push_back(std::move(slice));
        }

        std::vector<Slice> m_slices;
        std::shared_ptr<Chunk> m_open; // the chunk that takes the next own rows
        qsizetype m_ownExpected = 0;
        qsizetype m_size = 0;
    };

    RowSequence() = default;
    // Takes the rows of a list.
    explicit RowSequence(QList<Row> rows)
    {
        Builder builder;
        builder.reserveOwn(rows.size());
        for (Row &row : rows)
            builder.append(std::move(row));
        *this = builder.finish();
    }

    qsizetype size() const { return m_ends.empty() ? 0 : m_ends.back(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }

    const Row &at(qsizetype index) const
    {
        const std::size_t slice = sliceAt(index);
        const Slice &s = m_slices[slice];
        return (*s.chunk)[std::size_t(s.from + index - startOf(slice))];
    }
    const Row &operator[](qsizetype index) const { return at(index); }
    const Row &first() const { return at(0); }
    const Row &last() const { return at(size() - 1); }

    const_iterator begin() const { return const_iterator(&m_slices, 0); }
    const_iterator end() const { return const_iterator(&m_slices, m_slices.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // A list of its own (copies every row).
    QList<Row> toList() const
    {
        QList<Row> rows;
        rows.reserve(size());
        for (const Row &row : *this)
            rows.append(row);
        return rows;
    }

    // The runs it is made of, in order.
    const std::vector<Slice> &slices() const { return m_slices; }
    // The rows its chunks hold, its own and others' (what it keeps alive).
    qsizetype heldRows() const
    {
        std::vector<const Chunk *> chunks;
        chunks.reserve(m_slices.size());
        for (const Slice &slice : m_slices)
            chunks.push_back(slice.chunk.get());
        std::sort(chunks.begin(), chunks.end());
        chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
        qsizetype held = 0;
        for (const Chunk *chunk : chunks)
            held += qsizetype(chunk->size());
        return held;
    }
    // Made of so many small runs (or keeping so many rows that it no longer
    // shows alive) that it should be compacted.
    bool isFragmented() const
    {
        const qsizetype rows = size();
        if (qsizetype(m_slices.size()) > 8 * (rows / kChunkRows) + 32)
            return true;
        return qsizetype(m_slices.size()) > 4 && heldRows() > 2 * rows + kChunkRows;
    }

    friend bool operator==(const RowSequence &a, const RowSequence &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const RowSequence &a, const QList<Row> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    template <typename>
    friend class RowCompaction;

    std::size_t sliceAt(qsizetype index) const
    {
        return std::size_t(std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin());
    }
    qsizetype startOf(std::size_t slice) const { return slice == 0 ? 0 : m_ends[slice - 1]; }
    void index()
    {
        m_ends.clear();
        m_ends.reserve(m_slices.size());
        qsizetype end = 0;
        for (const Slice &slice : m_slices)
            m_ends.push_back(end += slice.count);
    }

    std::vector<Slice> m_slices;
    std::vector<qsizetype> m_ends; // where each slice ends, counted from the start
};

// Rewrites a fragmented list a part at a time: long runs that use at least
// half of their chunk stay shared, the rows of the other runs are copied
// together into full chunks of their own. What it gives is never fragmented.
template <typename Row>
class RowCompaction
{
public:
    using Sequence = RowSequence<Row>;
    // Runs of at least this many rows are kept as they are.
    static constexpr qsizetype kKeptRun = Sequence::kChunkRows / 4;

    explicit RowCompaction(Sequence from) : m_from(std::move(from)) {}

    // Goes through at least `rows` more rows; true once done.
    bool step(qsizetype rows)
    {
        const auto &slices = m_from.m_slices;
        qsizetype done = 0;
        while (m_slice < slices.size() && done < rows) {
            const auto &slice = slices[m_slice];
            if (slice.count >= kKeptRun && 2 * slice.count >= qsizetype(slice.chunk->size())) {
                m_builder.appendShared(m_from, m_from.startOf(m_slice), slice.count);
                done += 1; // nothing copied
            } else {
                for (qsizetype i = 0; i < slice.count; ++i)
                    m_builder.append((*slice.chunk)[std::size_t(slice.from + i)]);
                done += slice.count;
            }
            ++m_slice;
        }
        return m_slice == slices.size();
    }

    Sequence take() { return m_builder.finish(); }

private:
    Sequence m_from;
    typename Sequence::Builder m_builder;
    std::size_t m_slice = 0;
};

} // namespace bovira::db
