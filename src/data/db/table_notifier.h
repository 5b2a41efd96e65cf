#pragma once

#include <QObject>

namespace bovira::db {

// What a live query knows of its database: the tables written, a
// transaction in slices ended, the database closed, and the few things it
// asks between two runs. The database is the one implementation.
class TableNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TableNotifier() override;

    virtual bool isClosed() const = 0;
    // A transaction in slices is open (whether or not a slice runs now).
    virtual bool inSlicedTransaction() const = 0;
    // The time per event-loop turn of a live query read in steps that has
    // no budget of its own.
    virtual qint64 liveQueryStepBudget() const = 0;
    // How many writes these tables have had (see Database::writeCount).
    virtual quint64 writeCount(quint32 tables) const = 0;

Q_SIGNALS:
    // Tables written since the last notification, one bit per table.
    void tablesUpdated(quint32 tables);
    // A transaction in slices was committed or rolled back.
    void slicedTransactionEnded();
    void closed();
};

} // namespace bovira::db
