#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace bovira::db {

class Database;

// A query that runs again whenever a table it reads has been written. It
// gives its result once when listened to and once more after each write
// (after the commit for writes inside a transaction). Closing the database
// ends it.
class LiveQueryBase : public QObject
{
    Q_OBJECT
public:
    LiveQueryBase(Database *database, quint32 tables, QObject *parent);

    quint32 tables() const { return m_tables; }
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    // The query failed; the message is the error's text.
    void failed(const QString &message);
    // The database was closed; no more results come.
    void finished();

protected:
    // Starts listening and runs the query once.
    void start();
    virtual void refresh() = 0;
    void reportFailure(const QString &message);

private:
    void onTablesUpdated(quint32 tables);
    void finish();

    QPointer<Database> m_database;
    quint32 m_tables;
    bool m_started = false;
    bool m_finished = false;
};

template <typename T>
class LiveQuery final : public LiveQueryBase
{
public:
    using Query = std::function<T()>;
    using Listener = std::function<void(const T &)>;

    LiveQuery(Database *database, quint32 tables, Query query, QObject *parent)
        : LiveQueryBase(database, tables, parent), m_query(std::move(query)) {}

    // Hands the current result to the listener now, then every fresh one.
    void listen(Listener listener)
    {
        m_listener = std::move(listener);
        start();
    }

    // The latest result, none before the first run or after a failure.
    const std::optional<T> &latest() const { return m_latest; }

protected:
    void refresh() override;

private:
    Query m_query;
    Listener m_listener;
    std::optional<T> m_latest;
};

} // namespace bovira::db

#include "data/db/database_error.h"

namespace bovira::db {

template <typename T>
void LiveQuery<T>::refresh()
{
    try {
        m_latest = m_query();
    } catch (const BoviraException &error) {
        m_latest.reset();
        reportFailure(error.message());
        return;
    }
    if (m_listener)
        m_listener(*m_latest);
}

} // namespace bovira::db
