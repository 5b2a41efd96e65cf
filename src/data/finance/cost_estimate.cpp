#include "data/finance/cost_estimate.h"

#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QRegularExpression>

#include <algorithm>

namespace bovira::finance {

namespace {

// The value of `count` digits from `from`; -1 when one is something else.
int digitsAt(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<QDate> validDate(int year, int month, int day)
{
    if (year < 0 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// The date forms stored in the rows, read without the general pattern.
std::optional<std::optional<QDate>> plainDate(QStringView text)
{
    if (text.size() == 10 && text[4] == u'-' && text[7] == u'-')
        return validDate(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    if (text.size() == 8)
        return validDate(digitsAt(text, 0, 4), digitsAt(text, 4, 2), digitsAt(text, 6, 2));
    return std::nullopt; // another form
}

struct Rate
{
    QDate from;
    double daily;
};

} // namespace

std::optional<QDate> parseIsoDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QStringView view = QStringView(*text).trimmed();
    if (view.isEmpty())
        return std::nullopt;
    if (const std::optional<std::optional<QDate>> plain = plainDate(view))
        return *plain;
    const QString trimmed = view.toString();

    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"                          // date
        "(?:[Tt ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"  // time
        "\\s?([zZ]|[+-]\\d\\d(?::?\\d\\d)?)?)?$"));                     // zone
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    if (match.hasCaptured(8)) {
        // With a zone: the date of that instant in UTC.
        const std::optional<QDateTime> instant = parseIso8601(trimmed);
        if (!instant)
            return std::nullopt;
        return instant->toUTC().date();
    }
    // Without a zone: the date as written, never shifted through local time.
    const std::optional<QDate> date = validDate(match.captured(1).toInt(), match.captured(2).toInt(),
                                                match.captured(3).toInt());
    if (!date)
        return std::nullopt;
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    const bool fraction = match.captured(7).toInt() != 0;
    if (hour == 24 && minute == 0 && second == 0 && !fraction)
        return date->addDays(1); // 24:00 is the next day's midnight
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return date;
}

QDate cattleHoldingEndDate(const QDate &today, const db::CattleRow &animal, const std::optional<QDate> &exitDate)
{
    QDate end = today;
    if (const std::optional<QDate> sold = parseIsoDate(animal.soldAt); sold && *sold < end)
        end = *sold;
    if (exitDate && exitDate->isValid() && *exitDate < end)
        end = *exitDate;
    return end;
}

QList<HoldingSlice> holdingSlices(const QDate &start, const QDate &end, const QList<db::FarmCostParamsRow> &params)
{
    if (!(start < end) || params.isEmpty())
        return {};
    QList<Rate> rates;
    rates.reserve(params.size());
    for (const db::FarmCostParamsRow &param : params) {
        const std::optional<QDate> from = parseIsoDate(param.effectiveFrom);
        if (from && *from < end)
            rates.append(Rate{*from, param.dailyHoldingCostPerHead});
    }
    std::stable_sort(rates.begin(), rates.end(), [](const Rate &a, const Rate &b) { return a.from < b.from; });

    QList<HoldingSlice> slices;
    for (qsizetype i = 0; i < rates.size(); ++i) {
        const QDate periodEnd = i + 1 < rates.size() ? rates.at(i + 1).from : end;
        const QDate from = std::max(start, rates.at(i).from);
        const QDate to = std::min(end, periodEnd);
        const qint64 days = from.daysTo(to);
        if (days > 0)
            slices.append(HoldingSlice{days, rates.at(i).daily * double(days)});
    }
    return slices;
}

CattleCostEstimate estimateCattleCost(const db::CattleRow &animal, const QList<db::FarmExpenseRow> &expenses,
                                      const QList<db::FarmCostParamsRow> &params,
                                      const std::optional<QDate> &exitDate)
{
    const QDate today = Clock::current().todayLocal();
    std::optional<QDate> start = parseIsoDate(animal.acquisitionDate);
    if (!start && animal.createdAt)
        start = animal.createdAt->toLocalTime().date();
    const QDate end = cattleHoldingEndDate(today, animal, exitDate);

    CattleCostEstimate estimate;
    if (start) {
        for (const HoldingSlice &slice : holdingSlices(*start, end, params)) {
            estimate.holdingCost += slice.cost;
            estimate.holdingDays += slice.days;
        }
    }
    for (const db::FarmExpenseRow &expense : expenses)
        estimate.expensesTotal += expense.amount;
    estimate.totalCost = (animal.purchasePrice.value_or(0.0) + estimate.expensesTotal) + estimate.holdingCost;
    if (animal.salePrice)
        estimate.result = *animal.salePrice - estimate.totalCost;
    estimate.holdingStopped = end < today;
    estimate.holdingEnd = end;
    return estimate;
}

} // namespace bovira::finance
