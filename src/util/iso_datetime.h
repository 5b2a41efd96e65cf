#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace bovira {

// Reads ISO 8601 as servers and files write it: a date alone, or a date and a
// time ("T" or a blank between), minutes and seconds optional, a fraction
// after "." or ",", and an optional zone ("Z", "+03", "+0300", "+03:00"). The
// basic forms without separators are read too. A time without zone is local.
// Gives the instant in UTC, or none when the text is not such a date.
std::optional<QDateTime> parseIso8601(const QString &text);

// "2024-05-06T07:08:09.123Z": UTC with milliseconds.
QString formatIsoUtcMillis(const QDateTime &instant);

} // namespace bovira
