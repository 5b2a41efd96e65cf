#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace bovira {

// Calendar dates by year, month and day. Years are counted astronomically
// here, as ISO 8601 counts them: year 0 is 1 BC (QDate's year -1), so that
// month arithmetic runs across it without a gap.

// The astronomical year of a valid date.
qint64 astronomicalYear(const QDate &date);

// The date of an astronomical year, month and day, where a month or day out
// of its range carries over by ordinary calendar arithmetic: month 13 is
// January of the next year, day 31 of February runs into March, day 0 is the
// last day of the month before. Invalid only beyond QDate's range.
QDate carriedDate(qint64 year, qint64 month, qint64 day);

// The calendar date of an ISO 8601 date or date-time, as servers and the
// database write it: "2021-06-15", the basic form "20210615", an optional
// time after "T" or a blank (minutes, seconds and a fraction optional) with
// an optional zone ("Z", "+03", "+0300", "+03:00"). Surrounding blanks are
// ignored. The date is the one written, except that a time with a numeric
// offset is first converted to UTC; "24:00" and a leap second roll into the
// next day. None when the text is not such a date or names no real day
// ("2021-02-31").
std::optional<QDate> parseIsoCalendarDate(const QString &text);

// "yyyy-MM-dd", the year padded to four digits.
QString formatIsoDate(const QDate &date);

} // namespace bovira
