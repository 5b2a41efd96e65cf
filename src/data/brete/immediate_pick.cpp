/*
 * Turns the chute page's texts and codes into the values the separation rules read, and decides
 * which group the badge shows. The operator's pick is tied to the key immHitsKey() gives for the
 * matching groups; badgeFor() syncs on that key first, so a pick made among other groups is gone
 * before the badge is chosen.
 */
#include "data/brete/immediate_pick.h"

#include "data/brete/separation_values.h"

#include <QStringList>

namespace bovira::brete {

ImmAnimalValues immSnapshot(const ImmPageValues &page)
{
    ImmAnimalValues values;
    QString weight = page.weightText;
    weight.replace(QLatin1Char(','), QLatin1Char('.'));
    // The key is inserted even without a number, as an empty value, so the snapshot holds the same
    // seven keys for every animal.
    if (const std::optional<double> kg = readPointDecimal(weight))
        values.insert(QStringLiteral("weight_kg"), *kg);
    else
        values.insert(QStringLiteral("weight_kg"), std::monostate{});
    if (const std::optional<int> months = ageMonthsFromBirth(page.birthText.trimmed()))
        values.insert(QStringLiteral("age_months"), qint64(*months));
    else
        values.insert(QStringLiteral("age_months"), std::monostate{});
    values.insert(QStringLiteral("sex"), page.sex);
    values.insert(QStringLiteral("category"), page.category);
    values.insert(QStringLiteral("breed"), page.breed);
    values.insert(QStringLiteral("pregnancy_status"), page.pregnancyStatus);
    values.insert(QStringLiteral("status"), page.status);
    return values;
}

QString immHitsKey(const QList<ImmHit> &hits)
{
    QStringList numbers;
    numbers.reserve(hits.size());
    for (const ImmHit &hit : hits)
        numbers.append(QString::number(hit.group.n));
    // Groups 3 and 7 give "3,7"; the same groups met in the order 7, 3 give another key, and the
    // pick lapses.
    return numbers.join(QLatin1Char(','));
}

void ImmPick::sync(const QList<ImmHit> &hits)
{
    const QString key = immHitsKey(hits);
    if (key == m_hitsKey)
        return;
    m_hitsKey = key;
    m_pickN.reset();
}

std::optional<ImmBadgeInfo> ImmPick::badgeFor(const QList<ImmHit> &hits)
{
    sync(hits);
    if (hits.isEmpty())
        return std::nullopt;
    if (hits.size() == 1) {
        const ImmGroup &group = hits.first().group;
        return ImmBadgeInfo{group.color, hits, false, QString::number(group.n)};
    }
    // A pick that is not among the hits falls through to the undecided badge.
    if (m_pickN) {
        for (const ImmHit &hit : hits) {
            if (hit.group.n == *m_pickN)
                return ImmBadgeInfo{hit.group.color, hits, true, QString::number(hit.group.n)};
        }
    }
    return ImmBadgeInfo{QString(kImmUndecidedColor), hits, true, QStringLiteral("?")};
}

} // namespace bovira::brete
