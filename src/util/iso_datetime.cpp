#include "util/iso_datetime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace bovira {

std::optional<QDateTime> parseIso8601(const QString &text)
{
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
