#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace bovira {

// One line on the verification helper's standard output: a JSON object with
// one member, ended by a newline.
//   {"window":"<id>"}    the native window to embed (on X11), decimal text
//   {"frame":"shown"}    the challenge has loaded and takes its 300 x 65 room
//   {"frame":"hidden"}   a failure took the frame away
//   {"token":"<text>"}   a new token; an empty text when the token expired
//   {"error":"<text>"}   the text of a failure, ready to show
// The token is a credential: it travels only over this pipe.
struct ChallengeReport
{
    enum class Kind { Window, Frame, Token, Error };

    Kind kind = Kind::Error;
    QString text;        // token or failure text
    bool shown = false;  // Frame
    quint64 window = 0;  // Window

    static ChallengeReport windowCreated(quint64 id);
    static ChallengeReport frame(bool shown);
    static ChallengeReport token(const QString &token);
    static ChallengeReport error(const QString &text);

    // The line that carries this report, newline included.
    QByteArray toLine() const;
    // A line as read (with or without its newline); none when it is not
    // exactly one of the reports above.
    static std::optional<ChallengeReport> fromLine(const QByteArray &line);

    bool operator==(const ChallengeReport &other) const = default;
};

// The longest line the reader accepts; a real token is about 2 KB.
inline constexpr qsizetype kMaxChallengeReportLine = 64 * 1024;

} // namespace bovira
