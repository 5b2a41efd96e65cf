/*
 * Projects an animal's weight forward from a daily gain that mixes a seasonal model with the gain
 * its own weighings show. projectCattle drives the work: dated points become segments, the recent
 * segments become one average, and that average is blended with the season's base gain times the
 * trough factor before a bias is added. The resulting gain extends the last point into future
 * weights and a widening band. LotWeighings keeps a lot's weights in flat arrays, one contiguous
 * range per animal, and supplies the lot means for the same dates. LocalDays separately turns
 * epoch seconds into local dates through a cache of day boundaries.
 */
#include "data/gmd/gmd_projection.h"

#include "util/clock.h"
#include "util/iso_datetime.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>
#include <unordered_map>

namespace bovira::gmd {

namespace {

// A string's UTF-16 code units as a key for the standard hash containers.
std::u16string_view viewOf(const QString &text)
{
    // The view borrows the string's storage, so the string must outlive it unchanged. In
    // fromPoints the keys point into lotPoints, which outlives the map.
    return {reinterpret_cast<const char16_t *>(text.constData()), std::size_t(text.size())};
}

// Calendar days from one date to another: the count of midnights passed, so
// that a day of 23 or 25 hours (a change of daylight-saving time) is one day.
int wholeDays(const QDate &from, const QDate &to)
{
    // Negative when `to` is the earlier date; realizedSegments skips such a result and
    // projectCattle clamps it to 0.
    return int(from.daysTo(to));
}

bool toLocal(qint64 secsSinceEpoch, std::tm &out)
{
    const std::time_t instant = std::time_t(secsSinceEpoch);
#if defined(Q_OS_WIN)
    // The two platform calls take their arguments in opposite order and report success
    // differently: an error code of 0 here, a non-null pointer below.
    return localtime_s(&out, &instant) == 0;
#else
    return localtime_r(&instant, &out) != nullptr;
#endif
}

// Whether a broken-down time is exactly this date and time of day; tm_year counts from 1900 and
// tm_mon from 0, hence the additions.
bool isAt(const std::tm &local, const QDate &date, int hour, int minute, int second)
{
    return local.tm_year + 1900 == date.year() && local.tm_mon + 1 == date.month() && local.tm_mday == date.day()
           && local.tm_hour == hour && local.tm_min == minute && local.tm_sec == second;
}

struct Blend
{
    double gain;
    QString method;
    QString confidence;
};

Blend blend(double model, const RealizedGain &realised)
{
    if (realised.count < 1 || !realised.average)
        return {model, QStringLiteral("modelo (estação × cocho)"), QStringLiteral("low")};
    const double average = *realised.average;
    if (realised.totalDays < 14)
        return {qGmd(model * 0.7 + average * 0.3), QStringLiteral("modelo 70% + realizado 30%"), QStringLiteral("low")};
    if (realised.totalDays < 60)
        return {qGmd(model * 0.4 + average * 0.6), QStringLiteral("modelo 40% + realizado 60%"),
                QStringLiteral("medium")};
    return {qGmd(model * 0.25 + average * 0.75), QStringLiteral("modelo 25% + realizado 75%"), QStringLiteral("high")};
}

} // namespace

double qKg(double kg)
{
    return std::round(kg * 100) / 100;
}

double qGmd(double gmd)
{
    return std::round(gmd * 10000) / 10000;
}

QDate day(const QDateTime &instant)
{
    return instant.toLocalTime().date();
}

// Folding empty into none lets cochoRegime compare two lots with a plain inequality, whichever way
// the default lot was stored.
std::optional<QString> lotKey(const std::optional<QString> &mapLotId)
{
    if (!mapLotId || mapLotId->isEmpty())
        return std::nullopt;
    return mapLotId;
}

std::optional<QDate> parseCalendarDate(const QString &text)
{
    // The stored form, read as the calendar date it names.
    if (text.size() == 10) {
        // A plain date is taken as written, with no time zone involved; ten characters that form
        // no valid date fall through to the parser below.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid())
            return date;
    }
    const std::optional<QDateTime> instant = parseIso8601(text);
    if (!instant)
        return std::nullopt;
    // A time with a zone ("Z" or an offset after the time) is a UTC time, and
    // its date is the UTC one; a time without one is local.
    const QString trimmed = text.trimmed();
    // The position of the time's separator, or -1 without one. Signs are looked for only after it,
    // so the hyphens of the date are not taken for an offset: in "2024-03-01T22:00:00-03:00" the
    // separator is at 10 and the sign at 19, which gives the UTC date 2024-03-02.
    const qsizetype time = std::max(trimmed.indexOf(QLatin1Char('T'), 1, Qt::CaseInsensitive),
                                    trimmed.indexOf(QLatin1Char(' '), 1));
    const bool zoned = time > 0
                       && (trimmed.endsWith(QLatin1Char('Z'), Qt::CaseInsensitive)
                           || trimmed.indexOf(QLatin1Char('+'), time) > 0 || trimmed.indexOf(QLatin1Char('-'), time) > 0);
    return zoned ? instant->toUTC().date() : instant->toLocalTime().date();
}

QList<WeightPoint> officialPoints(const db::CattleRow &animal, const QList<db::WeightRecordRow> &weighings,
                                  const QDateTime &now)
{
    struct Dated
    {
        WeightPoint point;
        QDateTime recordedAt;
    };
    std::vector<Dated> dated;
    dated.reserve(std::size_t(weighings.size()));
    for (const db::WeightRecordRow &weighing : weighings) {
        // Weighings of 0 kg or less are dropped before the emptiness test below, so an animal with
        // only such weighings still falls back to its current weight.
        if (weighing.weightKg > 0)
            dated.push_back({{day(weighing.recordedAt), weighing.weightKg, QStringLiteral("weight_record"), animal.id},
                             weighing.recordedAt});
    }
    // Two weighings of one day keep the order of their times: the later one
    // is the later point.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated &a, const Dated &b) {
        if (a.point.date != b.point.date)
            return a.point.date < b.point.date;
        return a.recordedAt < b.recordedAt;
    });
    QList<WeightPoint> points;
    points.reserve(qsizetype(dated.size()) + 1);
    for (Dated &entry : dated)
        points.append(std::move(entry.point));

    if (points.isEmpty() && animal.currentWeightKg && *animal.currentWeightKg > 0)
        points.append({day(animal.updatedAt.value_or(now)), *animal.currentWeightKg, QStringLiteral("current_weight"),
                       animal.id});

    // Runs after the fallback, so a current weight dated on the acquisition day also keeps the
    // acquisition weight out.
    if (animal.acquisitionWeightKg && *animal.acquisitionWeightKg > 0 && animal.acquisitionDate
        && !animal.acquisitionDate->isEmpty()) {
        if (const std::optional<QDate> acquired = parseCalendarDate(*animal.acquisitionDate)) {
            const bool taken = std::any_of(points.cbegin(), points.cend(),
                                           [&](const WeightPoint &point) { return point.date == *acquired; });
            if (!taken) {
                const WeightPoint point{*acquired, *animal.acquisitionWeightKg, QStringLiteral("acquisition"),
                                        animal.id};
                // Inserting in date order keeps the list sorted, which realizedSegments and the
                // use of the last point as the newest depend on.
                const auto at = std::upper_bound(points.begin(), points.end(), point.date,
                                                 [](const QDate &date, const WeightPoint &p) { return date < p.date; });
                points.insert(at, point);
            }
        }
    }
    return points;
}

