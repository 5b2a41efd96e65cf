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

// The value under `key`; null when absent or when `object` is no object.
const Json &member(const Json &object, const char *key);
// Calls `visit` with each object element of the array under `key`, in
// order, without copying; nothing for any other value.
template <typename Visit>
void forEachObject(const Json &object, const char *key, Visit visit)
{
    const Json &array = member(object, key);
    if (!array.is_array())
        return;
    for (const Json &element : array) {
        if (element.is_object())
            visit(element);
    }
}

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
