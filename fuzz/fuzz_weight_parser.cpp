// libFuzzer target for WeightMeasurementParser: any notification value must
// be safe to parse, and what comes out must be consistent with the bytes.
#include "fuzz_check.h"
#include "data/scale/weight_measurement_parser.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using bovira::scale::ScaleSource;
using bovira::scale::ScaleWeightEvent;
using bovira::scale::WeightMeasurementParser;

namespace {

// Upper-case digits fail on purpose: the raw text is held to one spelling for each byte.
bool isLowerHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The raw text must hold two hex digits per byte with one space between bytes, so n bytes give 3n
// - 1 characters: 0A FF 01 reads "0a ff 01", 8 characters. An empty value would expect -1, but
// checkParse gets here only with three bytes or more.
void checkRaw(const QString &raw, const QByteArray &value)
{
    check(raw.size() == value.size() * 3 - 1, "raw text length");
    for (qsizetype i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value.at(i));
        const QChar high = raw.at(i * 3);
        const QChar low = raw.at(i * 3 + 1);
        check(isLowerHex(high) && isLowerHex(low), "raw text digits");
        // toUInt returns 0 for text it cannot convert, so without the digit check before it, bad
        // text would pass for a zero byte.
        check(static_cast<unsigned>(QStringView(raw).mid(i * 3, 2).toUInt(nullptr, 16)) == byte, "raw text value");
        if (i + 1 < value.size())
            check(raw.at(i * 3 + 2) == QLatin1Char(' '), "raw text separator");
    }
}

void checkParse(const QByteArray &value)
{
    const std::optional<ScaleWeightEvent> event = WeightMeasurementParser::parse(value);
    // A reading needs the first byte, with its lowest bit clear, and two weight bytes after it.
    const bool usable = value.size() >= 3 && (static_cast<unsigned char>(value.at(0)) & 0x01) == 0;
    check(event.has_value() == usable, "usable values and only those give a reading");
    if (!event)
        return;

    // Low byte first; the casts keep bytes above 0x7F from turning negative. Bytes 10 27 give
    // 0x2710 = 10000 steps, or 500 kg.
    const unsigned steps = static_cast<unsigned char>(value.at(1)) | (static_cast<unsigned char>(value.at(2)) << 8);
    // The top is 65535 / 20.
    check(event->weightKg >= 0.0 && event->weightKg <= 3276.75, "weight range");
    // Exact equality can hold because the step count and 20 are exact doubles and the division
    // rounds once; multiplying by the inexact 0.05 could differ in the last bit.
    check(event->weightKg == steps / 20.0, "weight is the nearest double to steps x 0.05 kg");
    check(!event->stable, "parsed readings are live");
    check(event->source == ScaleSource::TruTestS3, "source");
    check(event->timestamp.isValid(), "time stamp");
    checkRaw(event->raw, value);
    check(!event->toString().isEmpty(), "text form");
}

// The same bytes read as two doubles: rounding must stay near the input for
// any value, NaN, infinities and denormals included.
void checkRounding(const uint8_t *data, size_t size)
{
    if (size < 2 * sizeof(double))
        return;
    double kg;
    double resolution;
    // Copied because the input need not be aligned for a double.
    std::memcpy(&kg, data, sizeof kg);
    std::memcpy(&resolution, data + sizeof kg, sizeof resolution);
    const double rounded = WeightMeasurementParser::roundKg(kg, resolution);
    if (std::isnan(kg)) {
        check(std::isnan(rounded), "NaN stays NaN");
    } else if (std::isinf(kg)) {
        check(rounded == kg, "infinity stays");
    } else {
        check(std::isfinite(rounded), "finite stays finite");
        // The bound is the same for any resolution; the relative term leaves room for
        // floating-point error in large values.
        check(std::abs(rounded - kg) <= 0.05 + std::abs(kg) * 1e-15, "rounding stays within half a decimal");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkParse(value);
    checkRounding(data, size);
    return 0;
}