// Expects points in date order. A pair on one date gives no segment, but its later point starts
// the next one: 200 kg and 210 kg on one day, then 240 kg 30 days later, give a single segment of
// (240 - 210) / 30 = 1.0.
QList<GmdSegment> realizedSegments(const QList<WeightPoint> &points)
{
    QList<GmdSegment> segments;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const int days = wholeDays(points.at(i - 1).date, points.at(i).date);
        if (days < 1)
            continue;
        segments.append({points.at(i).date, days, qGmd((points.at(i).kg - points.at(i - 1).kg) / days)});
    }
    return segments;
}

// The mean is weighted by days, so a short interval cannot outweigh a long one: 1.0 over 30 days
// and 0.5 over 10 give 35 / 40 = 0.875. A segment is admitted by its end date, the cutoff itself
// included, and then counts with its full length even if it began before the cutoff. The division
// relies on segments of at least one day.
RealizedGain averageRealized(const QList<GmdSegment> &segments, const QDate &today)
{
    const QDate cutoff = today.addDays(-kRealizedWindowDays);
    RealizedGain realised;
    double weighted = 0;
    for (const GmdSegment &segment : segments) {
        if (segment.date < cutoff)
            continue;
        ++realised.count;
        realised.totalDays += segment.days;
        weighted += segment.gmdKgDay * segment.days;
    }
    if (realised.count > 0)
        realised.average = qGmd(weighted / realised.totalDays);
    return realised;
}

