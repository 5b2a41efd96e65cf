#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace bovira::brete {

// Tells a tag reader's (or bar-code scanner's) typing from a person's. A
// keyboard-wedge reader types what it read into whatever has the keyboard,
// one character every few milliseconds, then Enter; a person types a
// character every 100 ms or more (a fast typist's 80 words a minute is one
// every 150 ms; even the quickest pairs of keys, struck by two hands, come
// some 60 ms apart, and never four in a row). A run of at least
// kMinChars characters, each within kMaxGap of the one before, and Enter
// within kMaxGap of the last, is a scan. The reader used at the chute types
// 12 ms apart: the bound leaves it more than three times that, and a person
// would have to strike five keys at 25 characters a second.
class ScanBurst
{
public:
    static constexpr std::chrono::milliseconds kMaxGap{40};
    static constexpr int kMinChars = 4;

    // A character typed at `at` (a monotonic time); true when it starts a
    // new run (the run before, if any, was too slow or was broken).
    bool type(const QString &text, std::chrono::milliseconds at);
    // Enter at `at`: the run just typed when it was a scan, none when it was
    // not; the run ends either way.
    std::optional<QString> enter(std::chrono::milliseconds at);
    // A key that neither a reader nor a scan types (an arrow, Backspace, a
    // held key repeating): the run ends, whatever it was.
    void interrupt();

private:
    bool follows(std::chrono::milliseconds at) const;

    QString m_text;
    std::optional<std::chrono::milliseconds> m_last;
};

// Whether a number typed into the weight box is a tag rather than a weight:
// digits only, and too many of them for any weight (a typing slip adds a
// digit or two to a weight; an electronic tag has 15).
bool isTagNotWeight(const QString &text);

} // namespace bovira::brete
