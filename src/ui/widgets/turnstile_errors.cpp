/*
 * Turns an error code given as text into a description and a flag for hiding the frame, and builds
 * the line shown to the visitor. Both functions read the code through the same helper but treat
 * text that is no number differently: the lookup answers with its fallback, while the line just
 * leaves the code out.
 */
#include "ui/widgets/turnstile_errors.h"

#include <optional>

namespace bovira {

namespace {

// Empty text, stray letters and values beyond 64 bits give no value. The flag is needed because
// toLongLong also returns 0 when it fails, and a real 0 must stay distinct.
std::optional<qint64> wholeNumber(const QString &code)
{
    bool ok = false;
    const qint64 value = code.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Cloudflare's client-side error table; bounds are inclusive.
struct ErrorRange
{
    qint64 first;
    qint64 last;
    const char *description;
    bool hidesFrame;
};

constexpr const char kInvalidParameter[] =
    "The visitor sent an invalid parameter as part of the challenge towards Turnstile.";

// The rows ascend and do not overlap, so at most one matches a code; a new row must keep to that,
// since the first match wins. Gaps are possible: 107000 to 110099 belongs to no row.
constexpr ErrorRange kErrorTable[] = {
    {100000, 101999, "There was a problem initializing Turnstile before a challenge could be started.", true},
    {102000, 104999, kInvalidParameter, false},
    {105000, 105999, "Turnstile was invoked in a deprecated or invalid way.", true},
    {106000, 106999, kInvalidParameter, false},
    {110100, 110100, "Turnstile was invoked with an invalid sitekey or a sitekey that is no longer active.", true},
    {110110, 110110, "Turnstile was invoked with an invalid sitekey or a sitekey that is no longer active.", true},
    {110200, 110200, "Domain not allowed.", false},
    {110420, 110420, "This error occurs when an unsupported or incorrectly formatted action is submitted.", true},
    {110430, 110430,
     "This error in Turnstile refers to an issue encountered when processing Custom Data (cData). This error "
     "occurs when the cData provided does not adhere to the expected format or contains invalid characters.",
     true},
    {110500, 110500, "The visitor is using an unsupported browser.", true},
    {110510, 110510, "The visitor provided an inconsistent user-agent throughout the process of solving Turnstile.",
     true},
    {110600, 110619, "The visitor took too long to solve the challenge and the challenge timed out.", false},
    {110620, 119999,
     "The visitor took too long to solve the interactive challenge and the challenge became outdated.", false},
    {120000, 200009, "Internal Errors for Cloudflare Employees.", true},
    {200010, 200010, "Some portion of Turnstile was accidentally cached.", true},
    {200100, 200100, "The visitor\u2019s clock is incorrect.", true},
    {300000, 300999, "An unspecified error occurred in the visitor while they were solving a challenge.", false},
    {400000, 400999,
     "The configuration for Turnstile is incorrect or incomplete. Check the site key, secret key, and domain setup.",
     true},
    {600000, 600999, "A visitor failed to solve a Turnstile Challenge. Also used by failing testing sitekey.", false},
};

} // namespace

TurnstileFailure describeTurnstileError(const QString &code)
{
    if (const auto value = wholeNumber(code)) {
        for (const ErrorRange &range : kErrorTable) {
            // "110605" falls in the row 110600 to 110619 and keeps the frame, while "110300" lies
            // between rows and drops out of the loop.
            if (*value >= range.first && *value <= range.last)
                return {QString::fromUtf8(range.description), range.hidesFrame};
        }
    }
    // Reached by unreadable text and by numbers no row covers, negative ones included.
    return {QStringLiteral("unknown error"), true};
}

QString turnstileFailureText(const QString &code, const QString &description)
{
    QString text = QStringLiteral("Falha na verificação de segurança");
    // "-1" puts " -1" after the prefix, while "110200" adds nothing and leaves only the
    // description after the colon.
    if (const auto value = wholeNumber(code); value && *value <= 0)
        text += u' ' + QString::number(*value);
    return text + QStringLiteral(": ") + description;
}

} // namespace bovira
