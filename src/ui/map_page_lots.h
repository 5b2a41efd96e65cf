#pragma once

#include "data/db/tables/cattle.h"
#include "data/map/map_page_model.h"
#include "data/map/stocking.h"
#include "data/movement/lot_write_queue.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace bovira {

class LotSidePanel;
class ServiceContainer;

namespace db {
template <typename T>
class LiveQuery;
}

namespace mapview {
class MapView;
}

// What the lot controller needs of the map page.
class MapLotHost
{
public:
    virtual ~MapLotHost() = default;

    // The shapes as loaded (the lots stand in their paddocks).
    virtual const map::MapShapeIndex &lotShapes() const = 0;
    // Pins take taps and drags with the navigate tool only.
    virtual bool lotsInteractive() const = 0;
    // How far each lot's card is drawn from the lot's position (screen
    // pixels, by lot key; a lot not listed stands on its position).
    virtual const QHash<QString, QPointF> &lotCardOffsets() const = 0;
    virtual void showMapMessage(const QString &text) = 0;
    // What changed: the herd and its lots, the lot being dragged, or the
    // lot shown in the panel.
    enum class LotChange { lots, drag, panel };
    virtual void lotsChanged(LotChange change) = 0;
};

// The herd on the farm map: the active animals of the filtered farm (or of
// every farm) through a live query, grouped into lots; what the user does
// with a lot (a tap opens the lot panel with the lot's gain, a drag moves it
// into a paddock or, after a question, merges it into the lot it is dropped
// on, the lock button locks it). A move, merge or lock shows at once and
// stays shown over the stored rows until its write ends; the moves are
// written one after another, in the order the user made them, through the
// movement repository. Portuguese only.
class MapLotController : public QObject
{
    Q_OBJECT
public:
    // `page` parents the merge question; the panel shows the selected lot.
    MapLotController(ServiceContainer &services, MapLotHost &host, QWidget *page, mapview::MapView *view,
                     LotSidePanel *panel);
    ~MapLotController() override;

    const QList<db::CattleRow> &cattle() const { return m_cattle; }
    // Goes up whenever the animals above are replaced or changed.
    quint64 cattleVersion() const { return m_cattleVersion; }
    const QList<map::HerdLot> &lots() const { return m_lots; }
    std::optional<map::HerdLot> selectedLot() const { return m_selectedLot; }
    std::optional<map::HerdLot> draggedLot() const { return m_draggedLot; }
    // The keys of the lots moved by drops, the last moved first: their
    // cards stand where they were let go, the others make room.
    const QStringList &placedLots() const { return m_placedKeys; }
    // Moves and merges written or waiting to be.
    int pendingWrites() const { return m_writes.pending(); }

    // Reads the herd of the farm (every farm without one) and watches it
    // from now on; fails with the query's message. The lots are not rebuilt
    // here (the page does it with its shapes).
    void watch(const std::optional<QString> &farmId);
    // Stops watching, with no selected lot (another farm); `forget` also
    // drops the herd and the changes not written (another database).
    void stop(bool forget);
    // The lots again from the herd and the shapes, keeping the selected lot
    // (and its panel) when it is still there.
    void rebuild();

    void openPanel(const map::HerdLot &lot);
    void closePanel();
    QCoro::Task<> toggleLock(map::HerdLot lot);

Q_SIGNALS:
    // A lot move or merge was written (or failed); a lock likewise.
    void writeFinished(bool written);
    void lockFinished(bool written);

private:
    void onMarkerTapped(const QString &layer, const QString &markerId);
    void onDragStarted(const QString &layer, const QString &markerId);
    void onDropped(const QString &layer, const QString &markerId, const QPointF &position, const map::GeoPoint &point);
    void onDragCancelled(const QString &layer);
    std::optional<map::HerdLot> lotByKey(const QString &key) const;
    // Puts the pins back, with a message when given.
    void refuseDrop(const QString &message = {});
    void finishDrag(const map::HerdLot &lot, const map::GeoPoint &dropped);
    void moveInto(const map::HerdLot &lot, const db::PaddockRow &paddock, const map::GeoPoint &drop);
    QCoro::Task<> confirmAndMerge(map::HerdLot source, map::HerdLot target);
    QCoro::Task<> loadGain(map::HerdLot lot, int run);

    // The page's own changes, shown over the stored herd until their writes
    // end.
    using HerdEdit = std::function<QList<db::CattleRow>(const QList<db::CattleRow> &)>;
    void setHerd(const QList<db::CattleRow> &rows, bool rebuildLots);
    int beginChange(HerdEdit apply);
    void endChange(int id, bool written);
    void announceLandedWrites();
    void appendWrite(LotWrite write, int change);
    static QCoro::Task<> afterWrite(QPointer<MapLotController> self, LotWrite write, LotWriteOutcome outcome,
                                    int change);

    ServiceContainer &m_services;
    MapLotHost &m_host;
    QWidget *m_page;
    mapview::MapView *m_view;
    LotSidePanel *m_panel;

    db::LiveQuery<db::RowSequence<db::CattleRow>> *m_herd = nullptr;
    QList<db::CattleRow> m_cattle;
    quint64 m_cattleVersion = 1;
    struct Change
    {
        int id = 0;
        HerdEdit apply;
    };
    QList<Change> m_changes;
    int m_lastChange = 0;
    QList<map::HerdLot> m_lots;
    std::optional<map::HerdLot> m_selectedLot;
    std::optional<map::HerdLot> m_draggedLot;
    // An animal of each lot moved by a drop, the last moved first, and
    // those lots' keys now.
    QStringList m_placedAnimals;
    QStringList m_placedKeys;
    int m_gainRun = 0;
    LotWriteQueue m_writes;
    // Moves written whose rows the query has not given yet.
    int m_landedWrites = 0;
};

} // namespace bovira
