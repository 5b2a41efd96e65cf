#include "data/brete/scan_burst.h"

#include <algorithm>

namespace bovira::brete {

namespace {

// The fewest digits a typed number has when it is a tag: more than a weight
// (at most 2,000 kg) has even with a slip of two extra digits.
constexpr qsizetype kTagMinDigits = 8;

} // namespace

bool ScanBurst::follows(std::chrono::milliseconds at) const
{
    return m_last && at >= *m_last && at - *m_last < kMaxGap;
}

bool ScanBurst::type(const QString &text, std::chrono::milliseconds at)
{
    const bool starts = !follows(at);
    if (starts)
        m_text.clear();
    m_text += text;
    m_last = at;
    return starts;
}

std::optional<QString> ScanBurst::enter(std::chrono::milliseconds at)
{
    std::optional<QString> scan;
    if (follows(at) && m_text.size() >= kMinChars)
        scan = m_text;
    interrupt();
    return scan;
}

void ScanBurst::interrupt()
{
    m_text.clear();
    m_last.reset();
}

bool isTagNotWeight(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() >= kTagMinDigits
           && std::all_of(trimmed.begin(), trimmed.end(),
                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace bovira::brete
