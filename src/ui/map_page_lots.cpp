/*
 * Shows the herd as lots on the map and turns taps and drags into moves, merges and locks. The
 * animals shown are the live query's rows with the unfinished changes replayed over them, and the
 * lots are grouped again from those animals after a change. A user's change goes through
 * beginChange(), then its write, then endChange(), which drops it from the replay list. Lots are
 * regrouped often, so they are passed on as copies and found again by key. Code that resumes after
 * a wait first checks that the controller still exists.
 */
#include "ui/map_page_lots.h"

#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/gmd/gmd_service.h"
#include "data/movement/movement_repository.h"
#include "providers/service_container.h"
#include "ui/lot_side_panel.h"
#include "ui/map_page_controls.h"
#include "ui/map_page_markers.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/map/map_view.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QDialog>
#include <QSet>

#include <utility>

namespace bovira {

using map::GeoPoint;

MapLotController::MapLotController(ServiceContainer &services, MapLotHost &host, QWidget *page,
                                   mapview::MapView *view, LotSidePanel *panel)
    : QObject(page)
    , m_services(services)
    , m_host(host)
    , m_page(page)
    , m_view(view)
    , m_panel(panel)
{
    connect(m_view, &mapview::MapView::markerTapped, this, &MapLotController::onMarkerTapped);
    connect(m_view, &mapview::MapView::markerDragStarted, this, &MapLotController::onDragStarted);
    connect(m_view, &mapview::MapView::markerDropped, this, &MapLotController::onDropped);
    connect(m_view, &mapview::MapView::markerDragCancelled, this,
            [this](const QString &layer, const QString &) { onDragCancelled(layer); });
    connect(m_panel, &LotSidePanel::closeRequested, this, &MapLotController::closePanel);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_panel, &LotSidePanel::lockRequested, this, [this](const map::HerdLot &lot) { toggleLock(lot); });
}

MapLotController::~MapLotController() = default;

// ---------------------------------------------------------------- the herd

void MapLotController::watch(const std::optional<QString> &farmId)
{
    delete m_herd;
    // Cleared before the new query is made, so an exception from the next call does not leave a
    // pointer to the deleted one.
    m_herd = nullptr;
    m_herd = map::watchActiveCattle(*m_services.database(), farmId, this);
    // The first run is read at once; its failure is the caller's.
    std::optional<QString> failure;
    // The handler writes to a local variable by reference, so it must be disconnected before this
    // method returns.
    const QMetaObject::Connection first =
        connect(m_herd, &db::LiveQueryBase::failed, this, [&failure](const QString &message) { failure = message; });
    // `later` is false for the first rows and true from then on: the first delivery only stores
    // the herd, and the following ones also rebuild the lots.
    m_herd->listen([this, later = false](const db::RowSequence<db::CattleRow> &rows) mutable {
        setHerd(rows.toList(), std::exchange(later, true));
    });
    disconnect(first);
    // After a failed run the rows that landed writes wait for may not come, so those writes are
    // announced here.
    connect(m_herd, &db::LiveQueryBase::failed, this, [this](const QString &message) {
        m_host.showMapMessage(QStringLiteral("Falha ao atualizar o mapa: ") + message);
        announceLandedWrites();
    });
    // The query object stays in place when this throws; the next watch() or stop() deletes it.
    if (failure)
        throw BoviraException(*failure);
}

void MapLotController::stop(bool forget)
{
    // Without `forget` the animals and the unfinished changes stay, so changes still being written
    // are replayed over the next farm's rows too.
    delete m_herd;
    m_herd = nullptr;
    m_selectedLot.reset();
    m_draggedLot.reset();
    if (forget) {
        m_changes.clear();
        m_cattle.clear();
        m_placedAnimals.clear();
        ++m_cattleVersion;
    }
    // With the query gone no rows will arrive for the landed writes, so they are told now.
    announceLandedWrites();
}

void MapLotController::announceLandedWrites()
{
    // One signal for each write: three landed writes answered by a single delivery give three
    // signals.
    for (; m_landedWrites > 0; --m_landedWrites)
        Q_EMIT writeFinished(true);
}

