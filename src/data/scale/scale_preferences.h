#pragma once

#include <QString>

#include <optional>

class QSettings;
class QVariant;

namespace bovira {

// The scale settings in the operating-system user's preference store: the
// last connected scale, reconnection when the chute page opens, and the
// rules for copying stable weights into the chute page's weight field.
// Keeps nothing itself; writes are flushed at once (StateError when the
// store cannot be written).
class ScalePreferences
{
public:
    static constexpr QLatin1StringView LastDeviceIdKey{"bovira-scale-last-device-id"};
    static constexpr QLatin1StringView LastDeviceNameKey{"bovira-scale-last-device-name"};
    static constexpr QLatin1StringView AutoConnectKey{"bovira-scale-auto-connect"};
    static constexpr QLatin1StringView AutoFillStableKey{"bovira-scale-auto-fill-stable"};
    static constexpr QLatin1StringView MinAutoFillEnabledKey{"bovira-scale-min-auto-fill-enabled"};
    static constexpr QLatin1StringView MinAutoFillKgKey{"bovira-scale-min-auto-fill-kg"};
    static constexpr QLatin1StringView UseMockKey{"bovira-scale-use-mock"};
    static constexpr double DefaultMinAutoFillKg = 15.0;
    // The minimum weights accepted, in kg.
    static constexpr double MinAutoFillKgFloor = 0.0;
    static constexpr double MinAutoFillKgCeiling = 500.0;

    explicit ScalePreferences(QSettings &settings);

    // None when absent or empty.
    std::optional<QString> lastDeviceId() const;
    std::optional<QString> lastDeviceName() const;
    // An empty text removes the key.
    void setLastDeviceId(const QString &id);
    void setLastDeviceName(const QString &name);

    bool autoConnect() const;
    void setAutoConnect(bool on);
    bool autoFillStable() const;
    void setAutoFillStable(bool on);
    bool minAutoFillEnabled() const;
    void setMinAutoFillEnabled(bool on);
    // 15 when absent, unreadable or outside 0 to 500 kg.
    double minAutoFillKg() const;
    // Stores a minimum from 0 to 500 kg. Any other value, not a number
    // included, is refused with an ArgumentError whose message the user
    // reads, and nothing is stored.
    void setMinAutoFillKg(double kg);
    // The minimum as the user types it: blanks around it ignored, "," read
    // as ".". Refused as setMinAutoFillKg refuses it.
    static double parseMinAutoFillKg(const QString &typed);
    bool useMock() const;

private:
    bool readFlag(QLatin1StringView key, bool fallback) const;
    std::optional<QString> readText(QLatin1StringView key) const;

    QSettings &m_settings;
};

} // namespace bovira
