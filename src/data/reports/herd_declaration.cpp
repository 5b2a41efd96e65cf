/*
 * Builds a farm's herd declaration as JSON, counting its active animals by age bracket and sex.
 * Each birth date passes as text through parseBirthDate, ageInMonths and bracketOf; one that is
 * missing or unreadable puts the animal in the bracket for unknown dates instead of dropping it.
 * The remaining functions make the report's default name and a day-first form of its date.
 */
#include "data/reports/herd_declaration.h"

#include "util/calendar_date.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace bovira::reports {

namespace {

struct Bracket
{
    const char *key;
    const char *label;
    int male = 0;
    int female = 0;
    int other = 0;
    int total = 0;

    Json toJson() const
    {
        Json entry = Json::object();
        entry["key"] = key;
        entry["label"] = label;
        entry["male"] = male;
        entry["female"] = female;
        entry["other"] = other;
        entry["total"] = total;
        return entry;
    }
};

// These values index the bracket array in buildOedaHerdDeclaration, so both must keep the same
// order; BracketCount gives the array its size and must stay last.
enum BracketIndex { Upto12, Upto24, Upto36, Over36, Unknown, BracketCount };

// Upper limits are inclusive and count full months: 12 falls in the first bracket, 13 in the
// second, and 37 is the first age over 36.
BracketIndex bracketOf(const std::optional<int> &months)
{
    if (!months)
        return Unknown;
    if (*months <= 12)
        return Upto12;
    if (*months <= 24)
        return Upto24;
    if (*months <= 36)
        return Upto36;
    return Over36;
}

} // namespace

Json buildOedaHerdDeclaration(const QList<db::CattleRow> &animals, const db::FarmRow &farm,
                              const QDateTime &reference)
{
    // Ages are taken on the local calendar day: 01:00 UTC on 10 May is still 9 May at UTC-3.
    const QDate referenceDate = reference.toLocalTime().date();
    std::array<Bracket, BracketCount> brackets{{
        {"0_12", "0–12 meses"},
        {"13_24", "13–24 meses"},
        {"25_36", "25–36 meses"},
        {"over_36", "Acima de 36 meses"},
        {"unknown", "Sem data de nascimento"},
    }};
    for (const db::CattleRow &animal : animals) {
        // The list may mix farms and statuses; only this farm's active animals are counted.
        if (animal.farmId != farm.id || animal.status != QLatin1String("active"))
            continue;
        Bracket &bracket = brackets[bracketOf(ageInMonths(parseBirthDate(animal.birthDate), referenceDate))];
        if (animal.sex == QLatin1String("M"))
            ++bracket.male;
        else if (animal.sex == QLatin1String("F"))
            ++bracket.female;
        else
            ++bracket.other;
        // Each animal also raised exactly one of the three sex counts, so they add up to the
        // total.
        ++bracket.total;
    }

    Json entries = Json::array();
    Bracket sum{"", ""};
    for (int i = 0; i < BracketCount; ++i) {
        const Bracket &bracket = brackets[i];
        // The bracket for unknown dates is listed only when it has animals; the age brackets
        // appear even at zero. Skipping it cannot change the totals, as its counts are all zero.
        if (i == Unknown && bracket.total == 0)
            continue;
        entries.push_back(bracket.toJson());
        sum.male += bracket.male;
        sum.female += bracket.female;
        sum.other += bracket.other;
        sum.total += bracket.total;
    }
    Json totals = Json::object();
    totals["male"] = sum.male;
    totals["female"] = sum.female;
    totals["other"] = sum.other;
    totals["total"] = sum.total;

    Json payload = Json::object();
    payload["report_type"] = kOedaReportType;
    payload["title"] = kOedaTitle;
    payload["farm_id"] = farm.id.toStdString();
    payload["farm_name"] = farm.name.toStdString();
    payload["farm_code"] = farm.code.toStdString();
    payload["farm_city"] = farm.city.toStdString();
    payload["farm_state"] = farm.state.toStdString();
    payload["reference_date"] = formatIsoDate(referenceDate).toStdString();
    payload["brackets"] = std::move(entries);
    payload["totals"] = std::move(totals);
    payload["notes"] = kOedaNotes;
    return payload;
}

std::optional<int> ageInMonths(const std::optional<QDate> &birth, const QDate &reference)
{
    if (!birth)
        return std::nullopt;
    // A birth date after the reference day counts as age 0, so the animal lands in the youngest
    // bracket.
    if (*birth > reference)
        return 0;
    qint64 months = (astronomicalYear(reference) - astronomicalYear(*birth)) * 12
                    + (reference.month() - birth->month());
    // A month counts only once its day is reached. From 31 January 2023 to 29 February 2024 the
    // difference is 13, but 29 is before 31, so the age is 12 months and stays in the first
    // bracket.
    if (reference.day() < birth->day())
        --months;
    return int(std::max<qint64>(months, 0));
}

std::optional<QDate> parseBirthDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The ISO form is tried first, then day/month/year with a four-digit year. The captures are
    // passed on in reverse: 5/3/2021 becomes year 2021, month 3, day 5.
    if (const std::optional<QDate> iso = parseIsoCalendarDate(trimmed))
        return iso;
    static const QRegularExpression dayMonthYear(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$"));
    const QRegularExpressionMatch match = dayMonthYear.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date = carriedDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString defaultOedaReportName(const QString &farmName, const QString &referenceDate)
{
    return QStringLiteral("OEDA ") + farmName + QStringLiteral(" — ") + referenceDate;
}

// Turns 2024-03-05 into 05/03/2024; text that does not split into three parts at the hyphens is
// returned unchanged.
QString formatOedaRefDisplay(const QString &referenceDate)
{
    const QStringList parts = referenceDate.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return referenceDate;
    return parts.at(2) + QLatin1Char('/') + parts.at(1) + QLatin1Char('/') + parts.at(0);
}

} // namespace bovira::reports
