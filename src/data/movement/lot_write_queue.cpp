/*
 * Runs lot writes one at a time and words their results. Appending puts an item in the shared
 * state and starts the run loop if it is idle; the loop then takes items from the front, awaits
 * the repository and hands the outcome to the item's callback.
 */
#include "data/movement/lot_write_queue.h"

#include "util/errors.h"

namespace bovira {

QString lotWriteMessage(const LotWrite &write, const LotWriteOutcome &outcome)
{
    // Checked first: a failed write still has its moved count at 0 and would otherwise give no
    // message.
    if (outcome.failure)
        return (write.merge ? QStringLiteral("Falha ao unir lotes: ") : QStringLiteral("Falha ao gravar movimento: "))
               + *outcome.failure;
    if (outcome.moved <= 0)
        return {};
    const QString name = write.paddock.name;
    if (write.merge)
        return QStringLiteral("%1 animal(is) unidos em %2.").arg(outcome.moved).arg(name);
    if (write.reposition)
        return QStringLiteral("%1 animal(is) reposicionado(s) em %2.").arg(outcome.moved).arg(name);
    // Name and suffix go in through one call, so a percent sequence in the paddock's name is not
    // filled in.
    return QStringLiteral("%1 animal(is) → %2%3.")
        .arg(outcome.moved)
        .arg(name, write.otherFarm ? QStringLiteral(" (outra fazenda)") : QString());
}

LotWriteQueue::LotWriteQueue()
    : m_state(std::make_shared<State>())
{
}

void LotWriteQueue::append(std::shared_ptr<MovementRepository> movement, LotWrite write, Then then)
{
    ++m_state->pending;
    m_state->waiting.append({std::move(movement), std::move(write), std::move(then)});
    if (!m_state->running)
        run(m_state);
}

int LotWriteQueue::pending() const
{
    return m_state->pending;
}

QCoro::Task<> LotWriteQueue::run(std::shared_ptr<State> state)
{
    state->running = true;
    while (!state->waiting.isEmpty()) {
        Item item = state->waiting.takeFirst();
        LotWriteOutcome outcome;
        try {
            outcome.moved = co_await item.movement->moveCattleToPaddock(item.write.cattleIds, item.write.farmId,
                                                                        item.write.paddock, item.write.options);
        } catch (const std::exception &error) {
            outcome.failure = errorText(error);
        }
        if (item.then)
            co_await item.then(item.write, outcome);
        // Counted down after the callback, so a write stays pending until its follow-up has ended.
        --state->pending;
    }
    state->running = false;
}

} // namespace bovira
