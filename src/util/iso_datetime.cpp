#include "util/iso_datetime.h"

#include "util/text.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace bovira {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The form servers send almost always, "2024-05-06T07:08:09.123Z", read
// without the general pattern. None when the text has another form.
std::optional<QDateTime> parseCommonUtc(QStringView text)
{
    if (text.size() < 20 || text.back() != u'Z' || text[4] != u'-' || text[7] != u'-' || text[10] != u'T'
        || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    const int year = asciiDigitsValue(text, 0, 4), month = asciiDigitsValue(text, 5, 2), day = asciiDigitsValue(text, 8, 2);
    const int hour = asciiDigitsValue(text, 11, 2), minute = asciiDigitsValue(text, 14, 2), second = asciiDigitsValue(text, 17, 2);
    int millis = 0;
    const qsizetype end = text.size() - 1;
    if (end > 19) {
        if (text[19] != u'.' || end == 20)
            return std::nullopt;
        const qsizetype fractionDigits = end - 20;
        const int fraction = asciiDigitsValue(text, 20, std::min<qsizetype>(fractionDigits, 3));
        // Digits past the milliseconds are checked and dropped.
        if (fraction < 0 || !std::all_of(text.begin() + 20, text.begin() + end, isDigit))
            return std::nullopt;
        millis = fraction * (fractionDigits == 1 ? 100 : fractionDigits == 2 ? 10 : 1);
    }
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || hour > 23 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

std::optional<QDateTime> parseIso8601(const QString &text)
{
    if (const std::optional<QDateTime> common = parseCommonUtc(text))
        return common;
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"                          // date
        "(?:[Tt ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"  // time
        "\\s?([zZ]|[+-]\\d\\d(?::?\\d\\d)?)?)?$"));                     // zone
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    int second = match.captured(6).toInt();
    const QString fraction = match.captured(7);
    int millis = fraction.isEmpty() ? 0 : QStringView(fraction).left(3).toString().leftJustified(3, QLatin1Char('0')).toInt();
    // 24:00 and leap seconds are not accepted by QTime; roll them like a clock.
    qint64 carrySecs = 0;
    if (second == 60) {
        second = 59;
        carrySecs = 1;
    }
    const bool midnightEnd = hour == 24 && minute == 0 && second == 0 && millis == 0;
    const QTime time = midnightEnd ? QTime(0, 0) : QTime(hour, minute, second, millis);
    if (!time.isValid())
        return std::nullopt;
    if (midnightEnd)
        carrySecs += 24 * 3600;

    const QString zone = match.captured(8);
    QDateTime result;
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = sign * (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60);
        result = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!result.isValid())
        return std::nullopt;
    return result.addSecs(carrySecs).toUTC();
}

QString formatIsoUtcMillis(const QDateTime &instant)
{
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace bovira
