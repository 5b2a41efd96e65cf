/*
 * Maps typed preferences to entries of a QSettings store held by reference, which must outlive
 * this object. Getters check what they read and fall back where the text is not a known one, and
 * the theme and ear setters do the same before writing. Writes go through writePreference(), which
 * syncs the store and turns a failure into an exception.
 */
#include "data/settings/app_preferences.h"

#include "util/clock.h"
#include "util/errors.h"
#include "util/locale_codes.h"

#include <QSettings>
#include <QVariant>

namespace bovira {

AppPreferences::AppPreferences(QSettings &settings)
    : m_settings(settings)
{
}

QString AppPreferences::themeMode() const
{
    const QString stored = readText(ThemeKey);
    if (stored == ThemeMode::Light || stored == ThemeMode::Dark || stored == ThemeMode::System)
        return stored;
    return ThemeMode::System;
}

void AppPreferences::setThemeMode(const QString &mode)
{
    const bool known = mode == ThemeMode::Light || mode == ThemeMode::Dark || mode == ThemeMode::System;
    writePreference(m_settings, ThemeKey, known ? mode : QString(ThemeMode::System));
}

QString AppPreferences::visualTagEar() const
{
    const QString stored = readText(VisualTagEarKey);
    if (stored == VisualTagEar::Left || stored == VisualTagEar::Right || stored == VisualTagEar::Both)
        return stored;
    return VisualTagEar::Left;
}

void AppPreferences::setVisualTagEar(const QString &ear)
{
    // Left needs no test of its own: as the fallback, it is what both "left" and an unknown text
    // end up as.
    const bool kept = ear == VisualTagEar::Right || ear == VisualTagEar::Both;
    writePreference(m_settings, VisualTagEarKey, kept ? ear : QString(VisualTagEar::Left));
}

std::optional<QString> AppPreferences::preferredLanguage() const
{
    // A missing key reads as empty text, so it counts as no choice.
    const QString stored = readText(LocaleKey);
    if (stored.isEmpty())
        return std::nullopt;
    return LocaleCodes::normalize(stored);
}

void AppPreferences::setPreferredLanguage(const std::optional<QString> &code)
{
    writePreference(m_settings, LocaleKey, LocaleCodes::normalize(code));
}

bool AppPreferences::isUpdateSnoozed(const QString &version) const
{
    // The contains() test matters for an empty version, which would otherwise match the empty text
    // read from a missing key.
    if (!m_settings.contains(UpdateSnoozeVersionKey) || readText(UpdateSnoozeVersionKey) != version)
        return false;
    const QVariant at = m_settings.value(UpdateSnoozeAtKey);
    if (!at.isValid())
        return false;
    bool ok = false;
    // Some QSettings backends hand numbers back as text, hence the checked conversion; a value
    // that is no number means no snooze.
    const qint64 snoozedAtMsecs = at.toLongLong(&ok);
    if (!ok)
        return false;
    // now - snoozedAt < 24 h, written so that no stored value can overflow.
    const qint64 nowMsecs = Clock::current().nowUtc().toMSecsSinceEpoch();
    // With now at 100,000,000 the bound is 13,600,000: a stamp of 13,600,001 is still snoozed,
    // while 13,600,000, exactly 24 hours old, is not.
    return snoozedAtMsecs > nowMsecs - UpdateSnoozeMsecs;
}

void AppPreferences::snoozeUpdate(const QString &version)
{
    // One version is remembered at a time, so snoozing another ends the earlier snooze.
    writePreference(m_settings, UpdateSnoozeVersionKey, version);
    writePreference(m_settings, UpdateSnoozeAtKey, Clock::current().nowUtc().toMSecsSinceEpoch());
}

QString AppPreferences::readText(QLatin1StringView key) const
{
    return m_settings.value(key).toString();
}

namespace {

void flush(QSettings &settings, QLatin1StringView key)
{
    // setValue() and remove() may only change memory; sync() forces the write, so the status is
    // read after it.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StateError(QStringLiteral("Não foi possível gravar a preferência %1.").arg(key));
}

} // namespace

void writePreference(QSettings &settings, QLatin1StringView key, const QVariant &value)
{
    settings.setValue(key, value);
    flush(settings, key);
}

void removePreference(QSettings &settings, QLatin1StringView key)
{
    settings.remove(key);
    flush(settings, key);
}

} // namespace bovira
