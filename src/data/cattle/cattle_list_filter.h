#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "data/db/row_sequence.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace bovira::cattle {

// One entry of the map-lot choice: the lot key ("_default" for a paddock's
// default lot) and its label.
struct MapLotOption
{
    QString value;
    QString label;
    bool operator==(const MapLotOption &) const = default;
};

// What narrows and orders the herd list, kept by the list page: the applied
// search text, the farm and the panel's choices, and the panel's twelve texts
// as they were typed (read when the list is filtered; a text that does not
// read as a number sets no bound). Filtering and sorting are pure: the rows
// handed in are not changed.
class CattleListFilter
{
public:
    static inline const QString kDefaultLot = QStringLiteral("_default");
    static inline const QString kAllStatuses = QStringLiteral("all");
    static inline const QString kSortRecent = QStringLiteral("recent");
    static inline const QString kSortUid = QStringLiteral("uid");
    static inline const QString kSortName = QStringLiteral("name");
    static inline const QString kSortWeight = QStringLiteral("weight");

    // The applied search text: an animal passes when its uid, name,
    // electronic tag, visual tags, tattoo and branding, joined by blanks,
    // contain it (trimmed) ignoring case, the same rule as the database's
    // herd query. Not counted as a filter.
    QString search;
    std::optional<QString> farmId;
    QString sex;
    QString breed;
    QString category;
    QString status; // empty: active only; "all": every status
    QString pregnancy;
    std::optional<QString> moduleId;
    std::optional<QString> paddockId;
    std::optional<QString> mapLotId; // a lot id or "_default"
    QString sortKey = kSortRecent;

    QString name;
    QString tagFrom;
    QString tagTo;
    QString weightMin;
    QString weightMax;
    QString ageFrom;
    QString ageTo;
    QString sire;
    QString dam;
    QString branding;
    QString electronicTag;
    QString tattoo;

    // The positions in `rows` of the animals that pass every test in force,
    // in the order of the sort key (animals with equal keys keep their order
    // in `rows`).
    std::vector<qsizetype> shownPositions(const db::RowSequence<db::CattleRow> &rows) const;
    std::vector<qsizetype> shownPositions(const QList<db::CattleRow> &rows) const;
    // The same as rows.
    QList<db::CattleRow> filterRows(const QList<db::CattleRow> &rows) const;

    // How many filters are in force (0 to 22): the farm, the name, each
    // choice, each other text that is not blank, and a sort other than
    // "recent". The search text does not count.
    int activeFilterCount() const;

    // Chooses a farm: a module or paddock choice of another farm is dropped;
    // choosing none keeps both.
    void chooseFarm(const std::optional<QString> &farm, const QList<db::ModuleRow> &modules,
                    const QList<db::PaddockRow> &paddocks);
    // Chooses a module: the paddock choice stays only when it was offered
    // before the change and lies in the new module.
    void chooseModule(const std::optional<QString> &module, const QList<db::PaddockRow> &paddocks);

    // The modules offered: those of the chosen farm, or all.
    QList<db::ModuleRow> offeredModules(const QList<db::ModuleRow> &modules) const;
    // The paddocks offered: those of the chosen farm (or all), narrowed to
    // the chosen module's.
    QList<db::PaddockRow> offeredPaddocks(const QList<db::PaddockRow> &paddocks) const;

    // The lots of the active animals that stand in a paddock, largest first
    // (equal counts by key), labelled with their count and place.
    static QList<MapLotOption> mapLotOptions(const db::RowSequence<db::CattleRow> &rows);
    static QList<MapLotOption> mapLotOptions(const QList<db::CattleRow> &rows);

    // The database's search rule; `needle` trimmed and lower-cased.
    static bool matchesSearch(const db::CattleRow &row, const QString &needle);
    // What a parent search is matched against: uid, name and both visual
    // tags, lower-cased, joined by blanks.
    static QString parentHay(const db::CattleRow &row);
    // The first run of the digits 0 to 9 in a tag, as a number.
    static std::optional<qint64> tagNumber(const QString &tag);
    // A decimal with "," or "." (blanks around allowed); none otherwise.
    static std::optional<double> readDecimal(const QString &text);
    // A whole number, trimmed; none otherwise.
    static std::optional<qint64> readWholeNumber(const QString &text);

    bool operator==(const CattleListFilter &) const = default;
};

} // namespace bovira::cattle
