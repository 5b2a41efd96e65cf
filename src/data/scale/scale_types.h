#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace bovira::scale {

// The state of the link to a scale.
enum class ScaleConnectionState {
    Unavailable,  // no usable Bluetooth LE adapter
    Disconnected, // no link; where every device starts
    Scanning,
    Connecting,
    Connected,
    Error, // the last scan or connect failed
};

// "ScaleConnectionState.connected" and so on.
QString stateName(ScaleConnectionState state);

// One picture of the link.
struct ScaleConnectionSnapshot
{
    ScaleConnectionState state = ScaleConnectionState::Disconnected;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> message; // only in Error snapshots
    std::optional<int> bat;         // 0..100, only in Connected snapshots

    // The same snapshot with another battery level.
    ScaleConnectionSnapshot copyWith(std::optional<int> battery) const;
    // "ScaleConnectionSnapshot(<state>, id=…, name=…, bat=…)", "null" when absent.
    QString toString() const;

    bool operator==(const ScaleConnectionSnapshot &) const = default;
};

// The device kind a reading came from.
enum class ScaleSource { TruTestS3, Mock };

QString sourceName(ScaleSource source);

// One weight reading.
struct ScaleWeightEvent
{
    double weightKg = 0;
    bool stable = false;
    QDateTime timestamp; // local time
    ScaleSource source = ScaleSource::TruTestS3;
    QString raw; // notification bytes as hex pairs, or "mock-live" / "mock-stable"

    // A copy with another stable flag and time stamp, and optionally weight.
    ScaleWeightEvent copyWith(bool stableFlag, const QDateTime &at,
                              std::optional<double> weight = std::nullopt) const;
    // "ScaleWeightEvent(kg=…, stable=…, source=…)".
    QString toString() const;

    bool operator==(const ScaleWeightEvent &) const = default;
};

// One scale seen by a scan.
struct ScaleAdvertisement
{
    QString id;   // what connect takes
    QString name; // never empty
    int rssi = 0;
    bool truTest = false;

    // "ScaleAdvertisement(<name>, id=…, rssi=…, truTest=…)".
    QString toString() const;

    bool operator==(const ScaleAdvertisement &) const = default;
};

} // namespace bovira::scale

Q_DECLARE_METATYPE(bovira::scale::ScaleConnectionSnapshot)
Q_DECLARE_METATYPE(bovira::scale::ScaleWeightEvent)
Q_DECLARE_METATYPE(bovira::scale::ScaleAdvertisement)
