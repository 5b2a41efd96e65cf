#pragma once

#include "data/db/tables/map_tables.h"
#include "data/movement/movement_repository.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace bovira {

// A lot move or merge dropped on the map.
struct LotWrite
{
    bool merge = false;
    // Moved within the paddock it stands in.
    bool reposition = false;
    // Moved into a paddock of another farm.
    bool otherFarm = false;
    QStringList cattleIds;
    QString farmId;
    db::PaddockRow paddock;
    MoveOptions options;
    // The lot id the map gave the animals before the write.
    std::optional<QString> guessedLotId;
};

// How a lot write ended: how many animals moved, or the failure's text.
struct LotWriteOutcome
{
    int moved = 0;
    std::optional<QString> failure;
};

// The message after a lot write ("3 animal(is) → Piquete 2.", "Falha ao
// unir lotes: …"); empty when nothing moved.
QString lotWriteMessage(const LotWrite &write, const LotWriteOutcome &outcome);

// Lot moves and merges, written one after another in the order they were
// handed in, each through the movement repository given with it; what
// follows a write (a message, a reload) ends before the next write starts.
// The queue lives on in the task that runs it, so that writes under way end
// even when their owner has gone.
class LotWriteQueue
{
public:
    using Then = std::function<QCoro::Task<>(LotWrite write, LotWriteOutcome outcome)>;

    LotWriteQueue();

    void append(std::shared_ptr<MovementRepository> movement, LotWrite write, Then then);
    // Writes under way or waiting.
    int pending() const;

private:
    struct Item
    {
        std::shared_ptr<MovementRepository> movement;
        LotWrite write;
        Then then;
    };
    struct State
    {
        QList<Item> waiting;
        bool running = false;
        int pending = 0;
    };
    static QCoro::Task<> run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace bovira
