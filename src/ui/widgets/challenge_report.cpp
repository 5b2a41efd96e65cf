/*
 * Converts reports to and from single lines of JSON. The factories fill in the one field that
 * belongs to their kind, toLine() writes that field under the kind's key, and fromLine() checks a
 * line strictly before rebuilding the report through the same factories. Both directions share the
 * key constants, so they cannot drift apart.
 */
#include "ui/widgets/challenge_report.h"

#include <nlohmann/json.hpp>

#include <string>

namespace bovira {

namespace {

using ReportJson = nlohmann::ordered_json;

const char *const kWindowKey = "window";
const char *const kFrameKey = "frame";
const char *const kTokenKey = "token";
const char *const kErrorKey = "error";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

ChallengeReport ChallengeReport::windowCreated(quint64 id)
{
    ChallengeReport report;
    report.kind = Kind::Window;
    report.window = id;
    return report;
}

ChallengeReport ChallengeReport::frame(bool shown)
{
    ChallengeReport report;
    report.kind = Kind::Frame;
    report.shown = shown;
    return report;
}

ChallengeReport ChallengeReport::token(const QString &token)
{
    ChallengeReport report;
    report.kind = Kind::Token;
    report.text = token;
    return report;
}

ChallengeReport ChallengeReport::error(const QString &text)
{
    ChallengeReport report;
    report.kind = Kind::Error;
    report.text = text;
    return report;
}

QByteArray ChallengeReport::toLine() const
{
    ReportJson object = ReportJson::object();
    switch (kind) {
    case Kind::Window:
        // Written as text because many JSON readers hold numbers as doubles, which lose exactness
        // above 2^53; fromLine() accepts only strings.
        object[kWindowKey] = std::to_string(window);
        break;
    case Kind::Frame:
        object[kFrameKey] = shown ? "shown" : "hidden";
        break;
    case Kind::Token:
        object[kTokenKey] = utf8(text);
        break;
    case Kind::Error:
        object[kErrorKey] = utf8(text);
        break;
    }
    // Invalid UTF-16 becomes U+FFFD rather than an exception.
    const std::string line = object.dump(-1, ' ', false, ReportJson::error_handler_t::replace);
    // The compact dump escapes newlines inside the text, so the one added here is the only one in
    // the line.
    return QByteArray(line.data(), qsizetype(line.size())) + '\n';
}

std::optional<ChallengeReport> ChallengeReport::fromLine(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    // The limit applies after the newline is removed: 65536 bytes of JSON pass, 65537 do not.
    if (text.isEmpty() || text.size() > kMaxChallengeReportLine || text.contains('\n'))
        return std::nullopt;
    // With exceptions turned off, malformed input gives a discarded value, tested next.
    const ReportJson json = ReportJson::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.size() != 1)
        return std::nullopt;
    const auto member = json.begin();
    const std::string &key = member.key();
    const ReportJson &value = member.value();
    if (!value.is_string())
        return std::nullopt;
    const std::string &string = value.get_ref<const std::string &>();
    const QString qtext = QString::fromStdString(string);
    if (key == kWindowKey) {
        bool ok = false;
        const quint64 id = qtext.toULongLong(&ok);
        // toULongLong() tolerates leading spaces and a plus sign, so " 5" and "+5" are refused by
        // the digit test. Empty text already fails `ok`, which keeps at(0) from being reached.
        if (!ok || id == 0 || !qtext.at(0).isDigit())
            return std::nullopt;
        return windowCreated(id);
    }
    if (key == kFrameKey) {
        if (string == "shown" || string == "hidden")
            return frame(string == "shown");
        return std::nullopt;
    }
    if (key == kTokenKey)
        return token(qtext);
    if (key == kErrorKey)
        return error(qtext);
    // An unknown key is refused rather than skipped.
    return std::nullopt;
}

} // namespace bovira
