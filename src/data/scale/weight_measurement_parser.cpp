/*
 * Turns the raw bytes of one weight notification into a live reading in kilograms. Length and unit
 * flag are checked before the weight bytes are touched; then the 16-bit count is scaled and
 * rounded, and the original bytes travel along as text. Nothing is kept between calls.
 */
#include "data/scale/weight_measurement_parser.h"

#include "util/clock.h"

#include <cmath>

namespace bovira::scale {

std::optional<ScaleWeightEvent> WeightMeasurementParser::parse(const QByteArray &value)
{
    if (value.size() < kMinValueSize)
        return std::nullopt;

    const auto flags = static_cast<unsigned char>(value.at(0));
    if (flags & kImperialUnitsFlag)
        return std::nullopt;

    const auto low = static_cast<unsigned char>(value.at(1));
    const auto high = static_cast<unsigned char>(value.at(2));
    // The unsigned casts keep bytes of 0x80 and above from turning negative. Bytes E8 03 give
    // 0x03E8 = 1000 steps, so 50 kg.
    const unsigned int steps = low | (static_cast<unsigned int>(high) << 8);

    ScaleWeightEvent event;
    event.weightKg = roundKg(steps * kResolutionKg);
    event.stable = false;
    event.timestamp = Clock::current().nowUtc().toLocalTime();
    event.source = ScaleSource::TruTestS3;
    event.raw = rawText(value);
    return event;
}

double WeightMeasurementParser::roundKg(double kg, double resolution)
{
    if (!std::isfinite(kg))
        return kg;
    int decimals = 3;
    if (resolution >= 0.1)
        decimals = 1;
    else if (resolution >= 0.01)
        decimals = 2;
    // Through the text form, so the result is the double nearest to what a
    // person reads, not the binary error of steps x 0.05.
    return QString::number(kg, 'f', decimals).toDouble();
}

QString WeightMeasurementParser::rawText(const QByteArray &value)
{
    return QString::fromLatin1(value.toHex(' '));
}

} // namespace bovira::scale
