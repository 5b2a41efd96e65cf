#pragma once

#include <QList>

#include <functional>

// A pull answer is written row by row in one transaction on the database's
// thread: each step reads one element of the answer into its local row and
// writes it, so that only the answer's text and the row at hand are held.
namespace bovira::sync {

// The writes of one pull answer in their order, one row per step, so that
// the transaction can run in slices.
class PullWrites
{
public:
    // `count` steps; step i calls write(i).
    void add(qsizetype count, std::function<void(qsizetype)> write);
    // As many steps as `count` gives when the steps before have run.
    void addCountedLater(std::function<qsizetype()> count, std::function<void(qsizetype)> write);
    // One step.
    void add(std::function<void()> write);
    // Runs the next step; false when none was left.
    bool step();

private:
    struct Phase
    {
        std::function<qsizetype()> count;
        std::function<void(qsizetype)> write;
    };
    QList<Phase> m_phases;
    qsizetype m_phase = 0;
    qsizetype m_next = 0;
    qsizetype m_count = -1; // of the current phase, once known
};

} // namespace bovira::sync
