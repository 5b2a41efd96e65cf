/*
 * Reads single values out of the server's JSON rows into Qt types. Readers that take a key go
 * through valueOf(), so an absent key, a JSON null and a row that is no object end alike. The
 * overloads with a fallback replace only a missing value: a malformed number still throws through
 * failNumber().
 */
#include "data/sync/pull_values.h"

#include "data/sync/sync_repository.h"
#include "util/iso_datetime.h"

#include <cmath>
#include <limits>

namespace bovira::sync::pull {

namespace {

// The reference points into `object` or to the shared null, so `object` must outlive it.
const Json &valueOf(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

[[noreturn]] void failNumber(const char *key, const Json &value)
{
    throw SyncException(QStringLiteral("Valor numérico inválido em \"%1\": %2").arg(QLatin1String(key), jsonText(value)));
}

} // namespace

// Copies each element, so the list stays valid after `value` is gone; forEachObject() visits
// without copying.
QList<Json> asList(const Json &value)
{
    QList<Json> elements;
    if (!value.is_array())
        return elements;
    for (const Json &element : value) {
        if (element.is_object())
            elements.append(element);
    }
    return elements;
}

QList<Json> asList(const Json &object, const char *key)
{
    return asList(valueOf(object, key));
}

const Json &member(const Json &object, const char *key)
{
    return valueOf(object, key);
}

QString text(const Json &object, const char *key, const QString &fallback)
{
    const Json &value = valueOf(object, key);
    // Only null gives the fallback; an empty text stays empty.
    return value.is_null() ? fallback : jsonText(value);
}

std::optional<QString> textOrNull(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    if (value.is_null())
        return std::nullopt;
    return jsonText(value);
}

std::optional<QString> rowId(const Json &object, const char *key)
{
    const std::optional<QString> id = textOrNull(object, key);
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

std::optional<double> number(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    QString textForm = jsonText(value).trimmed();
    if (textForm.isEmpty())
        return std::nullopt;
    // "12,5" reads as 12.5, but "1.234,5" becomes "1.234.5" and fails: thousands separators are
    // not understood.
    textForm.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double parsed = textForm.toDouble(&ok);
    if (!ok)
        failNumber(key, value);
    return parsed;
}

double number(const Json &object, const char *key, double fallback)
{
    return number(object, key).value_or(fallback);
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    if (value.is_null())
        return std::nullopt;
    // A whole number past the signed range would wrap round to a negative one.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        failNumber(key, value);
    // Also true for unsigned values, so the range check has to come first.
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // 3.9 gives 3 and -3.9 gives -3.
        const double whole = std::trunc(value.get<double>());
        // The limit lies just under the qint64 maximum of about 9.223e18; converting a double
        // outside the range, or a NaN, would be undefined.
        if (!std::isfinite(whole) || std::fabs(whole) > 9.2e18)
            failNumber(key, value);
        return qint64(whole);
    }
    // Texts end here too: "5" fails, though number() accepts it.
    failNumber(key, value);
}

qint64 integer(const Json &object, const char *key, qint64 fallback)
{
    return integer(object, key).value_or(fallback);
}

std::optional<QDateTime> dateTime(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    if (value.is_null())
        return std::nullopt;
    return parseIso8601(jsonText(value));
}

bool flagTrueUnlessFalse(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    // Null, 0 and the text "false" all read as true.
    return !(value.is_boolean() && !value.get<bool>());
}

bool flagTrueOnlyIfTrue(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    // The number 1 and the text "true" read as false.
    return value.is_boolean() && value.get<bool>();
}

std::optional<QString> geometry(const Json &object, const char *key)
{
    const Json &value = valueOf(object, key);
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // dump() throws on a string that is not valid UTF-8; the geometry is then dropped and the pull
    // goes on.
    try {
        return QString::fromStdString(value.dump());
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

} // namespace bovira::sync::pull
