#pragma once

#include "util/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// How the sync pull reads the values of the server's rows. A key that is
// absent reads like JSON null. Unreadable numbers fail the whole pull with a
// SyncException; unreadable dates read as none.
namespace bovira::sync::pull {

// The object elements of an array, in order; nothing for any other value.
QList<Json> asList(const Json &value);
QList<Json> asList(const Json &object, const char *key);

// Texts: a JSON text unchanged, any other value in its plain text form.
QString text(const Json &object, const char *key, const QString &fallback = {});
std::optional<QString> textOrNull(const Json &object, const char *key);
// None when null or empty: the element is skipped.
std::optional<QString> rowId(const Json &object, const char *key = "id");

// Numbers: JSON numbers, or texts with "." or "," as decimal separator.
// None for null or the empty text.
std::optional<double> number(const Json &object, const char *key);
double number(const Json &object, const char *key, double fallback);
// Whole numbers: JSON numbers cut toward zero; any other value fails.
std::optional<qint64> integer(const Json &object, const char *key);
qint64 integer(const Json &object, const char *key, qint64 fallback);

// ISO 8601 in the extended or basic form, in UTC; none when null or unreadable.
std::optional<QDateTime> dateTime(const Json &object, const char *key);

// False only for the JSON false.
bool flagTrueUnlessFalse(const Json &object, const char *key);
// True only for the JSON true.
bool flagTrueOnlyIfTrue(const Json &object, const char *key);

// A geometry as stored: texts unchanged, anything else as its JSON encoding.
std::optional<QString> geometry(const Json &object, const char *key);

} // namespace bovira::sync::pull
