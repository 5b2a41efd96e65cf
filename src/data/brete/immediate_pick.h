#pragma once

#include "data/brete/separation_rules.h"
#include "data/brete/separation_types.h"

#include <QList>
#include <QString>

#include <optional>

// What the chute work page shows of the immediate-separation rules: the
// animal's values as the rules read them, the matching groups and the
// operator's pick among several.
namespace bovira::brete {

// The animal on the chute page as the rules see it.
struct ImmPageValues
{
    QString weightText; // as typed, "," read as "."
    QString birthText;  // year-month-day
    QString sex;
    QString category;
    QString breed;
    QString pregnancyStatus;
    QString status;
};

// The seven rule values: the weight when it reads as a number, the age in
// whole months when the trimmed birth text is a date, and the five codes.
ImmAnimalValues immSnapshot(const ImmPageValues &page);

// The numbers of the matching groups in hit order joined by ","; empty
// when none match.
QString immHitsKey(const QList<ImmHit> &hits);

// The colour shown when several groups match and none has been picked.
inline constexpr QLatin1StringView kImmUndecidedColor{"#78909c"};

// What the badge over the weight box shows.
struct ImmBadgeInfo
{
    QString color;
    QList<ImmHit> hits;
    bool several = false; // more than one group matches: the badge opens the chooser
    QString text;         // a group number, or "?"
};

// The operator's pick among several matching groups. It belongs to the set
// of groups it was made among and lapses as soon as another set shows.
class ImmPick
{
public:
    // Keeps the pick while `hits` is the set it was made among; otherwise
    // takes the new set and drops the pick.
    void sync(const QList<ImmHit> &hits);
    // The operator picked group `n` of the set last synced.
    void pick(int n) { m_pickN = n; }
    std::optional<int> picked() const { return m_pickN; }
    const QString &hitsKey() const { return m_hitsKey; }

    // Syncs with `hits`, then gives the badge: none when nothing matches;
    // the one group; the picked one of several; or "?" in the undecided
    // colour.
    std::optional<ImmBadgeInfo> badgeFor(const QList<ImmHit> &hits);

private:
    QString m_hitsKey;
    std::optional<int> m_pickN;
};

} // namespace bovira::brete
