#pragma once

#include "data/scale/scale_types.h"

#include <QString>

#include <optional>

// How the chute page uses the scale's readings: the weight field filled from
// stable readings, and the scale bar's status line.
namespace bovira::scale {

// A weight as the scale writes it into the field: without decimals when it
// is whole (420), otherwise with one decimal and a point (420.5).
QString formatScaleWeight(double kg);

// The scale preferences that a fill reads.
struct AutoFillSettings
{
    bool autoFillStable = true;
    bool minEnabled = true;
    double minKg = 15.0;
};

// The weight field's link with the scale for the animal on the chute: a
// stable reading writes the field until the user types a weight, and a
// reading below the minimum (an empty platform) takes a weight the scale
// wrote out again but leaves a typed one alone.
class WeightAutoFill
{
public:
    enum class Action { None, Fill, Clear };
    struct Result
    {
        Action action = Action::None;
        QString text; // what Fill writes
    };

    // The user changed the field: readings leave it alone until reset().
    void noteTyped() { m_typed = true; }
    // A new animal: readings write the field again.
    void reset();
    // Takes the flags of an owner that tracks them itself (the page).
    void assume(bool typed, bool fromScale);

    bool typed() const { return m_typed; }
    bool fromScale() const { return m_fromScale; }

    // What one stable reading does to the field holding `fieldText`;
    // `allowed` is false while the page may not write (read-only, or a
    // record being sent).
    Result onStable(double kg, const QString &fieldText, const AutoFillSettings &settings, bool allowed);

private:
    bool m_typed = false;
    bool m_fromScale = false;
};

// The scale bar's status: the state's text, or when connected the scale's
// name with the latest reading (or "vazio" below the minimum) and the
// battery level.
QString scaleStatusLabel(const ScaleConnectionSnapshot &snapshot, const std::optional<ScaleWeightEvent> &lastReading,
                         bool minEnabled, double minKg);

} // namespace bovira::scale
