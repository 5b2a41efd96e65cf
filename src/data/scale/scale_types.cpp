/*
 * Turns the scale's value types into text and makes altered copies of them. The copies start from
 * the whole object and change only the fields given, so the original stays as it was. The texts
 * have a fixed form, with "null" for absent values, and they leave out some fields: a snapshot's
 * message, and a reading's time stamp and raw bytes.
 */
#include "data/scale/scale_types.h"

#include <QLocale>

#include <cmath>

namespace bovira::scale {

namespace {

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

QString boolText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

// A number as the reading's text shows it: the shortest decimal form that
// reads back to the same value, whole numbers with one decimal ("420.0").
QString kgText(double kg)
{
    // NaN and infinities come back as QString::number() words them, without the ".0".
    if (!std::isfinite(kg))
        return QString::number(kg);
    // The 'f' format keeps large and small values out of exponent form: 420.5 gives "420.5", and
    // 420 gives "420", which the next step turns into "420.0".
    QString text = QString::number(kg, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString stateName(ScaleConnectionState state)
{
    switch (state) {
    case ScaleConnectionState::Unavailable:
        return QStringLiteral("ScaleConnectionState.unavailable");
    case ScaleConnectionState::Disconnected:
        return QStringLiteral("ScaleConnectionState.disconnected");
    case ScaleConnectionState::Scanning:
        return QStringLiteral("ScaleConnectionState.scanning");
    case ScaleConnectionState::Connecting:
        return QStringLiteral("ScaleConnectionState.connecting");
    case ScaleConnectionState::Connected:
        return QStringLiteral("ScaleConnectionState.connected");
    case ScaleConnectionState::Error:
        return QStringLiteral("ScaleConnectionState.error");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return {};
}

QString sourceName(ScaleSource source)
{
    return source == ScaleSource::Mock ? QStringLiteral("ScaleSource.mock") : QStringLiteral("ScaleSource.truTestS3");
}

ScaleConnectionSnapshot ScaleConnectionSnapshot::copyWith(std::optional<int> battery) const
{
    ScaleConnectionSnapshot copy = *this;
    // Assigned even when it is none, so passing none clears the level;
    // ScaleWeightEvent::copyWith() instead keeps the old weight when none is passed.
    copy.bat = battery;
    return copy;
}

QString ScaleConnectionSnapshot::toString() const
{
    return QStringLiteral("ScaleConnectionSnapshot(") + scale::stateName(state) + QStringLiteral(", id=") + orNull(id)
         + QStringLiteral(", name=") + orNull(name) + QStringLiteral(", bat=")
         + (bat ? QString::number(*bat) : QStringLiteral("null")) + QLatin1Char(')');
}

ScaleWeightEvent ScaleWeightEvent::copyWith(bool stableFlag, const QDateTime &at, std::optional<double> weight) const
{
    ScaleWeightEvent copy = *this;
    copy.stable = stableFlag;
    copy.timestamp = at;
    if (weight)
        copy.weightKg = *weight;
    return copy;
}

QString ScaleWeightEvent::toString() const
{
    return QStringLiteral("ScaleWeightEvent(kg=") + kgText(weightKg) + QStringLiteral(", stable=") + boolText(stable)
         + QStringLiteral(", source=") + scale::sourceName(source) + QLatin1Char(')');
}

QString ScaleAdvertisement::toString() const
{
    return QStringLiteral("ScaleAdvertisement(") + name + QStringLiteral(", id=") + id + QStringLiteral(", rssi=")
         + QString::number(rssi) + QStringLiteral(", truTest=") + boolText(truTest) + QLatin1Char(')');
}

} // namespace bovira::scale