// The first matching active programme decides at once; a paused one is only remembered, because an
// active one may still follow in the list.
CochoRegime cochoRegime(const QDate &date, const db::CattleRow &animal,
                        const QList<db::LotSupplementProgramRow> &programmes)
{
    const std::optional<QString> animalLot = lotKey(animal.mapLotId);
    bool paused = false;
    for (const db::LotSupplementProgramRow &programme : programmes) {
        const std::optional<QDate> started = parseCalendarDate(programme.startedOn);
        // Only a start date that can be read and lies after `date` excludes a programme; an
        // unreadable one leaves it in.
        if (started && *started > date)
            continue;
        if (lotKey(programme.mapLotId) != animalLot)
            continue;
        const bool anyPaddock = !programme.paddockId || programme.paddockId->isEmpty();
        // The paddocks are compared only when both sides name one, so an animal without a paddock
        // id passes this test.
        if (!anyPaddock && animal.currentPaddockId && *animal.currentPaddockId != *programme.paddockId)
            continue;
        if (programme.status == QLatin1String("active"))
            return CochoRegime::Active;
        if (programme.status == QLatin1String("paused"))
            paused = true;
    }
    return paused ? CochoRegime::Paused : CochoRegime::NoProgramme;
}

double cochoFactor(CochoRegime regime, const SeasonConfig &config)
{
    switch (regime) {
    case CochoRegime::Active:
        return config.cochoFactorActive;
    case CochoRegime::Paused:
        return config.cochoFactorPaused;
    case CochoRegime::NoProgramme:
        break;
    }
    return config.cochoFactorNone;
}

QString cochoLabel(CochoRegime regime)
{
    switch (regime) {
    case CochoRegime::Active:
        return QStringLiteral("cocho ativo");
    case CochoRegime::Paused:
        return QStringLiteral("cocho pausado");
    case CochoRegime::NoProgramme:
        break;
    }
    return QStringLiteral("sem cocho");
}

// The share of the daily gain that projectCattle scales by the square root of the days to widen
// the band. Any text other than "high" or "medium" gets the widest value.
double uncertaintySigma(const QString &confidence)
{
    if (confidence == QLatin1String("high"))
        return 0.06;
    if (confidence == QLatin1String("medium"))
        return 0.12;
    return 0.2;
}

LotWeighings LotWeighings::fromPoints(const QList<WeightPoint> &lotPoints)
{
    // Each point's animal, numbered in order of first appearance.
    std::unordered_map<std::u16string_view, std::size_t> animalOf;
    std::vector<std::size_t> animalOfPoint;
    animalOfPoint.reserve(std::size_t(lotPoints.size()));
    for (const WeightPoint &point : lotPoints) {
        const std::u16string_view id = viewOf(point.cattleId);
        // The map's size is read before the insertion, so a new id gets the next free number,
        // while a known id keeps the one it has.
        animalOfPoint.push_back(animalOf.try_emplace(id, animalOf.size()).first->second);
    }
    // Counting sort: the counts are stored one place up, so that the running sums turn next[a]
    // into the start of animal a's range. For points of animals A, B, A the counts {0, 2, 1}
    // become {0, 2, 3}: A fills 0 to 2 and B 2 to 3, ends exclusive.
    std::vector<std::size_t> next(animalOf.size() + 1, 0);
    for (const std::size_t animal : animalOfPoint)
        ++next[animal + 1];
    for (std::size_t i = 1; i < next.size(); ++i)
        next[i] += next[i - 1];

    LotWeighings lot;
    lot.m_dates.resize(std::size_t(lotPoints.size()));
    lot.m_kgs.resize(std::size_t(lotPoints.size()));
    // The ranges must be copied before the next loop, which advances next[] as it places the
    // weights. Walking the points in input order there keeps each animal's weights in recorded
    // order.
    for (std::size_t animal = 0; animal < animalOf.size(); ++animal)
        lot.m_animals.push_back({next[animal], next[animal + 1], true});
    for (qsizetype i = 0; i < lotPoints.size(); ++i) {
        const std::size_t at = next[animalOfPoint[std::size_t(i)]]++;
        lot.m_dates[at] = lotPoints.at(i).date;
        lot.m_kgs[at] = lotPoints.at(i).kg;
    }
    for (Series &series : lot.m_animals)
        series.ascending = std::is_sorted(lot.m_dates.begin() + qsizetype(series.begin),
                                          lot.m_dates.begin() + qsizetype(series.end));
    return lot;
}

