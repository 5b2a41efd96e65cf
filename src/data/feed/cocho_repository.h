#pragma once

#include "data/db/tables/feed_tables.h"
#include "data/db/tables/season_tables.h"
#include "data/gmd/season_config.h"
#include "util/errors.h"

#include <QCoroTask>
#include <QDate>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::feed {

// A feed write that was refused, with a message for the user.
class CochoException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// A product that can be given in the trough.
struct NewFeedProduct
{
    QString farmId{};
    QString name{}; // trimmed; must not be empty
    double defaultPricePerKg = 0.0;
    QString defaultConsumptionMode{}; // "fixed_per_head" or "pct_live_weight"
    double defaultExpectedValue = 0.0;
};

// A product given to one group of animals from a start date.
struct NewLotProgram
{
    QString farmId{};
    QString productId{};
    std::optional<QString> mapLotId{};  // none: the paddock's animals without a map lot
    std::optional<QString> paddockId{}; // none: any paddock
    QString consumptionMode{};
    double expectedValue = 0.0;
    QString costAllocation{}; // "equal" or "proportional_weight"
    QDate startedOn{};
};

// The farm's own season settings; unset, the defaults of the projection.
struct SeasonSettings
{
    QString farmId{};
    int dryStartMonth = gmd::SeasonConfig{}.dryStartMonth;
    int dryEndMonth = gmd::SeasonConfig{}.dryEndMonth;
    double baseGmdDry = gmd::SeasonConfig{}.baseGmdDry;
    double baseGmdWet = gmd::SeasonConfig{}.baseGmdWet;
    double cochoFactorActive = gmd::SeasonConfig{}.cochoFactorActive;
    double cochoFactorPaused = gmd::SeasonConfig{}.cochoFactorPaused;
    double cochoFactorNone = gmd::SeasonConfig{}.cochoFactorNone;
};

// What a product's or a supply's values break of the rules a write checks,
// for a form to show beside its field before anything is written; none when
// the value is fine.
std::optional<QString> productNameRefusal(const QString &name);
std::optional<QString> pricePerKgRefusal(double pricePerKg);
std::optional<QString> supplyQuantityRefusal(double quantityKg);

// A farm's feed-trough records kept offline: products, lot supplement
// programmes, supply events and the season settings. Each write checks the
// user's role on the farm, then writes its row with `dirty` set and its
// change-queue entry in one transaction under the database's write lock.
// Made with std::make_shared: a write under way holds its repository, and so
// the database it started on, until it ends.
class CochoRepository : public std::enable_shared_from_this<CochoRepository>
{
public:
    static inline const QString kStatusActive = QStringLiteral("active");
    static inline const QString kStatusPaused = QStringLiteral("paused");

    explicit CochoRepository(std::shared_ptr<db::AppDatabase> database);

    // The farm's products, active or not, by name.
    QList<db::FeedProductRow> products(const QString &farmId) const;
    // The farm's programmes, latest start first.
    QList<db::LotSupplementProgramRow> programs(const QString &farmId) const;
    // At most 80 supply events, latest supply date first; every farm's for
    // the empty id.
    QList<db::FeedSupplyEventRow> supplies(const QString &farmId) const;

    // Each write fails with CochoException, before writing anything, when the
    // farm may not be managed or the input is refused.
    QCoro::Task<db::FeedProductRow> saveProduct(NewFeedProduct product);
    QCoro::Task<db::LotSupplementProgramRow> saveProgram(NewLotProgram program);
    // Pauses ("paused", stamped with today's local date) or resumes (any
    // other status) a programme, whatever its current status.
    QCoro::Task<> setProgramStatus(QString programId, QString status);
    // Records a delivery of an active programme's product; without a price
    // the product's default price is used (0 when the product is gone).
    QCoro::Task<> recordSupply(QString programId, QDate supplyDate, double quantityKg,
                               std::optional<double> pricePerKg);
    // Creates the farm's season row, or updates the one it has; gives it.
    QCoro::Task<db::FarmSeasonConfigRow> saveSeason(SeasonSettings season);

private:
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::feed
