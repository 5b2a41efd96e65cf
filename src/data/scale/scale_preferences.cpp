#include "data/scale/scale_preferences.h"

#include "data/settings/app_preferences.h"

#include <QSettings>
#include <QVariant>

#include <cmath>

namespace bovira {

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
    if (!stored.isValid() || !ok || !std::isfinite(kg) || kg < 0)
        return DefaultMinAutoFillKg;
    return kg;
}

void ScalePreferences::setMinAutoFillKg(double kg)
{
    writePreference(m_settings, MinAutoFillKgKey, (std::isfinite(kg) && kg >= 0) ? kg : DefaultMinAutoFillKg);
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
    return fallback;
}

std::optional<QString> ScalePreferences::readText(QLatin1StringView key) const
{
    const QString text = m_settings.value(key).toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace bovira
