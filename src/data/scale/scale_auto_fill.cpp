/*
 * Decides when a scale reading may write or empty the weight field, and words the scale's status
 * for display. onStable() returns an action and leaves the field itself to its caller; two flags
 * carried between calls tell it whether the user typed the weight or the scale wrote it. The
 * status text compares with a minimum in the same way, so a reading below it shows as an empty
 * platform.
 */
#include "data/scale/scale_auto_fill.h"

#include "util/rounding.h"

#include <cmath>

namespace bovira::scale {

QString formatScaleWeight(double kg)
{
    // The test looks at the unrounded value: 420.0 loses its decimals, while 419.96 takes the
    // one-decimal form although it rounds to a whole number. A value that is not finite also goes
    // that way.
    if (std::isfinite(kg) && kg == std::floor(kg))
        return toFixedHalfAway(kg, 0);
    return toFixedHalfAwayComma(kg, 1);
}

void WeightAutoFill::reset()
{
    m_typed = false;
    m_fromScale = false;
}

void WeightAutoFill::assume(bool typed, bool fromScale)
{
    m_typed = typed;
    m_fromScale = fromScale;
}

WeightAutoFill::Result WeightAutoFill::onStable(double kg, const QString &fieldText, const AutoFillSettings &settings,
                                                bool allowed)
{
    if (!settings.autoFillStable || m_typed || !allowed)
        return {};
    // The comparison is strict, so with a minimum of 15 a reading of 15.0 fills. After a fill of
    // 420, a reading of 3 clears the field and drops m_fromScale; the next 3 then does nothing.
    if (settings.minEnabled && kg < settings.minKg) {
        if (m_fromScale && !fieldText.trimmed().isEmpty()) {
            m_fromScale = false;
            m_typed = false;
            return Result{Action::Clear, QString()};
        }
        return {};
    }
    m_typed = false;
    m_fromScale = true;
    return Result{Action::Fill, formatScaleWeight(kg)};
}

QString scaleStatusLabel(const ScaleConnectionSnapshot &snapshot, const std::optional<ScaleWeightEvent> &lastReading,
                         bool minEnabled, double minKg)
{
    switch (snapshot.state) {
    case ScaleConnectionState::Unavailable:
        return QStringLiteral("BLE indisponível");
    case ScaleConnectionState::Disconnected:
        return QStringLiteral("Balança desligada");
    case ScaleConnectionState::Scanning:
        return QStringLiteral("Procurando…");
    case ScaleConnectionState::Connecting:
        return QStringLiteral("Conectando…");
    case ScaleConnectionState::Error:
        return snapshot.message && !snapshot.message->isEmpty() ? *snapshot.message : QStringLiteral("Erro BLE");
    case ScaleConnectionState::Connected:
        break;
    }
    const QString who = snapshot.name && !snapshot.name->isEmpty() ? *snapshot.name : QStringLiteral("S3");
    const QString battery = snapshot.bat ? QStringLiteral(" · %1%").arg(*snapshot.bat) : QString();
    if (!lastReading)
        return who + QStringLiteral(" conectada") + battery;
    const double kg = lastReading->weightKg;
    if (minEnabled && kg < minKg)
        return who + QStringLiteral(" · vazio (") + toFixedHalfAway(kg, 0) + QStringLiteral(" kg residual)") + battery;
    const QString how = lastReading->stable ? QStringLiteral("estável") : QStringLiteral("ao vivo");
    return who + QStringLiteral(" · ") + formatScaleWeight(kg) + QStringLiteral(" kg (") + how + QLatin1Char(')') +
           battery;
}

} // namespace bovira::scale
