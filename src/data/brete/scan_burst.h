#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace bovira::brete {

// What a tag reader read, as the keys it typed tell it.
struct ScanRead
{
    // The fast run ended by Enter.
    QString run;
    // The digits typed just before the run, without a pause a reader would
    // not make (a Bluetooth reader may send its first characters late, or
    // pause in the middle of a tag): they may belong to the tag.
    QString before;
};

// Tells a tag reader's typing from a person's. A keyboard-wedge reader types
// what it read into whatever has the keyboard, one character every few
// milliseconds, then Enter; a person types a character every 100 ms or more
// (a fast typist's 80 words a minute is one every 150 ms; even the quickest
// pairs of keys, struck by two hands, come some 60 ms apart, and never four
// in a row). A run of at least kMinChars characters, each within kMaxGap of
// the one before, then Enter within the stretch (kReaderPause: no person types
// such a run, so its Enter, late or not, ends a read), is a scan when it is
// what a reader sends: digits only (an electronic tag is a number). A run
// that holds anything else (a decimal comma, a letter) is typing at any pace.
// The reader used at the chute types 12 ms apart: the bound leaves it more
// than three times that.
//
// The keys come in stretches: characters each within kReaderPause of the one
// before, none of them an interruption. A stretch may hold several runs. A
// reader's key that comes late (a busy window system, a Bluetooth hiccup)
// splits its read in two runs: the last run is a scan however short, when a
// reader's run of at least kMinChars digits went just before it, digits all
// the way, within the stretch.
class ScanBurst
{
public:
    static constexpr std::chrono::milliseconds kMaxGap{40};
    static constexpr std::chrono::milliseconds kReaderPause{500};
    static constexpr int kMinChars = 4;

    // Where a character stands among the keys before it.
    enum class Start {
        None,    // it goes on the run
        Run,     // it begins a run, within the stretch of the keys before
        Stretch, // it begins a stretch (and a run)
    };

    // A character typed at `at` (a monotonic time).
    Start type(const QString &text, std::chrono::milliseconds at);
    // Enter at `at`: what was read when the run just typed was a scan, none
    // when it was not; the stretch ends either way.
    std::optional<ScanRead> enter(std::chrono::milliseconds at);
    // A key that neither a reader nor a scan types (an arrow, Backspace, a
    // held key repeating), or the keyboard moving to another field: the
    // stretch ends, whatever it was.
    void interrupt();
    // Whether a character typed at `at` would go on the stretch under way.
    bool continuesStretch(std::chrono::milliseconds at) const
    {
        return m_last && at >= *m_last && at - *m_last < kReaderPause;
    }

private:
    QString m_stretch;        // every character of the stretch
    qsizetype m_runStart = 0; // where the run begins in it
    // A reader's run of digits ended before the run under way, with nothing
    // but digits since.
    bool m_readerDigitsBefore = false;
    std::optional<std::chrono::milliseconds> m_last;
};

// Whether a text is what a tag reader types: digits only.
bool isTagText(const QString &text);

// Whether a number typed into the weight box is a tag rather than a weight:
// digits only, and too many of them for any weight (a typing slip adds a
// digit or two to a weight; an electronic tag has 15).
bool isTagNotWeight(const QString &text);

// Whether typed text can be a weight, typed right or with a slip: a number,
// its decimals after a comma or a point, that no tag is (isTagNotWeight).
bool couldBeWeight(const QString &text);

// The tag a scan read, given how long this farm's tags are (the length most
// of its electronic tags have), and whether a text is a tag of one of its
// animals. A run as long as the farm's tags is the tag; a shorter one takes
// as many of the digits typed just before it as make it whole; a shorter one
// that is an animal's whole tag stands. Anything else is a partial read:
// none.
std::optional<QString> tagOfScan(const ScanRead &read, qsizetype tagLength,
                                 const std::function<bool(const QString &)> &isKnownTag);

} // namespace bovira::brete