// Replaces the herd with stored rows and replays the unfinished changes over them. Without the
// replay, a delivery that arrives while a move waits to be written would send the lot back to its
// old place.
void MapLotController::setHerd(const QList<db::CattleRow> &rows, bool rebuildLots)
{
    QList<db::CattleRow> cattle = rows;
    // Oldest first: if a lot was moved to one paddock and then to another, the second move must be
    // applied last to win.
    for (const Change &change : std::as_const(m_changes))
        cattle = change.apply(cattle);
    m_cattle = std::move(cattle);
    ++m_cattleVersion;
    if (rebuildLots)
        rebuild();
    announceLandedWrites();
}

// Shows an edit at once and keeps it for replay. The edit may run many times, over different rows,
// so it must own all it needs and give the same result each time. The id returned goes to
// endChange().
int MapLotController::beginChange(HerdEdit apply)
{
    m_cattle = apply(m_cattle);
    ++m_cattleVersion;
    rebuild();
    // The counter is not reset by stop(), so a write that ends after its change was forgotten
    // cannot remove a newer change.
    const int id = ++m_lastChange;
    m_changes.append({id, std::move(apply)});
    return id;
}

// Ends the replay of one change. After a failure the latest stored rows are shown again with the
// remaining changes on top, which undoes the failed one alone; after a success the animals keep
// the edit until the query delivers.
void MapLotController::endChange(int id, bool written)
{
    m_changes.removeIf([id](const Change &change) { return change.id == id; });
    // A write that landed comes back through the query, with the lot ids
    // stored; one that failed leaves the stored rows to be shown.
    if (!written && m_herd && m_herd->latest())
        setHerd(m_herd->latest()->toList(), true);
}

void MapLotController::rebuild()
{
    const map::MapShapeIndex &shapes = m_host.lotShapes();
    m_lots = map::buildHerdLots(m_cattle, shapes.modules, shapes.paddockCentroids, shapes.paddocks);
    // The lots moved by drops, found by their animals: a lot's key changes
    // with its paddock and may change again once its move is stored. An
    // animal no longer shown, or whose lot is listed already, is forgotten.
    m_placedKeys.clear();
    if (!m_placedAnimals.isEmpty()) {
        QHash<QString, QString> lotOf;
        for (const map::HerdLot &lot : std::as_const(m_lots)) {
            for (const QString &id : lot.cattleIds)
                lotOf.insert(id, lot.key());
        }
        QStringList animals;
        // If two placed animals now share a lot after a merge, only the first keeps its entry, so
        // a key is listed once and the last moved stays in front.
        for (const QString &animal : std::as_const(m_placedAnimals)) {
            const auto lot = lotOf.constFind(animal);
            if (lot == lotOf.cend() || m_placedKeys.contains(*lot))
                continue;
            animals.append(animal);
            m_placedKeys.append(*lot);
        }
        m_placedAnimals = animals;
    }
    // The lot is looked up by its old key, so a selected lot whose key has changed is no longer
    // selected.
    if (m_selectedLot) {
        const QString key = m_selectedLot->key();
        m_selectedLot = lotByKey(key);
        // The panel and its gain are refreshed only when the lot's content differs; otherwise each
        // delivery of rows would start another gain calculation.
        if (m_selectedLot && !(m_panel->lot() && *m_panel->lot() == *m_selectedLot)) {
            m_panel->setLot(*m_selectedLot);
            loadGain(*m_selectedLot, ++m_gainRun);
        }
    }
    // Sent even when the lots come out the same: a refused or cancelled drag relies on it to have
    // the pins drawn in place again.
    m_host.lotsChanged(MapLotHost::LotChange::lots);
}

