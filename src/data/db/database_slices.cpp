// Long transactions applied in slices, with the event loop running between
// them, under the database's write lock.

#include "data/db/database.h"
#include "data/db/sqlite_handle.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <exception>
#include <limits>

#include <sqlite3.h>

namespace bovira::db {

void Database::refuseStrayWrite()
{
    throw DatabaseException(QStringLiteral("A write reached the database while a transaction applied in slices "
                                           "was open; writers that wait take the write lock first."));
}

QCoro::Task<> Database::transactionInSlices(std::function<bool()> step, std::chrono::microseconds budget)
{
    AsyncMutex::Guard lock = co_await writeLock();
    // Notifications of earlier writes go out first: no live query runs while
    // the transaction is open, and none reads its rows before the commit.
    while (m_flushScheduled)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (m_transactionDepth > 0)
        throw DatabaseException(QStringLiteral("A transaction in slices cannot join another transaction."));
    beginTransaction();
    m_slicedTransaction = true;

    // Negative (or too long to count in nanoseconds): one slice for everything.
    const bool cut = budget.count() >= 0 && budget.count() <= std::numeric_limits<qint64>::max() / 1000;
    const qint64 budgetNs = cut ? qint64(budget.count()) * 1000 : 0;
    std::exception_ptr failure;
    try {
        for (;;) {
            bool more = true;
            m_insideSlice = true;
            try {
                QElapsedTimer slice;
                slice.start();
                do {
                    more = step();
                } while (more && (!cut || slice.nsecsElapsed() < budgetNs));
            } catch (...) {
                m_insideSlice = false;
                throw;
            }
            m_insideSlice = false;
            if (!more)
                break;
            // The slice's changes go into the log now, as uncommitted
            // frames, rather than all at the commit: a large page cache would
            // otherwise keep them and make the commit one long turn.
            if (m_walKeeper) {
                const int flushed = sqlite3_db_cacheflush(connection().handle());
                if (flushed != SQLITE_OK && flushed != SQLITE_BUSY)
                    connection().throwLastError(flushed);
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // Closing ended the connection, and SQLite rolled the transaction
            // back with it.
            if (m_closed)
                throw DatabaseException(QStringLiteral("The database was closed while a transaction was applied."));
        }
        m_slicedTransaction = false;
        commitTransaction();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_slicedTransaction = false;
        rollbackTransaction();
    }
    if (!m_closed)
        Q_EMIT slicedTransactionEnded();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace bovira::db
