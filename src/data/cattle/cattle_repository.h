#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "data/media/photo_store.h"
#include "util/json.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::cattle {

// The values of a new animal, as the animal form gives them.
struct NewCattle
{
    QString farmId;
    QString name;
    QString electronicTag;
    QString visualTagLeft;
    QString visualTagRight;
    QString tattoo;
    QString branding;
    QString sex;
    QString category;
    QString breed;
    QString status;
    QString pregnancyStatus;
    QString notes;
    std::optional<QString> birthDate;       // "yyyy-MM-dd"
    std::optional<QString> acquisitionDate; // "yyyy-MM-dd"
    std::optional<double> currentWeightKg;
    std::optional<double> acquisitionWeightKg;
    std::optional<double> purchasePrice;
    std::optional<QString> currentPaddockId;
    std::optional<QString> sireId;
    std::optional<QString> damId;
};

// The changes of one edit, keyed as in the animal's server object: a present
// value is written (a present none clears the column), an absent one keeps
// the stored value.
struct CattleChanges
{
    db::Value<QString> farm;
    db::Value<QString> name;
    db::Value<QString> electronicTag;
    db::Value<QString> visualTagLeft;
    db::Value<QString> visualTagRight;
    db::Value<QString> tattoo;
    db::Value<QString> branding;
    db::Value<QString> sex;
    db::Value<QString> category;
    db::Value<QString> breed;
    db::Value<QString> status;
    db::Value<QString> pregnancyStatus;
    db::Value<QString> notes;
    db::Value<std::optional<QString>> birthDate;
    db::Value<std::optional<QString>> currentPaddock;
    db::Value<std::optional<QString>> acquisitionDate;
    db::Value<std::optional<QString>> purchasePricingUnit;
    db::Value<std::optional<QString>> purchaseCurrency;
    db::Value<std::optional<QString>> sire;
    db::Value<std::optional<QString>> dam;
    db::Value<std::optional<double>> currentWeightKg;
    db::Value<std::optional<double>> acquisitionWeightKg;
    db::Value<std::optional<double>> purchasePrice;
};

// One change applied to many animals; none leaves a value as it is.
struct BulkUpdate
{
    QStringList cattleIds; // in the user's order
    std::optional<QString> status;
    std::optional<QString> breed;
    std::optional<QString> sex;
    std::optional<QString> category;
    std::optional<QString> pregnancyStatus;
    std::optional<QString> branding; // blank counts as none
    std::optional<QString> farmId;   // transfers the active animals
    std::optional<QString> paddockId;
    bool clearPaddock = false;
    bool newMapLot = false;
};

struct BulkUpdateResult
{
    int updated = 0;     // stored animals of the list that were rewritten
    int moved = 0;       // animals set into the destination paddock
    int farmChanged = 0; // animals transferred to another farm
    int lotsCreated = 0; // new map lots

    bool operator==(const BulkUpdateResult &) const = default;
};

// The offline writer of the herd register. Every write waits for the
// database's write lock, then writes the animal's row(s) with `dirty` set and
// `updated_at` now, and its queue entry for the server, in one transaction:
// a failure leaves both as they were. Made with std::make_shared: a write
// under way keeps its repository, database and photo store.
class CattleRepository : public std::enable_shared_from_this<CattleRepository>
{
public:
    CattleRepository(std::shared_ptr<db::AppDatabase> database, media::PhotoStore photos);

    // Adds the animal with a new id and the provisional uid "OFF-" plus the
    // id's first 8 characters upper-cased; queues its "create". Gives the
    // stored row.
    QCoro::Task<db::CattleRow> createLocal(NewCattle animal);
    // Applies what the changes alter of the animal as the page showed it
    // (`animal`) to the animal as stored, and queues an "update" of those
    // fields alone, with "id" and "farm" (a cleared field as null): another
    // device's change of another field stays on the server. An update of the
    // animal still waiting as its latest change takes the edit in, the later
    // value winning per field. A "create" that the server has certainly
    // never stored (never sent, or every attempt refused), under the new farm
    // or under no farm, is replaced by one with every stored value: so the
    // user corrects what the server refused. A "create" that the push is
    // sending, or that went out without an answer (the server may hold it),
    // is never replaced: the edit queues after it as an "update". An edit
    // that changes nothing queues nothing. Gives the stored row.
    QCoro::Task<db::CattleRow> updateLocal(db::CattleRow animal, CattleChanges changes);
    // Sets the status "excluded" as updateLocal does.
    QCoro::Task<> excludeLocal(db::CattleRow animal);

    // Rewrites the listed animals and queues one "bulk_update". Fails with
    // ArgumentError or StateError before anything is written.
    QCoro::Task<BulkUpdateResult> bulkUpdateLocal(BulkUpdate update);

    // Stores the picked picture as the animal's photo and queues its upload
    // in place of the animal's earlier photo entries. A picture that cannot
    // be used fails with media::PhotoCompressionException and changes
    // nothing. The new file is written under a name of its own before the
    // row and its queue entry are committed, and the file it replaces is
    // removed only after: stopped at any point, the row and its queued
    // upload name a file that is there. Gives the stored row.
    QCoro::Task<db::CattleRow> setLocalPhoto(db::CattleRow animal, QString pickedFile);
    // Clears both photo columns and queues the photo's removal on the server
    // in place of the animal's earlier photo entries (an upload of the
    // removed file could never be sent), then removes the file once nothing
    // names it.
    QCoro::Task<> clearLocalPhoto(db::CattleRow animal);

    // Added to a group's paddock or members' longitude for a new lot's pin.
    static constexpr double kLotPinLongitudeShift = 0.00022;

private:
    // The animal's object for the server, in the server's key order.
    // "sire" and "dam" are put in when asked for and not empty; an edit's
    // purchase keys differ from a creation's.
    enum class PurchaseKeys { Create, Edit };
    static Json apiPayload(const db::CattleRow &animal, bool withSire, bool withDam, PurchaseKeys purchase);
    // Replaces the animal's queued "create" entries with one "create" of the
    // stored animal's values, under its farm: queued anew, or, when another
    // kind of change of the animal waits after them, in the first one's place.
    void replacePendingCreate(const db::CattleRow &animal, const QDateTime &now, const QList<qint64> &pendingCreates,
                              bool othersFollow);

    std::shared_ptr<db::AppDatabase> m_database;
    media::PhotoStore m_photos;
};

// The point on the map where a paddock's animals stand: the centroid of its
// polygon; none when it has no readable polygon.
struct MapPosition
{
    double lat = 0;
    double lng = 0;
};
std::optional<MapPosition> paddockPosition(const db::PaddockRow &paddock);

} // namespace bovira::cattle
