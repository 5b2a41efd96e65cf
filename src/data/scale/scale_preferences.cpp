/*
 * Reads and writes the scale settings through a borrowed QSettings, which has to outlive this
 * object. The getters replace an absent or unusable value with a default or with none, so a stray
 * value in the store does not stop a read. The minimum weight passes the same range check when it
 * is read, stored or parsed from typed text.
 */
#include "data/scale/scale_preferences.h"

#include "data/settings/app_preferences.h"
#include "util/errors.h"

#include <QSettings>
#include <QVariant>

#include <cmath>

namespace bovira {

namespace {

bool isAcceptedMinKg(double kg)
{
    return std::isfinite(kg) && kg >= ScalePreferences::MinAutoFillKgFloor
        && kg <= ScalePreferences::MinAutoFillKgCeiling;
}

[[noreturn]] void refuseMinKg()
{
    throw ArgumentError(QStringLiteral("Limiar inválido. Use um número entre 0 e 500 kg."));
}

} // namespace

ScalePreferences::ScalePreferences(QSettings &settings)
    : m_settings(settings)
{
}

std::optional<QString> ScalePreferences::lastDeviceId() const
{
    return readText(LastDeviceIdKey);
}

std::optional<QString> ScalePreferences::lastDeviceName() const
{
    return readText(LastDeviceNameKey);
}

void ScalePreferences::setLastDeviceId(const QString &id)
{
    if (id.isEmpty())
        removePreference(m_settings, LastDeviceIdKey);
    else
        writePreference(m_settings, LastDeviceIdKey, id);
}

void ScalePreferences::setLastDeviceName(const QString &name)
{
    if (name.isEmpty())
        removePreference(m_settings, LastDeviceNameKey);
    else
        writePreference(m_settings, LastDeviceNameKey, name);
}

bool ScalePreferences::autoConnect() const
{
    return readFlag(AutoConnectKey, true);
}

void ScalePreferences::setAutoConnect(bool on)
{
    writePreference(m_settings, AutoConnectKey, on);
}

bool ScalePreferences::autoFillStable() const
{
    return readFlag(AutoFillStableKey, true);
}

void ScalePreferences::setAutoFillStable(bool on)
{
    writePreference(m_settings, AutoFillStableKey, on);
}

bool ScalePreferences::minAutoFillEnabled() const
{
    return readFlag(MinAutoFillEnabledKey, true);
}

void ScalePreferences::setMinAutoFillEnabled(bool on)
{
    writePreference(m_settings, MinAutoFillEnabledKey, on);
}

double ScalePreferences::minAutoFillKg() const
{
    const QVariant stored = m_settings.value(MinAutoFillKgKey);
    bool ok = false;
    const double kg = stored.toDouble(&ok);
    // The range is checked again on reading because the store can hold a value this class did not
    // write: a stored "900" gives 15, not 900.
    if (!stored.isValid() || !ok || !isAcceptedMinKg(kg))
        return DefaultMinAutoFillKg;
    return kg;
}

void ScalePreferences::setMinAutoFillKg(double kg)
{
    if (!isAcceptedMinKg(kg))
        refuseMinKg();
    writePreference(m_settings, MinAutoFillKgKey, kg + 0.0); // -0 becomes 0
}

double ScalePreferences::parseMinAutoFillKg(const QString &typed)
{
    QString text = typed.trimmed();
    // "12,5" becomes "12.5" and reads as 12.5; "1.234,5" becomes "1.234.5", which is no number and
    // is refused.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double kg = text.toDouble(&ok);
    if (!ok || !isAcceptedMinKg(kg))
        refuseMinKg();
    return kg + 0.0; // -0 becomes 0
}

bool ScalePreferences::useMock() const
{
    return readFlag(UseMockKey, false);
}

bool ScalePreferences::readFlag(QLatin1StringView key, bool fallback) const
{
    const QVariant stored = m_settings.value(key);
    if (!stored.isValid())
        return fallback;
    // INI files give flags back as the texts "true" and "false".
    const QString text = stored.toString();
    if (text == QLatin1StringView("true"))
        return true;
    if (text == QLatin1StringView("false"))
        return false;
    // Any other text, "1" or "TRUE" for instance, counts as unreadable and gives the default of
    // the setting asked for.
    return fallback;
}

std::optional<QString> ScalePreferences::readText(QLatin1StringView key) const
{
    // An absent key yields an invalid QVariant, whose text is empty, so absence and an empty text
    // end in the same answer.
    const QString text = m_settings.value(key).toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace bovira
