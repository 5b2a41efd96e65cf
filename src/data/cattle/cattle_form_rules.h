#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/db/row_sequence.h"

#include <QList>
#include <QString>

#include <optional>

// What the animal form decides without widgets: how typed numbers and dates
// are read and written back, which animals may be chosen as parents, which
// paddocks a farm offers and who sees the entry price.
namespace bovira::cattle::form {

// A number typed into a field. Empty text gives none; text that reads as no
// number at all is not readable (and none).
struct TypedNumber
{
    std::optional<double> value;
    bool readable = true;

    bool operator==(const TypedNumber &) const = default;
};

// A weight as typed: a plain decimal with "." or "," as its decimal mark
// ("352.5", "352,5", "1e3"), else a number written the Brazilian way with
// grouped thousands ("1.234,5"). Blanks around it are ignored; the
// infinities and not-a-number do not read.
TypedNumber readWeight(const QString &text);

// An amount in reais as typed, optionally after "R$": written the Brazilian
// way ("1.234,56", "1234,56", "1.234" is a thousand two hundred and
// thirty-four), else a plain decimal with a point ("1234.56").
TypedNumber readMoney(const QString &text);

// A weight as its field shows it: the shortest text that reads back as the
// very same number, ".0" after a whole one ("350.0", "352.47"); empty for
// none. Nothing is rounded, so a field left as it was saves the stored value.
QString weightText(std::optional<double> kg);

// An amount as its field shows it, the Brazilian way: two decimals
// ("1.234,50"), or as many as a stored amount has beyond them, so that it
// reads back unchanged; empty for none.
QString moneyText(std::optional<double> amount);

// A stored date as a date field first shows it: an ISO 8601 date or
// date-time as "dd/MM/yyyy"; other text unchanged; none or empty as empty.
QString displayDate(const std::optional<QString> &stored);

// What a date field's text is saved as, after trimming: none when empty; an
// ISO 8601 date or date-time as "yyyy-MM-dd"; "dd/MM/yyyy" turned round into
// "yyyy-MM-dd" (the digits as they stand, unchecked); any other text as it is.
std::optional<QString> toIsoDate(const QString &text);

// An animal as the parent lists name it: its uid, with " — " and its trimmed
// name after it when it has one.
QString cattleLabel(const QString &uid, const QString &name);
QString cattleLabel(const db::CattleRow &animal);

// A paddock as its list names it: "module / paddock", or the paddock's name
// alone when it has no module name.
QString paddockLabel(const db::PaddockRow &paddock);

// An animal offered as a parent: its id and its label (cattleLabel).
struct ParentCandidate
{
    QString id;
    QString label;

    bool operator==(const ParentCandidate &) const = default;
};

// The animals offered as sire and dam: the farm's herd without the animal
// being edited and without the excluded ones, of either sex, by uid (equal
// uids in the order given).
QList<ParentCandidate> parentCandidates(const QList<db::CattleRow> &herd, const std::optional<QString> &editedId);
// The same from the farm's animals as choices already in uid order
// (AppDatabase::ChoiceOrder::Uid): no sort is needed.
QList<ParentCandidate> parentCandidatesByUid(const db::RowSequence<db::CattleChoiceRow> &herd,
                                             const std::optional<QString> &editedId);

// The paddocks of the chosen farm, in the order given; none without a farm.
QList<db::PaddockRow> paddocksForFarm(const QList<db::PaddockRow> &paddocks, const std::optional<QString> &farmId);

// The farm choice once the farms are known: kept when one of them has it,
// else the only farm when there is exactly one, else kept as it was.
std::optional<QString> settleFarmChoice(const std::optional<QString> &choice, const QList<db::FarmRow> &farms);

// Whether the user may see and type the entry price: their role on the farm
// allows finance. False for a farm that is not among those given.
bool canEditFinance(const std::optional<QString> &farmId, const QList<db::FarmRow> &farms);

} // namespace bovira::cattle::form
