#include "data/brete/scan_burst.h"

#include <algorithm>

namespace bovira::brete {

namespace {

// The fewest digits a typed number has when it is a tag: more than a weight
// (at most 2,000 kg) has even with a slip of two extra digits.
constexpr qsizetype kTagMinDigits = 8;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

ScanBurst::Start ScanBurst::type(const QString &text, std::chrono::milliseconds at)
{
    const std::optional<std::chrono::milliseconds> gap =
        m_last && at >= *m_last ? std::optional(at - *m_last) : std::nullopt;
    m_last = at;
    Start start = Start::None;
    if (!gap || *gap >= kReaderPause) {
        m_stretch.clear();
        m_runStart = 0;
        m_readerDigitsBefore = false;
        start = Start::Stretch;
    } else if (*gap >= kMaxGap) {
        const QString ended = m_stretch.mid(m_runStart);
        // Digits keep a reader's run before them; a run of its own, digits
        // all the way back to the stretch's start or to a digit, makes one.
        m_readerDigitsBefore = isTagText(ended)
                               && (m_readerDigitsBefore
                                   || (ended.size() >= kMinChars
                                       && (m_runStart == 0 || isDigit(m_stretch.at(m_runStart - 1)))));
        m_runStart = m_stretch.size();
        start = Start::Run;
    }
    m_stretch += text;
    if (!isTagText(text))
        m_readerDigitsBefore = false;
    return start;
}

std::optional<ScanRead> ScanBurst::enter(std::chrono::milliseconds at)
{
    std::optional<ScanRead> read;
    // The reader's own Enter may come late (a loaded machine, a Bluetooth
    // hiccup); a run that fast is a reader's whatever Enter's pace, and an
    // Enter after it, within the stretch, ends the read.
    const bool fast = continuesStretch(at);
    const QString run = m_stretch.mid(m_runStart);
    if (fast && (run.size() >= kMinChars || m_readerDigitsBefore) && isTagText(run)) {
        // The digits just before the run, back to the first key that is none.
        qsizetype from = m_runStart;
        while (from > 0 && isDigit(m_stretch.at(from - 1)))
            --from;
        read = ScanRead{run, m_stretch.mid(from, m_runStart - from)};
    }
    interrupt();
    return read;
}

void ScanBurst::interrupt()
{
    m_stretch.clear();
    m_runStart = 0;
    m_readerDigitsBefore = false;
    m_last.reset();
}

bool isTagText(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool isTagNotWeight(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() >= kTagMinDigits && isTagText(trimmed);
}

bool couldBeWeight(const QString &text)
{
    QString number = text.trimmed();
    if (number.isEmpty() || isTagNotWeight(number))
        return false;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    return std::all_of(number.begin(), number.end(), [](QChar c) { return isDigit(c) || c == QLatin1Char('.'); })
           && number.count(QLatin1Char('.')) <= 1 && number != QLatin1String(".");
}

std::optional<QString> tagOfScan(const ScanRead &read, qsizetype tagLength,
                                 const std::function<bool(const QString &)> &isKnownTag)
{
    if (!isTagText(read.run))
        return std::nullopt;
    if (read.run.size() >= tagLength)
        return read.run;
    const qsizetype missing = tagLength - read.run.size();
    if (read.before.size() >= missing && isTagText(read.before))
        return read.before.right(missing) + read.run;
    if (isKnownTag && isKnownTag(read.run))
        return read.run;
    return std::nullopt;
}

} // namespace bovira::brete
