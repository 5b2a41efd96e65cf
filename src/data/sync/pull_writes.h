#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <functional>

// A pull answer is read into local rows first (plain values, on any thread),
// then written row by row in one transaction on the database's thread.
namespace bovira::sync {

// One row of a pull answer read into its local row. What reading it threw is
// kept and thrown when the row is written, so that a row the writes skip (its
// own change waits in the queue) fails the pull no more than before.
template <typename Row>
struct Pulled
{
    QString id;
    Row row;
    std::exception_ptr failure;
};

// Reads a row into `pulled.row`; what reading throws goes to `pulled.failure`.
template <typename Row, typename Read>
void readInto(Pulled<Row> &pulled, Read read)
{
    try {
        pulled.row = read();
    } catch (...) {
        pulled.failure = std::current_exception();
    }
}

// The first failure, in the order of the writes, when it surely fails the
// pull: then the pull fails before it writes anything. A failure of a row the
// writes may skip leaves the verdict to the writes.
class PullFailures
{
public:
    // Called for every row read, in the order of the writes.
    void note(const std::exception_ptr &failure, bool mayBeSkipped)
    {
        if (!failure || m_decided)
            return;
        m_decided = true;
        if (!mayBeSkipped)
            m_certain = failure;
    }
    const std::exception_ptr &certain() const { return m_certain; }

private:
    bool m_decided = false;
    std::exception_ptr m_certain;
};

// The writes of one pull answer in their order, one row per step, so that
// the transaction can run in slices.
class PullWrites
{
public:
    // `count` steps; step i calls write(i).
    void add(qsizetype count, std::function<void(qsizetype)> write);
    // One step.
    void add(std::function<void()> write);
    // Runs the next step; false when none was left.
    bool step();

private:
    struct Phase
    {
        qsizetype count;
        std::function<void(qsizetype)> write;
    };
    QList<Phase> m_phases;
    qsizetype m_phase = 0;
    qsizetype m_next = 0;
};

} // namespace bovira::sync
