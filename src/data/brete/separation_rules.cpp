/*
 * Decides which immediate-separation groups an animal falls into and words the reasons. A table of
 * fields gives each rule its type, label and options; evalRule uses the type to compare either
 * texts or numbers. evaluateImmediate passes each group's rules through groupMatches, which calls
 * describeRule for the rules that hold, and returns the matching groups with those texts. The age
 * in months is worked out here too, from the birth date and the current local date.
 */
#include "data/brete/separation_rules.h"

#include "data/brete/separation_values.h"
#include "util/calendar_date.h"
#include "util/clock.h"
#include "util/number_format.h"

#include <algorithm>
#include <limits>

namespace bovira::brete {

namespace {

QList<ImmFieldOption> options(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QList<ImmFieldOption> list;
    list.reserve(qsizetype(pairs.size()));
    for (const auto &[label, value] : pairs)
        list.append(ImmFieldOption{QString::fromUtf8(label), QString::fromUtf8(value)});
    return list;
}

// Builds the field table. The weight row has to stay first, because fieldMeta returns the first
// row for an unknown key. The second text of an option is the code that rules store and evalRule
// compares; the "—" option of pregnancy has an empty code.
QList<ImmFieldMeta> makeFields()
{
    using T = ImmFieldType;
    return {
        {QStringLiteral("weight_kg"), QStringLiteral("Peso (kg)"), T::Number, {}},
        {QStringLiteral("age_months"), QStringLiteral("Idade (meses)"), T::Number, {}},
        {QStringLiteral("sex"), QStringLiteral("Sexo"), T::Choice, options({{"Macho", "M"}, {"Fêmea", "F"}})},
        {QStringLiteral("category"), QStringLiteral("Categoria"), T::Choice,
         options({{"Bezerro", "bezerro"}, {"Bezerra", "bezerra"}, {"Garrote", "garrote"}, {"Novilha", "novilha"},
                  {"Boi", "boi"}, {"Vaca", "vaca"}, {"Touro", "touro"}, {"Matriz", "matriz"},
                  {"Reprodutor", "reprodutor"}, {"Outro", "outro"}})},
        {QStringLiteral("breed"), QStringLiteral("Raça"), T::Choice,
         options({{"Nelore", "nelore"}, {"Angus", "angus"}, {"Brahman", "brahman"}, {"Hereford", "hereford"},
                  {"Guzerá", "guzera"}, {"Senepol", "senepol"}, {"Cruzamento", "cruzamento"}, {"Outro", "outro"}})},
        {QStringLiteral("pregnancy_status"), QStringLiteral("Prenhez"), T::Choice,
         options({{"Prenha", "pregnant"}, {"Vazia", "empty"}, {"Aborto", "abortion"}, {"—", ""}})},
        {QStringLiteral("status"), QStringLiteral("Status"), T::Choice,
         options({{"Ativo", "active"}, {"Vendido", "sold"}, {"Morto", "dead"}, {"Excluído", "excluded"}})},
    };
}

// The text of an animal's value, as a choice rule compares it.
QString valueText(const ImmValue &value)
{
    if (const QString *text = std::get_if<QString>(&value))
        return *text;
    if (const qint64 *whole = std::get_if<qint64>(&value))
        return QString::number(*whole);
    if (const double *number = std::get_if<double>(&value))
        return shortestDouble(*number);
    return {};
}

// A typed decimal: "," read as ".".
std::optional<double> typedDecimal(QString text)
{
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return readPointDecimal(text);
}

// Numbers kept as text go through the same reading as the rule's bounds, so both sides of a
// comparison accept a comma.
std::optional<double> valueNumber(const ImmValue &value)
{
    if (const double *number = std::get_if<double>(&value))
        return *number;
    if (const qint64 *whole = std::get_if<qint64>(&value))
        return double(*whole);
    if (const QString *text = std::get_if<QString>(&value))
        return typedDecimal(*text);
    return std::nullopt;
}

} // namespace

const QList<ImmFieldMeta> &immFields()
{
    // Built on the first call and kept until the program ends, so the references that fieldMeta
    // hands out stay valid.
    static const QList<ImmFieldMeta> fields = makeFields();
    return fields;
}

const ImmFieldMeta &fieldMeta(const QString &key)
{
    const QList<ImmFieldMeta> &fields = immFields();
    for (const ImmFieldMeta &field : fields) {
        if (field.key == key)
            return field;
    }
    return fields.first();
}

bool evalRule(const ImmRule &rule, const ImmAnimalValues &values)
{
    const ImmFieldMeta &meta = fieldMeta(rule.field);
    // Looked up under the rule's own field, not under the row found above. A rule with an unknown
    // field is treated as a number rule, but does not read the animal's weight.
    const auto found = values.constFind(rule.field);
    // A named empty value lets the reference below bind to it or to the stored value without a
    // copy.
    const ImmValue none;
    const ImmValue &value = found == values.cend() ? none : *found;

    if (meta.type != ImmFieldType::Number) {
        const bool equal = valueText(value) == rule.value;
        // Any operator other than "neq" counts as equality for a choice field, so a "gte" left on
        // such a rule behaves as "eq".
        return rule.op == QLatin1String("neq") ? !equal : equal;
    }

    // The animal's value is read before the rule's, and when either is missing or unreadable the
    // rule does not hold, whatever its operator.
    const std::optional<double> a = valueNumber(value);
    if (!a)
        return false;
    const std::optional<double> b = typedDecimal(rule.value);
    if (!b)
        return false;
    const QString &op = rule.op;
    if (op == QLatin1String("gte"))
        return *a >= *b;
    if (op == QLatin1String("lte"))
        return *a <= *b;
    if (op == QLatin1String("gt"))
        return *a > *b;
    if (op == QLatin1String("lt"))
        return *a < *b;
    if (op == QLatin1String("eq"))
        return *a == *b;
    if (op == QLatin1String("between")) {
        const std::optional<double> c = typedDecimal(rule.value2);
        if (!c)
            return false;
        // The bounds may be typed in either order and both are included: with 300 and 200, the
        // values 200, 250 and 300 all hold.
        return std::min(*b, *c) <= *a && *a <= std::max(*b, *c);
    }
    // An operator code that is not known, "neq" among them for a number field, does not hold.
    return false;
}

std::pair<bool, QStringList> groupMatches(const QList<ImmRule> &rules, const ImmAnimalValues &values)
{
    QStringList reasons;
    // One rule is enough for a match, yet the loop goes on to the end so that the reasons name
    // each rule that holds.
    for (const ImmRule &rule : rules) {
        if (evalRule(rule, values))
            reasons.append(describeRule(rule));
    }
    return {!reasons.isEmpty(), reasons};
}

QList<ImmHit> evaluateImmediate(const ImmConfig &config, const ImmAnimalValues &values)
{
    QList<ImmHit> hits;
    if (!config.enabled)
        return hits;
    for (const ImmGroup &group : config.groups) {
        auto [matched, reasons] = groupMatches(group.rules, values);
        if (matched)
            hits.append(ImmHit{group, std::move(reasons)});
    }
    // Groups with equal numbers keep the order they have in the configuration.
    std::stable_sort(hits.begin(), hits.end(), [](const ImmHit &a, const ImmHit &b) { return a.group.n < b.group.n; });
    return hits;
}

// Puts label, operator and value together for display. A pregnancy rule with "neq" and "empty"
// reads "Prenhez não é Vazia". An unknown operator or option code is shown as it is stored, so the
// line still tells what the rule holds.
QString describeRule(const ImmRule &rule)
{
    const ImmFieldMeta &meta = fieldMeta(rule.field);
    const QString &op = rule.op;
    // Both bounds appear in the order typed, even when evalRule swaps them to compare.
    if (op == QLatin1String("between"))
        return meta.label + QStringLiteral(" entre ") + rule.value + QStringLiteral(" e ") + rule.value2;

    QString symbol;
    if (op == QLatin1String("gte"))
        symbol = QStringLiteral("≥");
    else if (op == QLatin1String("lte"))
        symbol = QStringLiteral("≤");
    else if (op == QLatin1String("gt"))
        symbol = QStringLiteral(">");
    else if (op == QLatin1String("lt"))
        symbol = QStringLiteral("<");
    else if (op == QLatin1String("eq"))
        symbol = meta.type == ImmFieldType::Choice ? QStringLiteral("é") : QStringLiteral("=");
    else if (op == QLatin1String("neq"))
        symbol = QStringLiteral("não é");
    else
        symbol = op;

    QString shown = rule.value;
    if (meta.type == ImmFieldType::Choice) {
        for (const ImmFieldOption &option : meta.options) {
            if (option.value == rule.value) {
                shown = option.label;
                break;
            }
        }
    }
    return meta.label + QLatin1Char(' ') + symbol + QLatin1Char(' ') + shown;
}

std::optional<int> ageMonthsFromBirth(const QString &birthDate)
{
    if (birthDate.isEmpty())
        return std::nullopt;
    const std::optional<QDate> born = parseIsoCalendarDate(birthDate);
    if (!born)
        return std::nullopt;
    const QDate today = Clock::current().todayLocal();
    qint64 months = (astronomicalYear(today) - astronomicalYear(*born)) * 12 + (today.month() - born->month());
    // The current month counts only once the day of birth is reached. Born on 20 March and seen on
    // 10 May of the next year: 12 + 2 = 14, less 1 gives 13. For a birth on the 31st, a shorter
    // month is completed on the 1st of the month after it.
    if (today.day() < born->day())
        --months;
    // A birth date in the future makes the count negative and is raised to 0; the upper limit
    // keeps the conversion to int in range.
    return int(std::clamp<qint64>(months, 0, std::numeric_limits<int>::max()));
}

} // namespace bovira::brete
