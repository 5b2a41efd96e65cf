#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "util/json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace bovira::reports {

// The herd declaration for the state animal-health agency (OEDA): a farm's
// active animals counted by age bracket and sex on a reference date, as a
// JSON object whose keys keep this order: "report_type", "title", "farm_id",
// "farm_name", "farm_code", "farm_city", "farm_state", "reference_date",
// "brackets", "totals", "notes". It is stored as the saved report's payload.

inline constexpr char kOedaReportType[] = "oeda_herd";
inline constexpr char kOedaTitle[] = "Declaração de Rebanho para o órgão (OEDA)";
inline constexpr char kOedaNotes[] = "Animais com status ativo. Idade em meses completos na data de referência. "
                                     "Faixas: 0–12, 13–24, 25–36 e acima de 36 meses.";

// The declaration of the animals of `animals` that belong to `farm` and are
// active, on the local calendar date of `reference`. Each entry of
// "brackets" has "key", "label", "male", "female", "other" and "total": the
// four age brackets ("0_12", "13_24", "25_36", "over_36") always, then
// "unknown" when some animal has no readable birth date. Sex "M" counts as
// male, "F" as female, anything else as other.
Json buildOedaHerdDeclaration(const QList<db::CattleRow> &animals, const db::FarmRow &farm,
                              const QDateTime &reference);

// Full calendar months from birth to the reference date: the month
// difference, one less when the reference day of month comes before the
// birth day; 0 for a birth after the reference. None without a birth date.
std::optional<int> ageInMonths(const std::optional<QDate> &birth, const QDate &reference);

// A birth date as an ISO 8601 date or date-time (see parseIsoCalendarDate), or
// as day/month/year ("10/5/2020"), where a day or month out of range carries
// over ("31/02/2021" is 3 March 2021). None for a blank or unreadable text.
std::optional<QDate> parseBirthDate(const std::optional<QString> &text);

// "OEDA " + farm name + " — " + reference-date text.
QString defaultOedaReportName(const QString &farmName, const QString &referenceDate);

// "yyyy-MM-dd" shown as "dd/MM/yyyy": any text of exactly three parts
// between "-" is shown in the reverse order joined by "/"; other texts as
// they are.
QString formatOedaRefDisplay(const QString &referenceDate);

} // namespace bovira::reports
