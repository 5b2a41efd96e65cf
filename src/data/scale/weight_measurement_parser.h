#pragma once

#include "data/scale/scale_types.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace bovira::scale {

// Reads one value of the Weight Measurement characteristic (0x2A9D) as the
// Tru-Test S3 indicator sends it, little-endian:
//
//   byte 0     flags; bit 0 set means imperial units (pounds), which we drop
//   bytes 1-2  unsigned weight, low byte first, in steps of 0.05 kg
//   bytes 3..  optional fields (time stamp, user id, ...), not read
//
// The S3 counts in 0.05 kg even in SI mode (the standard would say 0.005 kg),
// so the weight runs from 0 to 3276.75 kg. Any byte sequence is safe to pass.
class WeightMeasurementParser
{
public:
    // Shortest usable value: the flags byte and the weight.
    static constexpr int kMinValueSize = 3;
    // Flags bit 0: imperial units.
    static constexpr unsigned char kImperialUnitsFlag = 0x01;
    // Weight step of the S3, in kg.
    static constexpr double kResolutionKg = 0.05;

    WeightMeasurementParser() = delete;

    // A live reading (stable false, current local time, source TruTestS3,
    // raw = every byte as lower-case hex pairs), or none when the value is
    // too short or in pounds.
    static std::optional<ScaleWeightEvent> parse(const QByteArray &value);

    // Rounds a weight to the decimals the resolution needs: 1 for 0.1 kg or
    // coarser, 2 for 0.01 kg or coarser, else 3. Non-finite values are
    // returned unchanged.
    static double roundKg(double kg, double resolution = kResolutionKg);

    // Every byte as two lower-case hex digits, separated by one blank.
    static QString rawText(const QByteArray &value);
};

} // namespace bovira::scale