// Opens an empty range at the end of the arrays. An animal left without weights adds nothing to
// the sums or counts in meansAt.
void LotWeighings::startAnimal()
{
    m_animals.push_back({m_dates.size(), m_dates.size(), true});
}

void LotWeighings::reserve(std::size_t animals, std::size_t weights)
{
    m_animals.reserve(animals);
    m_dates.reserve(weights);
    m_kgs.reserve(weights);
}

void LotWeighings::add(const QDate &date, double kg)
{
    // startAnimal() must come first, since add() extends the last range; the assertion is checked
    // only in builds that keep Qt's assertions.
    Q_ASSERT(!m_animals.empty());
    Series &series = m_animals.back();
    // The range test keeps an animal's first weight from being compared with the previous animal's
    // last date. Equal dates still count as ascending.
    if (series.end > series.begin && date < m_dates.back())
        series.ascending = false;
    m_dates.push_back(date);
    m_kgs.push_back(kg);
    series.end = m_dates.size();
}

QList<GmdLotMean> LotWeighings::meansAt(const QList<WeightPoint> &points) const
{
    QList<GmdLotMean> means;
    if (m_animals.empty() || points.isEmpty())
        return means;
    // The points by date, so that each animal's weights are walked once.
    std::vector<qsizetype> byDate(std::size_t(points.size()));
    for (qsizetype i = 0; i < points.size(); ++i)
        byDate[std::size_t(i)] = i;
    std::stable_sort(byDate.begin(), byDate.end(),
                     [&](qsizetype a, qsizetype b) { return points.at(a).date < points.at(b).date; });

    // Each point's sum is added up animal by animal, in the lot's order.
    std::vector<double> sums(std::size_t(points.size()), 0.0);
    std::vector<int> counts(std::size_t(points.size()), 0);
    for (const Series &series : m_animals) {
        // With ascending dates, one forward pass serves all the points: `next` never moves back,
        // and the weight just before it is the last one dated on or before the point.
        if (series.ascending) {
            std::size_t next = series.begin;
            for (const qsizetype p : byDate) {
                const QDate &date = points.at(p).date;
                while (next < series.end && m_dates[next] <= date)
                    ++next;
                if (next > series.begin) {
                    sums[std::size_t(p)] += m_kgs[next - 1];
                    ++counts[std::size_t(p)];
                }
            }
            continue;
        }
        // Out of date order, the weights are searched from the last recorded backwards, and the
        // first that is not after the point wins, even if another has a later date. Recorded as 10
        // January and then 5 January, a point of 12 January takes the weight of the 5th.
        for (qsizetype p = 0; p < points.size(); ++p) {
            for (std::size_t i = series.end; i > series.begin; --i) {
                if (m_dates[i - 1] <= points.at(p).date) {
                    sums[std::size_t(p)] += m_kgs[i - 1];
                    ++counts[std::size_t(p)];
                    break;
                }
            }
        }
    }
    means.reserve(points.size());
    for (qsizetype p = 0; p < points.size(); ++p) {
        if (counts[std::size_t(p)] > 0)
            means.append({points.at(p).date, qKg(sums[std::size_t(p)] / counts[std::size_t(p)])});
    }
    return means;
}

LocalDays::LocalDays()
{
    // As QDateTime does before its conversions: the zone may have changed.
#if defined(Q_OS_WIN)
    _tzset();
#else
    // localtime_r is not required to read the zone settings itself, so they are loaded before the
    // first conversion.
    tzset();
#endif
}

QDate LocalDays::of(qint64 secsSinceEpoch)
{
    // Initially both bounds are 0, an empty range, so this cannot match before a day has been
    // stored.
    if (secsSinceEpoch >= m_lastFirst && secsSinceEpoch < m_last.end)
        return m_last.date;
    // The first known day that starts after the instant; only the day before it can contain the
    // instant. The same position serves for the insertion below, which keeps m_days sorted.
    const auto after = std::upper_bound(m_days.begin(), m_days.end(), secsSinceEpoch,
                                        [](qint64 secs, const Day &known) { return secs < known.first; });
    if (after != m_days.begin() && secsSinceEpoch < std::prev(after)->span.end) {
        m_lastFirst = std::prev(after)->first;
        m_last = std::prev(after)->span;
        return m_last.date;
    }
    std::tm local{};
    if (!toLocal(secsSinceEpoch, local))
        return day(QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::UTC));
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // The day's seconds at this instant's offset; kept only when the offset
    // holds from midnight to the day's last second, so that a day that
    // changes its offset is converted one instant at a time.
    const qint64 first = secsSinceEpoch - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    const qint64 end = first + 24 * 3600;
    std::tm atFirst{};
    std::tm atLast{};
    if (toLocal(first, atFirst) && toLocal(end - 1, atLast) && isAt(atFirst, date, 0, 0, 0)
        && isAt(atLast, date, 23, 59, 59)) {
        m_days.insert(after, Day{first, Span{end, date}});
        m_lastFirst = first;
        m_last = Span{end, date};
    }
    return date;
}

