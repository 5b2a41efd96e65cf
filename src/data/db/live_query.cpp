/*
 * Ties a query to its database's signals and decides when it runs; the reading itself is left to
 * refresh() and continueRun() in the derived class. start() connects once and makes the first run,
 * a write to a watched table calls refresh(), and continueLater() posts further steps to the event
 * loop. Closing or destroying the database leads to finish(), after which no new run starts.
 */
#include "data/db/live_query.h"

#include "data/db/table_notifier.h"

#include <QTimer>

namespace bovira::db {

LiveQueryBase::LiveQueryBase(TableNotifier *database, quint32 tables, QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_tables(tables)
{
}

void LiveQueryBase::start()
{
    if (m_finished)
        return;
    if (!m_database || m_database->isClosed()) {
        reportFailure(QStringLiteral("The database is closed."));
        finish();
        return;
    }
    if (!m_started) {
        m_started = true;
        connect(m_database, &TableNotifier::tablesUpdated, this, &LiveQueryBase::onTablesUpdated);
        connect(m_database, &TableNotifier::slicedTransactionEnded, this, &LiveQueryBase::onSlicedTransactionEnded);
        connect(m_database, &TableNotifier::closed, this, &LiveQueryBase::finish);
        connect(m_database, &QObject::destroyed, this, &LiveQueryBase::finish);
    }
    refresh(true);
}

void LiveQueryBase::reportFailure(const QString &message)
{
    Q_EMIT failed(message);
}

void LiveQueryBase::onTablesUpdated(quint32 tables)
{
    // Both are bit masks: a write to 0b0110 wakes a query on 0b0010, not one on 0b1000.
    if (!m_finished && (tables & m_tables))
        refresh(false);
}

void LiveQueryBase::onSlicedTransactionEnded()
{
    // A run that waited goes on; it starts over if the transaction wrote to
    // its tables (committed or not).
    if (!m_finished)
        continueLater();
}

qint64 LiveQueryBase::stepBudget() const
{
    if (m_stepBudgetNs)
        return *m_stepBudgetNs;
    return m_database ? m_database->liveQueryStepBudget() : kStepBudgetNs;
}

bool LiveQueryBase::canReadNow() const
{
    return m_database && !m_database->isClosed() && !m_database->inSlicedTransaction();
}

quint64 LiveQueryBase::writesSoFar() const
{
    return m_database ? m_database->writeCount(m_tables) : 0;
}

void LiveQueryBase::continueLater()
{
    if (m_continueScheduled)
        return;
    m_continueScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before continueRun(), so that the run can schedule its own next turn.
        m_continueScheduled = false;
        if (!m_finished)
            continueRun();
    });
}

void LiveQueryBase::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // When destroyed() led here, the QPointer is already null and Qt drops the connections itself.
    if (m_database)
        disconnect(m_database, nullptr, this, nullptr);
    Q_EMIT finished();
}

} // namespace bovira::db
