#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace bovira::db {

class TableNotifier;

// A query that runs again whenever a table it reads has been written. It
// gives its result once when listened to and once more after each write
// (after the commit for writes inside a transaction). Closing the database
// ends it.
//
// A query read in steps (a large select) runs its first time at once and its
// later runs a few milliseconds per event-loop turn, so that the window
// stays responsive while a large result is read again. Such a run waits
// while a transaction in slices is open (it must not show rows that are not
// committed), starts over when a table it reads is written before it ends,
// and gives only complete results; until then `latest()` keeps the last one.
// A listener that can show a part of a list first may ask for a staged
// first run (setStagedFirstRun): its first rows at once, then the whole
// result over later turns. One that must not read the first run in the turn
// it listens (a page that opens over a large table) asks for the first run
// in steps (setFirstRunInSteps): the whole result, over later turns.
class LiveQueryBase : public QObject
{
    Q_OBJECT
public:
    LiveQueryBase(TableNotifier *database, quint32 tables, QObject *parent);

    quint32 tables() const { return m_tables; }
    bool isFinished() const { return m_finished; }

    // Time given to a run read in steps in one event-loop turn.
    static constexpr qint64 kStepBudgetNs = 8'000'000;
    // A budget that reads each run whole, in the turn it starts.
    static constexpr qint64 kWholeRun = -1;
    // The time this query's runs in steps get per turn: 0 gives one step per
    // turn, kWholeRun (any negative value) the whole run at once. Without
    // one of its own, a query takes its database's (see
    // Database::setLiveQueryStepBudget), read at every turn.
    void setStepBudget(qint64 nanoseconds) { m_stepBudgetNs = nanoseconds; }
    qint64 stepBudget() const;
    // Results of this many rows and more are freed on a worker thread.
    static constexpr qsizetype kReleaseAwayRows = 4096;

    // Until a whole result has been given, runs read in steps (the first
    // one too) go a step budget per turn, and hand over their first
    // `firstRows` rows as soon as they have them: that part comes first,
    // then the whole result. 0, the default, reads the first run whole in
    // the turn it starts and gives whole results only. Call before listen().
    void setStagedFirstRun(qsizetype firstRows) { m_firstRows = firstRows; }
    qsizetype stagedFirstRows() const { return m_firstRows; }
    // The latest result is whole, not the first part of a staged run.
    bool isComplete() const { return m_complete; }

    // The first run too is read a step budget per turn, from the turn after
    // listen() on: listen() reads nothing, and the result comes whole once
    // it has been read (no first part; see setStagedFirstRun for that).
    // Call before listen().
    void setFirstRunInSteps(bool inSteps = true) { m_firstRunInSteps = inSteps; }
    bool firstRunInSteps() const { return m_firstRunInSteps; }

Q_SIGNALS:
    // The query failed; the message is the error's text.
    void failed(const QString &message);
    // The database was closed; no more results come.
    void finished();

protected:
    // Starts listening and runs the query once.
    void start();
    // Runs the query again; `first` is the run made when listening starts.
    virtual void refresh(bool first) = 0;
    void reportFailure(const QString &message);

    // For runs read in steps: whether the database lets a step read now,
    // the count of writes to the query's tables so far (a run whose count
    // changed starts over), and a later turn for the next steps.
    bool canReadNow() const;
    quint64 writesSoFar() const;
    void continueLater();
    virtual void continueRun() {}
    // A run now hands over its first rows before the rest.
    bool staging() const { return m_firstRows > 0 && !m_complete; }
    void setComplete(bool complete) { m_complete = complete; }

private:
    void onTablesUpdated(quint32 tables);
    void onSlicedTransactionEnded();
    void finish();

    QPointer<TableNotifier> m_database;
    quint32 m_tables;
    bool m_started = false;
    bool m_finished = false;
    bool m_continueScheduled = false;
    std::optional<qint64> m_stepBudgetNs;
    qsizetype m_firstRows = 0;
    bool m_complete = false;
    bool m_firstRunInSteps = false;
};

// One run of a query read in steps.
template <typename T>
class StepwiseRead
{
public:
    virtual ~StepwiseRead() = default;
    // Reads a little more; true once the result is complete.
    virtual bool step() = 0;
    // The complete result (called once, after the last step).
    virtual T take() = 0;
    // Asks for the first `rows` rows of the result as soon as they are read
    // (before the first step); a run that cannot give them ignores it.
    virtual void askForHead(qsizetype rows) { Q_UNUSED(rows); }
    // Those first rows, once, when they have been read since the last call.
    virtual std::optional<T> takeHead() { return std::nullopt; }
};

template <typename T>
class LiveQuery final : public LiveQueryBase
{
public:
    using Query = std::function<T()>;
    using StepwiseQuery = std::function<std::unique_ptr<StepwiseRead<T>>()>;
    using Listener = std::function<void(const T &)>;

