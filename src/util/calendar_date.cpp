/*
 * Reads ISO dates into QDate and writes them back, with month and day arithmetic that crosses year
 * 0. Parsing tries the fixed ten-character form first and falls back to a general pattern, whose
 * date goes through carriedDate and is then moved by whole days if the time or offset leaves the
 * written day. Years are astronomical in the arithmetic and are converted only where a QDate is
 * built or read.
 */
#include "util/calendar_date.h"

#include "util/text.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace bovira {

namespace {

// Rounds down where C++ division rounds toward zero: -1 / 12 is 0, but here it is -1, so values
// below zero land in the period before.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// QDate's year of an astronomical year; 0 when out of QDate's range.
int qtYear(qint64 year)
{
    // QDate has no year 0, so year 0 becomes -1 and -1 becomes -2. That leaves 0 free to mean out
    // of range.
    const qint64 qt = year > 0 ? year : year - 1;
    if (qt < std::numeric_limits<int>::min() || qt > std::numeric_limits<int>::max())
        return 0;
    return int(qt);
}

// The stored form "yyyy-MM-dd", read without the general pattern.
std::optional<QDate> parseStoredForm(QStringView text)
{
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    const int year = asciiDigitsValue(text, 0, 4), month = asciiDigitsValue(text, 5, 2), day = asciiDigitsValue(text, 8, 2);
    if (year < 0 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(qtYear(year), month, day);
    if (!date.isValid() || date.day() != day)
        return std::nullopt;
    return date;
}

} // namespace

qint64 astronomicalYear(const QDate &date)
{
    const int year = date.year();
    return year > 0 ? year : qint64(year) + 1;
}

QDate carriedDate(qint64 year, qint64 month, qint64 day)
{
    // Counting months from 0 makes the carry a plain division: month 13 has index 12, giving one
    // year more and January; month 0 has index -1, giving one year less and index 11, December.
    const qint64 monthIndex = month - 1;
    const int targetYear = qtYear(year + floorDiv(monthIndex, 12));
    if (targetYear == 0)
        return {};
    const QDate first(targetYear, int(monthIndex - floorDiv(monthIndex, 12) * 12) + 1, 1);
    return first.addDays(day - 1);
}

std::optional<QDate> parseIsoCalendarDate(const QString &text)
{
    const QStringView trimmed = QStringView(text).trimmed();
    if (const std::optional<QDate> stored = parseStoredForm(trimmed))
        return stored;
    // The year group is greedy but gives digits back: in "20210615" it first takes 202106, then
    // shrinks to 2021 so that month and day find theirs.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"                                // date
        "(?:[Tt ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"     // time
        "\\s?([zZ]|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));                             // zone
    const QRegularExpressionMatch match = pattern.match(trimmed.toString());
    if (!match.hasMatch())
        return std::nullopt;

    const qint64 year = match.captured(1).toLongLong();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // Checked before carriedDate, which would carry month 13 into the next year instead of
    // refusing it.
    if (month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const QDate date = carriedDate(year, month, day);
    if (!date.isValid() || date.day() != day)
        return std::nullopt; // a day past the end of its month
    if (match.capturedLength(4) == 0)
        return date;

    // Parts left out of the time are captured as empty texts and read as 0; an empty fraction
    // counts as zero too.
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    const QString fraction = match.captured(7);
    const bool fractionIsZero = std::all_of(fraction.cbegin(), fraction.cend(), [](QChar c) { return c == u'0'; });
    qint64 carrySecs = 0;
    if (hour == 24) {
        if (minute != 0 || second != 0 || !fractionIsZero)
            return std::nullopt;
        // Hour 24 is accepted only as the exact end of the day. Second 60 passes below, so
        // 23:59:60 also comes to 86400 seconds and moves to the next day.
        carrySecs = 24 * 3600;
    } else if (hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    } else {
        carrySecs = hour * 3600 + minute * 60 + second;
    }

    const QString zone = match.captured(8);
    if (!zone.isEmpty() && zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString offset = zone.mid(1).remove(QLatin1Char(':'));
        // A positive offset is ahead of UTC, so it is subtracted: 01:30+03:00 gives 5400 - 10800 =
        // -5400 seconds, which floorDiv turns into one day back.
        carrySecs -= sign * (offset.left(2).toInt() * 3600 + offset.mid(2, 2).toInt() * 60);
    }
    // The time counted from the start of the written day; the day moves by
    // whole days only when it leaves that day.
    return date.addDays(floorDiv(carrySecs, 24 * 3600));
}

QString formatIsoDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    const qint64 year = astronomicalYear(date);
    // The sign is written apart so that the padding counts digits only: year -5 gives "-0005".
    return QStringLiteral("%1%2-%3-%4")
        .arg(year < 0 ? QStringLiteral("-") : QString())
        .arg(year < 0 ? -year : year, 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace bovira