GmdProjection projectCattle(const db::CattleRow &animal, const db::FarmRow &farm, const QList<WeightPoint> &lotPoints,
                            const QList<db::LotSupplementProgramRow> &programmes,
                            const std::optional<db::FarmSeasonConfigRow> &seasonRow,
                            const QList<db::WeightRecordRow> &weighings, double bias)
{
    // Groups the lot anew on each call; for several animals of one lot, group once and use the
    // other overload.
    return projectCattle(animal, farm, LotWeighings::fromPoints(lotPoints), programmes, seasonRow, weighings, bias);
}

GmdProjection projectCattle(const db::CattleRow &animal, const db::FarmRow &farm, const LotWeighings &lot,
                            const QList<db::LotSupplementProgramRow> &programmes,
                            const std::optional<db::FarmSeasonConfigRow> &seasonRow,
                            const QList<db::WeightRecordRow> &weighings, double bias)
{
    // The clock is read once, so the season, the one-year window and the projected dates all rest
    // on the same day.
    const QDateTime now = Clock::current().nowUtc();
    const QDate today = day(now);
    const SeasonConfig config = resolveSeasonConfig(farm.state, seasonRow);

    GmdProjection projection;
    projection.points = officialPoints(animal, weighings, now);
    const RealizedGain realised = averageRealized(realizedSegments(projection.points), today);

    const bool dry = seasonForDate(today, config) == QLatin1String("dry");
    const double base = baseGmdForDate(today, config);
    const CochoRegime regime = cochoRegime(today, animal, programmes);
    const double factor = cochoFactor(regime, config);
    const double model = qGmd(base * factor);

    const Blend blended = blend(model, realised);
    // The bias is added after the blend, so it counts in full whatever the weights of model and
    // average.
    const double gmd = qGmd(blended.gain + bias);

    projection.gmdKgDay = gmd;
    projection.seasonLabel = dry ? QStringLiteral("seca") : QStringLiteral("águas");
    projection.cochoLabel = cochoLabel(regime);
    projection.cochoFactor = factor;
    projection.method = blended.method;
    projection.confidence = blended.confidence;
    projection.configSource = config.configSource;
    projection.uf = config.uf;

    if (!projection.points.isEmpty()) {
        const WeightPoint last = projection.points.constLast();
        // Days run from the last point, not from today, so growth since the last weighing is
        // included: 300 kg weighed 10 days ago at 0.5 kg/day gives 300 + 40 * 0.5 = 320 at 30
        // days. The clamp keeps a last point dated after the target from shrinking the weight.
        const auto daysSinceLast = [&](int offset) {
            return std::max(0, wholeDays(last.date, today.addDays(offset)));
        };
        projection.kgAt30 = qKg(last.kg + gmd * daysSinceLast(30));
        projection.kgAt60 = qKg(last.kg + gmd * daysSinceLast(60));
        projection.kgAt90 = qKg(last.kg + gmd * daysSinceLast(90));

        const double sigma = uncertaintySigma(blended.confidence);
        for (int offset = 0; offset <= kBandLastOffsetDays; offset += kBandStepDays) {
            const int w = daysSinceLast(offset);
            const double mean = qKg(last.kg + w * gmd);
            // Grows with the square root of the days; for a gain of 0.5, sigma 0.12 and 25 days it
            // is 0.5 * 0.12 * 5 + 0.3 = 0.6 kg. The absolute value keeps `high` above `low` for an
            // animal losing weight, and the constant leaves some width at day 0 or zero gain.
            const double halfWidth = std::abs(gmd) * sigma * std::sqrt(double(w)) + 0.3;
            projection.band.append({today.addDays(offset), qKg(mean + halfWidth), qKg(mean - halfWidth), mean});
        }
    }
    projection.lotMeans = lot.meansAt(projection.points);
    return projection;
}

} // namespace bovira::gmd
