#include "data/scale/scale_preferences.h"

#include "util/errors.h"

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
        remove(LastDeviceIdKey);
    else
        write(LastDeviceIdKey, id);
}

void ScalePreferences::setLastDeviceName(const QString &name)
{
    if (name.isEmpty())
        remove(LastDeviceNameKey);
    else
        write(LastDeviceNameKey, name);
}

bool ScalePreferences::autoConnect() const
{
    return readFlag(AutoConnectKey, true);
}

void ScalePreferences::setAutoConnect(bool on)
{
    write(AutoConnectKey, on);
}

bool ScalePreferences::autoFillStable() const
{
    return readFlag(AutoFillStableKey, true);
}

void ScalePreferences::setAutoFillStable(bool on)
{
    write(AutoFillStableKey, on);
}

bool ScalePreferences::minAutoFillEnabled() const
{
    return readFlag(MinAutoFillEnabledKey, true);
}

void ScalePreferences::setMinAutoFillEnabled(bool on)
{
    write(MinAutoFillEnabledKey, on);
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
    write(MinAutoFillKgKey, (std::isfinite(kg) && kg >= 0) ? kg : DefaultMinAutoFillKg);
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

void ScalePreferences::write(QLatin1StringView key, const QVariant &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StateError(QStringLiteral("Não foi possível gravar a preferência %1.").arg(key));
}

void ScalePreferences::remove(QLatin1StringView key)
{
    m_settings.remove(key);
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StateError(QStringLiteral("Não foi possível gravar a preferência %1.").arg(key));
}

} // namespace bovira
