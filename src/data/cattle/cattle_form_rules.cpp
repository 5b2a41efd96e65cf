/*
 * Converts between the texts of a cattle form and the values behind them, and works out which
 * parents, paddocks and farm the form can offer. Weight and money share two number readers but try
 * them in opposite order, which decides how a text such as "1.234" is read. Dates are shown day
 * first and turned back into ISO order; a date text that cannot be read is passed on rather than
 * dropped. Both parent lists come from one template, which differs only in whether it has to sort.
 */
#include "data/cattle/cattle_form_rules.h"

#include "data/finance/pricing.h"
#include "util/calendar_date.h"
#include "util/number_format.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace bovira::cattle::form {

namespace {

const QString kExcluded = QStringLiteral("excluded");

QLocale brazilian()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

// Turns a failed conversion, an infinity or a not-a-number into none. "1e999" needs this: it fits
// the pattern of readPlainDecimal but not a double.
std::optional<double> finite(double value, bool ok)
{
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Sign, digits with an optional point and fraction (or a fraction alone), an
// optional exponent; "," counts as the point.
std::optional<double> readPlainDecimal(QString text)
{
    static const QRegularExpression plain(QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"));
    // After the replacement "1.234,5" has two points and fails the pattern, which leaves it to
    // readBrazilian.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return finite(value, ok);
}

// Thousands grouped by "." in their right places, "," before the decimals.
std::optional<double> readBrazilian(const QString &text)
{
    bool ok = false;
    const double value = brazilian().toDouble(text, &ok);
    return finite(value, ok);
}

} // namespace

TypedNumber readWeight(const QString &text)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return {};
    // The plain reading goes first, so "1.234" is a little over one kilogram; "1.234,5" fails here
    // and is read below as 1234.5.
    if (const std::optional<double> value = readPlainDecimal(typed))
        return {value, true};
    if (const std::optional<double> value = readBrazilian(typed))
        return {value, true};
    return {std::nullopt, false};
}

TypedNumber readMoney(const QString &text)
{
    QString typed = text.trimmed();
    if (typed.startsWith(QLatin1String("R$")))
        typed = typed.mid(2).trimmed();
    // A blank field is acceptable, but a currency sign with no amount after it is flagged as
    // unreadable.
    if (typed.isEmpty())
        return {std::nullopt, text.trimmed().isEmpty()};
    // The Brazilian reading goes first, so "1.234" is one thousand two hundred and thirty-four.
    // "12.50" has its point in no thousands place and falls to the plain reading as 12.5.
    if (const std::optional<double> value = readBrazilian(typed))
        return {value, true};
    if (const std::optional<double> value = readPlainDecimal(typed))
        return {value, true};
    return {std::nullopt, false};
}

QString weightText(std::optional<double> kg)
{
    if (!kg || !std::isfinite(*kg))
        return {};
    return shortestDecimalComma(*kg);
}

QString moneyText(std::optional<double> amount)
{
    if (!amount || !std::isfinite(*amount))
        return {};
    const QLocale locale = brazilian();
    const QString cents = locale.toString(*amount, 'f', 2);
    // Two decimals are used only when they read back as the very same number: 12.5 becomes
    // "12,50", but 0.125 would lose a digit and is written "0,125". Showing and re-reading an
    // amount therefore does not change it.
    if (locale.toDouble(cents) == *amount)
        return cents;
    return locale.toString(*amount, 'f', QLocale::FloatingPointShortest);
}

QString displayDate(const std::optional<QString> &stored)
{
    if (!stored || stored->isEmpty())
        return {};
    if (const std::optional<QDate> date = parseIsoCalendarDate(*stored))
        return date->toString(QStringLiteral("dd/MM/yyyy"));
    return *stored;
}

std::optional<QString> toIsoDate(const QString &text)
{
    static const QRegularExpression dayMonthYear(QStringLiteral(R"(^(\d{2})/(\d{2})/(\d{4})$)"));
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return std::nullopt;
    if (const std::optional<QDate> date = parseIsoCalendarDate(typed))
        return formatIsoDate(*date);
    const QRegularExpressionMatch match = dayMonthYear.match(typed);
    // Rearranges the pieces as text: "05/03/2024" becomes "2024-03-05".
    if (match.hasMatch())
        return match.captured(3) + QLatin1Char('-') + match.captured(2) + QLatin1Char('-') + match.captured(1);
    // Other text comes back trimmed, so that it stays distinct from none, which means an empty
    // field.
    return typed;
}

QString cattleLabel(const QString &uid, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return uid;
    return uid + QStringLiteral(" — ") + trimmed;
}

QString cattleLabel(const db::CattleRow &animal)
{
    return cattleLabel(animal.uid, animal.name);
}

QString paddockLabel(const db::PaddockRow &paddock)
{
    if (paddock.moduleName.isEmpty())
        return paddock.name;
    return paddock.moduleName + QStringLiteral(" / ") + paddock.name;
}

namespace {

// Leaves out the edited animal, which cannot be its own parent, and excluded ones; without an
// edited id only the latter are dropped. `sorted` is the caller's word that the rows already come
// in uid order: it skips the sort and is not checked. The kept pointers refer into `herd`, which
// must stay unchanged until the candidates are built.
template <typename Herd>
QList<ParentCandidate> candidatesOf(const Herd &herd, const std::optional<QString> &editedId, bool sorted = false)
{
    using Row = typename Herd::value_type;
    // The rows stay where they are; only their places are sorted.
    QList<const Row *> kept;
    kept.reserve(herd.size());
    for (const Row &animal : herd) {
        if ((editedId && animal.id == *editedId) || animal.status == kExcluded)
            continue;
        kept.append(&animal);
    }
    // Plain character-code order; equal uids keep the order they came in.
    if (!sorted)
        std::stable_sort(kept.begin(), kept.end(), [](const Row *a, const Row *b) { return a->uid < b->uid; });
    QList<ParentCandidate> candidates;
    candidates.reserve(kept.size());
    for (const Row *animal : std::as_const(kept))
        candidates.append({animal->id, cattleLabel(animal->uid, animal->name)});
    return candidates;
}

} // namespace

QList<ParentCandidate> parentCandidates(const QList<db::CattleRow> &herd, const std::optional<QString> &editedId)
{
    return candidatesOf(herd, editedId);
}

QList<ParentCandidate> parentCandidatesByUid(const db::RowSequence<db::CattleChoiceRow> &herd,
                                             const std::optional<QString> &editedId)
{
    // The rows have to arrive ordered by uid, in the same character-code order that the sort would
    // give.
    return candidatesOf(herd, editedId, true);
}

QList<db::PaddockRow> paddocksForFarm(const QList<db::PaddockRow> &paddocks, const std::optional<QString> &farmId)
{
    QList<db::PaddockRow> offered;
    // Without a farm nothing is offered, rather than the paddocks of all farms.
    if (!farmId)
        return offered;
    for (const db::PaddockRow &paddock : paddocks) {
        if (paddock.farmId == *farmId)
            offered.append(paddock);
    }
    return offered;
}

std::optional<QString> settleFarmChoice(const std::optional<QString> &choice, const QList<db::FarmRow> &farms)
{
    if (choice) {
        const bool known = std::any_of(farms.begin(), farms.end(),
                                       [&](const db::FarmRow &farm) { return farm.id == *choice; });
        if (known)
            return choice;
    }
    // A single farm is taken when nothing was chosen, and also in place of a choice that is not in
    // the list. With no farm or several, an unknown choice is returned as it came, not cleared.
    if (farms.size() == 1)
        return farms.constFirst().id;
    return choice;
}

bool canEditFinance(const std::optional<QString> &farmId, const QList<db::FarmRow> &farms)
{
    if (!farmId)
        return false;
    for (const db::FarmRow &farm : farms) {
        // The role in the chosen farm alone decides; a role in another farm does not count, and a
        // farm missing from the list gives no right to edit.
        if (farm.id == *farmId)
            return finance::canManageFinance(farm.myRole);
    }
    return false;
}

} // namespace bovira::cattle::form