    LiveQuery(TableNotifier *database, quint32 tables, Query query, QObject *parent)
        : LiveQueryBase(database, tables, parent), m_query(std::move(query)) {}
    LiveQuery(TableNotifier *database, quint32 tables, StepwiseQuery begin, QObject *parent)
        : LiveQueryBase(database, tables, parent), m_begin(std::move(begin)) {}

    // Hands the current result to the listener now, then every fresh one.
    void listen(Listener listener)
    {
        m_listener = std::move(listener);
        start();
    }

    // For what is read once, not followed: hands the first result to
    // `onResult`, or the failure to `onFailure`, once, and lets the query go
    // (deleteLater). Nothing comes once the query is deleted.
    void readOnce(Listener onResult, std::function<void(const QString &)> onFailure)
    {
        connect(this, &LiveQueryBase::failed, this, [this, onFailure = std::move(onFailure)](const QString &message) {
            if (std::exchange(m_readOnceDone, true))
                return;
            deleteLater();
            onFailure(message);
        });
        listen([this, onResult = std::move(onResult)](const T &result) {
            if (std::exchange(m_readOnceDone, true))
                return;
            deleteLater();
            onResult(result);
        });
    }

    // The latest result, none before the first run or after a failure.
    const std::optional<T> &latest() const { return m_latest; }

    // A run read in steps is under way.
    bool isRunning() const { return m_run != nullptr; }

    // Frees a list of plain values on a worker thread (Qt's shared data
    // counts its references atomically, so copies held elsewhere stay valid).
    static void releaseAway(T value)
    {
        QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { held = T(); });
    }

protected:
    void refresh(bool first) override;
    void continueRun() override;

private:
    // Steps the current run for at most `budgetNs` (all of it when < 0);
    // gives the result to the listener when it is complete.
    void stepRun(qint64 budgetNs);
    void deliver(T result, bool complete = true);
    void fail(const QString &message);

    Query m_query;
    StepwiseQuery m_begin;
    Listener m_listener;
    std::optional<T> m_latest;
    std::unique_ptr<StepwiseRead<T>> m_run;
    quint64 m_runWrites = 0;
    bool m_readOnceDone = false;
};

} // namespace bovira::db

#include "data/db/database_error.h"

namespace bovira::db {

template <typename T>
void LiveQuery<T>::refresh(bool first)
{
    if (!m_begin) {
        std::optional<T> result;
        try {
            result = m_query();
        } catch (const BoviraException &error) {
            fail(error.message());
            return;
        }
        deliver(std::move(*result));
        return;
    }
    // A run under way is stale now: start over.
    m_run.reset();
    try {
        m_run = m_begin();
    } catch (const BoviraException &error) {
        fail(error.message());
        return;
    }
    m_runWrites = writesSoFar();
    if (staging()) {
        // Its first rows as soon as they are read, the rest over later turns.
        m_run->askForHead(stagedFirstRows());
        continueRun();
    } else if (first && firstRunInSteps()) {
        // Nothing in the turn it starts.
        continueLater();
    } else if (first) {
        stepRun(-1);
    } else {
        continueRun();
    }
}

template <typename T>
void LiveQuery<T>::continueRun()
{
    if (!m_run || isFinished())
        return;
    if (!canReadNow())
        return; // resumed when the transaction in slices ends
    if (writesSoFar() != m_runWrites) {
        // Written since the run began, perhaps between two of its steps.
        refresh(false);
        return;
    }
    stepRun(stepBudget());
}

template <typename T>
void LiveQuery<T>::stepRun(qint64 budgetNs)
{
    QElapsedTimer turn;
    turn.start();
    try {
        while (!m_run->step()) {
            if (std::optional<T> head = m_run->takeHead()) {
                // The first rows end the turn; the rest come later.
                continueLater();
                deliver(std::move(*head), false);
                return;
            }
            if (budgetNs >= 0 && turn.nsecsElapsed() >= budgetNs) {
                continueLater();
                return;
            }
        }
        std::unique_ptr<StepwiseRead<T>> run = std::move(m_run);
        deliver(run->take());
    } catch (const BoviraException &error) {
        m_run.reset();
        fail(error.message());
    }
}

template <typename T>
void LiveQuery<T>::deliver(T result, bool complete)
{
    setComplete(complete);
    // The previous result lives until the listener has the new one, so that
    // it is most likely its last holder here and can be let go of off the
    // interface thread when it is large (freeing a large list takes long).
    std::optional<T> previous = std::exchange(m_latest, std::move(result));
    if (m_listener)
        m_listener(*m_latest);
    if constexpr (requires { previous->size(); typename T::value_type; }) {
        if (previous && previous->size() >= kReleaseAwayRows)
            releaseAway(std::move(*previous));
    }
}

template <typename T>
void LiveQuery<T>::fail(const QString &message)
{
    m_latest.reset();
    reportFailure(message);
}

} // namespace bovira::db
