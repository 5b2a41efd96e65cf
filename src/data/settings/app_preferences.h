#pragma once

#include <QString>

#include <optional>

class QSettings;
class QVariant;

namespace bovira {

// Write or remove one preference and flush the store at once; StateError
// when the store cannot be written.
void writePreference(QSettings &settings, QLatin1StringView key, const QVariant &value);
void removePreference(QSettings &settings, QLatin1StringView key);

// The stored texts of the theme preference.
namespace ThemeMode {
inline constexpr QLatin1StringView System{"system"};
inline constexpr QLatin1StringView Light{"light"};
inline constexpr QLatin1StringView Dark{"dark"};
} // namespace ThemeMode

// The stored texts of the visual-tag ear preference.
namespace VisualTagEar {
inline constexpr QLatin1StringView Left{"left"};
inline constexpr QLatin1StringView Right{"right"};
inline constexpr QLatin1StringView Both{"both"};
} // namespace VisualTagEar

// The interface preferences (theme, visual-tag ear, language) and the snooze
// of an offered update, in the operating-system user's preference store. It
// keeps nothing itself: every call reads or writes the store. A stored value
// outside its set reads as the default; values are compared exactly.
// Writes are flushed at once; a store that cannot be written throws StateError.
class AppPreferences
{
public:
    static constexpr QLatin1StringView ThemeKey{"bovira-theme"};
    static constexpr QLatin1StringView VisualTagEarKey{"bovira-visual-tag-ear"};
    static constexpr QLatin1StringView LocaleKey{"bovira-locale"};
    static constexpr QLatin1StringView UpdateSnoozeVersionKey{"bovira-update-snooze-version"};
    static constexpr QLatin1StringView UpdateSnoozeAtKey{"bovira-update-snooze-at"};

    // How long a dismissed update offer stays silent.
    static constexpr qint64 UpdateSnoozeMsecs = 24LL * 60 * 60 * 1000;

    explicit AppPreferences(QSettings &settings);

    // "system", "light" or "dark"; "system" for anything else.
    QString themeMode() const;
    void setThemeMode(const QString &mode);

    // "left", "right" or "both"; "left" for anything else.
    QString visualTagEar() const;
    void setVisualTagEar(const QString &ear);

    // The chosen interface language, normalised ("pt-BR", "en", "es"), or
    // none when the user has not chosen one (the device language applies).
    std::optional<QString> preferredLanguage() const;
    void setPreferredLanguage(const std::optional<QString> &code);

    // True while the update with this version label was dismissed less than
    // 24 hours ago (a dismissal in the future counts as recent).
    bool isUpdateSnoozed(const QString &version) const;
    // Remembers that the user dismissed the update with this version label now.
    void snoozeUpdate(const QString &version);

private:
    QString readText(QLatin1StringView key) const;

    QSettings &m_settings;
};

} // namespace bovira
