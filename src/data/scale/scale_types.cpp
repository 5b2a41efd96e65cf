#include "data/scale/scale_types.h"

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

// A number as the reading's text shows it: whole numbers keep one decimal.
QString kgText(double kg)
{
    QString text = QString::number(kg, 'g', 17);
    // Shortest form that reads back to the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString candidate = QString::number(kg, 'g', precision);
        if (candidate.toDouble() == kg) {
            text = candidate;
            break;
        }
    }
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString toString(ScaleConnectionState state)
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
    return {};
}

QString toString(ScaleSource source)
{
    return source == ScaleSource::Mock ? QStringLiteral("ScaleSource.mock") : QStringLiteral("ScaleSource.truTestS3");
}

ScaleConnectionSnapshot ScaleConnectionSnapshot::copyWith(std::optional<int> battery) const
{
    ScaleConnectionSnapshot copy = *this;
    copy.bat = battery;
    return copy;
}

QString ScaleConnectionSnapshot::toString() const
{
    return QStringLiteral("ScaleConnectionSnapshot(") + scale::toString(state) + QStringLiteral(", id=") + orNull(id)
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
         + QStringLiteral(", source=") + scale::toString(source) + QLatin1Char(')');
}

QString ScaleAdvertisement::toString() const
{
    return QStringLiteral("ScaleAdvertisement(") + name + QStringLiteral(", id=") + id + QStringLiteral(", rssi=")
         + QString::number(rssi) + QStringLiteral(", truTest=") + boolText(truTest) + QLatin1Char(')');
}

} // namespace bovira::scale
