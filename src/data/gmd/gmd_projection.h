#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/feed_tables.h"
#include "data/db/tables/season_tables.h"
#include "data/db/tables/weight_tables.h"
#include "data/gmd/season_config.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace bovira::gmd {

// One weight observation of an animal on a local calendar date.
struct WeightPoint
{
    QDate date;
    double kg = 0;
    // "weight_record", "current_weight" or "acquisition".
    QString origin;
    QString cattleId;

    bool operator==(const WeightPoint &) const = default;
};

// The gain between two consecutive points of different dates.
struct GmdSegment
{
    QDate date; // of the later point
    int days = 0; // at least 1
    double gmdKgDay = 0; // 4 decimals

    bool operator==(const GmdSegment &) const = default;
};

// The realised gain of the segments of the last year.
struct RealizedGain
{
    int count = 0;
    int totalDays = 0;
    std::optional<double> average; // kg/day, 4 decimals; none without segments

    bool operator==(const RealizedGain &) const = default;
};

// One week of the projection band.
struct GmdBandEntry
{
    QDate date;
    double high = 0;
    double low = 0;
    double mean = 0;

    bool operator==(const GmdBandEntry &) const = default;
};

// The lot's mean weight on one of the animal's point dates.
struct GmdLotMean
{
    QDate date;
    double mean = 0;

    bool operator==(const GmdLotMean &) const = default;
};

// An animal's projected daily gain and weights.
struct GmdProjection
{
    double gmdKgDay = 0; // kg/day, 4 decimals
    QString seasonLabel; // "seca" or "águas": the season of today
    QString cochoLabel; // "cocho ativo", "cocho pausado" or "sem cocho"
    double cochoFactor = 1;
    QString method;
    QString confidence; // "low", "medium" or "high"
    QString configSource; // "farm", "uf" or "default"
    QString uf;
    // Projected weights 30, 60 and 90 days after today; none without points.
    std::optional<double> kgAt30;
    std::optional<double> kgAt60;
    std::optional<double> kgAt90;
    QList<WeightPoint> points; // the animal's own, by date
    QList<GmdBandEntry> band; // weekly from today to today + 84 days
    QList<GmdLotMean> lotMeans;

    bool operator==(const GmdProjection &) const = default;
};

// The feed-trough regime of an animal's lot.
enum class CochoRegime { Active, Paused, NoProgramme };

inline constexpr int kBandStepDays = 7;
inline constexpr int kBandLastOffsetDays = 90; // the band's loop bound: 13 weekly entries
inline constexpr int kRealizedWindowDays = 365;

// Weights to 2 decimals and gains to 4, half away from zero.
double qKg(double kg);
double qGmd(double gmd);
// The local calendar date of an instant.
QDate day(const QDateTime &instant);
// A map-lot id as a lot: an empty id is the paddock's default lot, as none.
std::optional<QString> lotKey(const std::optional<QString> &mapLotId);
// A stored date text: "yyyy-MM-dd", or an ISO 8601 date and time, whose date
// is the one written, or the UTC one when a zone follows the time; none when
// the text is not a date.
std::optional<QDate> parseCalendarDate(const QString &text);

// The animal's points: its weighings above 0 kg, else its current weight;
// plus its acquisition weight on a date without any other point. By date; on
// one date, by the time of the weighing. `now` dates a current weight that
// has no update time.
QList<WeightPoint> officialPoints(const db::CattleRow &animal, const QList<db::WeightRecordRow> &weighings,
                                  const QDateTime &now);
QList<GmdSegment> realizedSegments(const QList<WeightPoint> &points);
RealizedGain averageRealized(const QList<GmdSegment> &segments, const QDate &today);
CochoRegime cochoRegime(const QDate &date, const db::CattleRow &animal,
                        const QList<db::LotSupplementProgramRow> &programmes);
double cochoFactor(CochoRegime regime, const SeasonConfig &config);
QString cochoLabel(CochoRegime regime);
double uncertaintySigma(const QString &confidence);

// The weighings of a lot's animals: the animals in order of their first
// weighing, each with its weights in recorded order.
class LotWeighings
{
public:
    // Groups points by animal (`cattleId`), in order of first appearance.
    static LotWeighings fromPoints(const QList<WeightPoint> &lotPoints);
    // Starts the next animal, whose weights follow through add() in recorded
    // order.
    void startAnimal();
    void add(const QDate &date, double kg);
    void reserve(std::size_t animals, std::size_t weights);
    bool isEmpty() const { return m_animals.empty(); }

    // For each point, in order: the mean of every animal's last weight (in
    // recorded order) dated on or before the point's date; a point dated
    // before every weighing of the lot gets no entry.
    QList<GmdLotMean> meansAt(const QList<WeightPoint> &points) const;

private:
    struct Series
    {
        std::size_t begin;
        std::size_t end;
        bool ascending; // by date
    };
    std::vector<Series> m_animals;
    std::vector<QDate> m_dates;
    std::vector<double> m_kgs;
};

// Local calendar dates of many instants, the same as day(): the time zone is
// read once, and each local day, once met, answers without a conversion.
class LocalDays
{
public:
    LocalDays();
    QDate of(qint64 secsSinceEpoch);

private:
    struct Span
    {
        qint64 end; // exclusive
        QDate date;
    };
    struct Day
    {
        qint64 first; // the day's first second
        Span span;
    };
    std::vector<Day> m_days; // by first second
    qint64 m_lastFirst = 0;
    Span m_last{0, QDate()}; // the day found last, for runs of one day
};

// The projection of one animal as of today (by the application clock).
// `lotPoints` are the weighings of the animal's lot in recorded order; `bias`
// is the correction in kg/day added to the gain (0 without one).
GmdProjection projectCattle(const db::CattleRow &animal, const db::FarmRow &farm, const QList<WeightPoint> &lotPoints,
                            const QList<db::LotSupplementProgramRow> &programmes,
                            const std::optional<db::FarmSeasonConfigRow> &seasonRow,
                            const QList<db::WeightRecordRow> &weighings, double bias);
// The same with the lot's weighings already grouped by animal.
GmdProjection projectCattle(const db::CattleRow &animal, const db::FarmRow &farm, const LotWeighings &lot,
                            const QList<db::LotSupplementProgramRow> &programmes,
                            const std::optional<db::FarmSeasonConfigRow> &seasonRow,
                            const QList<db::WeightRecordRow> &weighings, double bias);

} // namespace bovira::gmd