std::optional<map::HerdLot> MapLotController::lotByKey(const QString &key) const
{
    for (const map::HerdLot &lot : m_lots) {
        if (lot.key() == key)
            return lot;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- taps and drags

void MapLotController::onMarkerTapped(const QString &layer, const QString &markerId)
{
    // Markers of both layers carry the lot's key as their id, so one lookup serves the pin and its
    // lock. A key that no longer has a lot is ignored.
    const bool lock = layer == mappage::kLocksLayer;
    if ((layer != mappage::kLotsLayer && !lock) || !m_host.lotsInteractive())
        return;
    if (const auto lot = lotByKey(markerId)) {
        if (lock)
            toggleLock(*lot);
        else
            openPanel(*lot);
    }
}

void MapLotController::onDragStarted(const QString &layer, const QString &markerId)
{
    if (layer != mappage::kLotsLayer)
        return;
    m_draggedLot = lotByKey(markerId);
    // The pin becomes the ghost that follows the pointer; its lock goes.
    m_host.lotsChanged(MapLotHost::LotChange::drag);
}

void MapLotController::onDropped(const QString &layer, const QString &markerId, const QPointF &,
                                 const GeoPoint &point)
{
    if (layer != mappage::kLotsLayer)
        return;
    // Taken and cleared in one step, so any rebuild that follows tells the page with no lot in
    // drag. The lot as it was when the drag began is preferred, since the herd may have been
    // regrouped meanwhile; the lookup by key is the fallback.
    std::optional<map::HerdLot> lot = std::exchange(m_draggedLot, std::nullopt);
    if (!lot || lot->key() != markerId)
        lot = lotByKey(markerId);
    if (!lot) {
        rebuild();
        return;
    }
    finishDrag(*lot, point);
}

void MapLotController::onDragCancelled(const QString &layer)
{
    if (layer != mappage::kLotsLayer)
        return;
    // Cleared before the rebuild, so the page is told with no lot in drag.
    m_draggedLot.reset();
    rebuild();
}

// A drop changes no animal before beginChange(), so rebuilding from the untouched herd is enough
// to undo it. An empty message keeps it silent, as after a cancelled merge.
void MapLotController::refuseDrop(const QString &message)
{
    rebuild();
    if (!message.isEmpty())
        m_host.showMapMessage(message);
}

// Decides what a drop means: a lot card under it is tried first, as a merge, and only then the
// paddock around the point, as a move. Anything else is refused.
void MapLotController::finishDrag(const map::HerdLot &lot, const GeoPoint &dropped)
{
    if (!m_view->hasCamera()) {
        refuseDrop(QStringLiteral("Não foi possível soltar o lote."));
        return;
    }
    const QString outside = QStringLiteral("Solte o lote dentro de um piquete.");
    // The lot lands where its card is let go: the card may be drawn away
    // from the lot's position, beside other cards.
    const mapview::MapCamera camera = m_view->camera();
    const QHash<QString, QPointF> &offsets = m_host.lotCardOffsets();
    // The offset is in pixels, so it is added on screen: a drop at (300, 200) with an offset of
    // (40, -30) is read at (340, 170) and turned back into a position. A lot without an offset
    // adds zero.
    const GeoPoint drop = camera.screenToGeo(camera.geoToScreen(dropped) + offsets.value(lot.key()));
    if (const auto target = mappage::findLotPinAt(m_lots, offsets, camera, drop, lot.key())) {
        // A copy, because refusing the drop rebuilds m_lots. The paddock is checked first since
        // confirmAndMerge() reads the target's paddock id without testing it.
        const map::HerdLot other = m_lots.at(*target);
        if (!other.paddockId)
            refuseDrop(outside);
        else if (lot.locked || other.locked)
            refuseDrop(QStringLiteral("Lote bloqueado (cadeado). Desbloqueie para unir."));
        else
            confirmAndMerge(lot, other);
        return;
    }
    const map::MapShapeIndex &shapes = m_host.lotShapes();
    const std::optional<db::PaddockRow> paddock = map::hitPaddockAt(drop, shapes.paddocks, shapes.paddockRings);
    if (!paddock) {
        refuseDrop(outside);
        return;
    }
    moveInto(lot, *paddock, drop);
}

void MapLotController::moveInto(const map::HerdLot &lot, const db::PaddockRow &paddock, const GeoPoint &drop)
{
    // A drop inside the lot's own paddock only changes its position there.
    const bool reposition = lot.paddockId && *lot.paddockId == paddock.id;
    const QSet<QString> ids(lot.cattleIds.cbegin(), lot.cattleIds.cend());
    QList<db::CattleRow> movers;
    for (const db::CattleRow &animal : std::as_const(m_cattle)) {
        if (ids.contains(animal.id))
            movers.append(animal);
    }
    // Worked out from the herd before the change is applied, and also sent with the write as the
    // guessed id, so the screen and the queue start from the same one.
    const std::optional<QString> lotId = map::resolveMapLotIdLocal(m_cattle, false, movers, std::nullopt, paddock.id);
    // The card is drawn where it was let go: the other cards make room.
    for (const QString &id : lot.cattleIds)
        m_placedAnimals.removeOne(id);
    // The lot's first animal stands for it. The older entries of all its animals are removed
    // first, and this must come before beginChange(), whose rebuild reads the list.
    m_placedAnimals.prepend(lot.cattleIds.value(0));
    // The time is fixed in the capture, so replaying the move later gives the rows the same
    // moment.
    const int change = beginChange([ids = lot.cattleIds, paddock, drop, lotId, now = Clock::current().nowUtc(),
                                    reposition](const QList<db::CattleRow> &cattle) {
        return map::withLotMoved(cattle, ids, paddock, drop, lotId, now, reposition);
    });
    // The count fills %1 before the name fills %2, so a percent sign in a paddock's name is not
    // taken for a placeholder.
    const QString moving = reposition ? QStringLiteral("Reposicionando %1 cab. em %2…")
                                      : QStringLiteral("Movendo %1 cab. → %2…");
    m_host.showMapMessage(moving.arg(lot.count).arg(paddock.name));

    LotWrite write;
    write.reposition = reposition;
    write.otherFarm = paddock.farmId != lot.farmId;
    write.cattleIds = lot.cattleIds;
    write.farmId = lot.farmId;
    write.paddock = paddock;
    write.options.latitude = drop.latitude;
    write.options.longitude = drop.longitude;
    write.options.notes = reposition ? QStringLiteral("Reposicionamento de lote no mapa")
                                     : QStringLiteral("Arraste de lote no mapa");
    write.guessedLotId = lotId;
    appendWrite(std::move(write), change);
}

// Asks before joining two lots. Both are taken by value because the caller's objects may be gone
// by the time the question is answered.
QCoro::Task<> MapLotController::confirmAndMerge(map::HerdLot source, map::HerdLot target)
{
    std::optional<db::PaddockRow> paddock;
    for (const db::PaddockRow &row : m_host.lotShapes().paddocks) {
        if (row.id == *target.paddockId)
            paddock = row;
    }
    if (!paddock) {
        refuseDrop(QStringLiteral("Piquete de destino não encontrado."));
        co_return;
    }
    // The controller and the dialog both belong to the page, which may close while the question is
    // open; in that case nothing more is touched.
    QPointer<MapLotController> self(this);
    const QString text = QStringLiteral("Unir %1 cabeças ao lote de %2 (%3 cab.)?")
                             .arg(source.count)
                             .arg(target.paddockName.value_or(QStringLiteral("destino")))
                             .arg(target.count);
    QDialog *dialog = mapChoiceDialog(m_page, "mergeDialog", QStringLiteral("Unir lotes?"), text,
                                   {{QStringLiteral("mergeCancel"), QStringLiteral("Cancelar")},
                                    {QStringLiteral("mergeConfirm"), QStringLiteral("Unir")}});
    const int answer = co_await openDialog(dialog);
    if (!self)
        co_return;
    dialog->deleteLater();
    // The answer is the button's index plus one: 0 when dismissed, 1 for \"Cancelar\" and 2 for
    // \"Unir\".
    if (answer != 2) {
        refuseDrop();
        co_return;
    }
    // The joined animals take the target's position and lot id, not the point of the drop.
    const GeoPoint point = target.position;
    const bool samePaddock = source.paddockId && *source.paddockId == paddock->id;
    const int change = beginChange([ids = source.cattleIds, paddock = *paddock, point, lotId = target.lotId,
                                    now = Clock::current().nowUtc(), samePaddock](const QList<db::CattleRow> &cattle) {
        return map::withLotMoved(cattle, ids, paddock, point, lotId, now, samePaddock);
    });
    m_host.showMapMessage(QStringLiteral("Unindo %1 cab. → %2…").arg(source.count).arg(paddock->name));

    LotWrite write;
    write.merge = true;
    write.cattleIds = source.cattleIds;
    write.farmId = source.farmId;
    write.paddock = *paddock;
    write.options.latitude = point.latitude;
    write.options.longitude = point.longitude;
    write.options.merge = true;
    write.options.mapLotId = target.lotId;
    write.options.notes = QStringLiteral("União de lotes no mapa");
    write.guessedLotId = target.lotId;
    appendWrite(std::move(write), change);
}

// ---------------------------------------------------------------- writes

void MapLotController::appendWrite(LotWrite write, int change)
{
    // The callback holds a guarded pointer and calls a static method, so it can run after the
    // controller is gone.
    QPointer<MapLotController> self(this);
    m_writes.append(m_services.movementRepository(), std::move(write),
                    [self, change](LotWrite written, LotWriteOutcome outcome) {
                        return afterWrite(self, std::move(written), std::move(outcome), change);
                    });
}

QCoro::Task<> MapLotController::afterWrite(QPointer<MapLotController> self, LotWrite write, LotWriteOutcome outcome,
                                           int change)
{
    if (!self)
        co_return;
    if (const QString text = lotWriteMessage(write, outcome); !text.isEmpty())
        self->m_host.showMapMessage(text);
    // If this write failed, ending the change shows the stored rows again and so announces earlier
    // landed writes before this one's own result. When no animal was moved, or no query is
    // watching, there are no rows to wait for and the result is told at once.
    self->endChange(change, !outcome.failure);
    // A move is told once the query has given the rows as stored: the lot
    // ids later moves and merges must name.
    if (outcome.moved > 0 && self->m_herd)
        ++self->m_landedWrites;
    else
        Q_EMIT self->writeFinished(!outcome.failure);
}

// Shows the new lock state, then writes it straight through the repository and not through the
// queue of moves. A failure takes the change back, and lockFinished is sent without waiting for
// the query.
QCoro::Task<> MapLotController::toggleLock(map::HerdLot lot)
{
    QPointer<MapLotController> self(this);
    const bool locked = !lot.locked;
    const int change = beginChange([ids = lot.cattleIds, locked](const QList<db::CattleRow> &cattle) {
        return map::withLotLocked(cattle, ids, locked);
    });
    std::optional<QString> failure;
    try {
        const std::shared_ptr<MovementRepository> movement = m_services.movementRepository();
        // An empty farm id is passed on as no farm.
        const std::optional<QString> farm = lot.farmId.isEmpty() ? std::nullopt : std::optional<QString>(lot.farmId);
        co_await movement->setMapLotLocked(lot.cattleIds, farm, locked);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    endChange(change, !failure);
    if (failure)
        m_host.showMapMessage(QStringLiteral("Falha no cadeado: ") + *failure);
    else
        m_host.showMapMessage(locked ? QStringLiteral("Lote bloqueado.") : QStringLiteral("Lote desbloqueado."));
    Q_EMIT lockFinished(!failure);
}

// ---------------------------------------------------------------- the panel

void MapLotController::openPanel(const map::HerdLot &lot)
{
    m_selectedLot = lot;
    m_panel->setLot(lot);
    m_panel->setGain(std::nullopt);
    loadGain(lot, ++m_gainRun);
    m_host.lotsChanged(MapLotHost::LotChange::panel);
}

void MapLotController::closePanel()
{
    m_selectedLot.reset();
    // Makes a gain still being calculated out of date, so it does not reach the panel after
    // closing.
    ++m_gainRun;
    m_host.lotsChanged(MapLotHost::LotChange::panel);
}

// Fills in the panel's gain when it is ready. Each load carries a run number: if one lot starts
// run 5 and another is opened as run 6, the result of run 5 no longer matches m_gainRun and is
// dropped, even when it arrives last.
QCoro::Task<> MapLotController::loadGain(map::HerdLot lot, int run)
{
    m_panel->setGain(std::nullopt);
    // Without a farm no gain is asked for, and the panel keeps the empty one set above.
    if (lot.farmId.isEmpty())
        co_return;
    QPointer<MapLotController> self(this);
    std::optional<gmd::GmdProjection> projection;
    try {
        const std::shared_ptr<gmd::GmdService> gain = m_services.gmdService();
        projection = co_await gain->forLot(lot.cattleIds, lot.farmId, lot.lotId, lot.paddockId);
    } catch (const std::exception &error) {
        // A failure is only logged; the projection stays empty and the panel shows the lot without
        // a gain.
        qDebug().noquote() << QStringLiteral("map/lot-gain: ") + errorText(error);
    }
    if (!self || run != m_gainRun)
        co_return;
    m_panel->setGain(projection);
}

} // namespace bovira
