#pragma once

#include <QString>

namespace bovira {

// What a Turnstile error code means to the visitor, and whether the
// widget is still worth showing after it.
struct TurnstileFailure
{
    QString description;
    bool hidesFrame = true;
};

// Looks up an error code as the page reports it (decimal text). Codes
// outside Cloudflare's published table, and text that is not a whole
// number, are an "unknown error" and hide the frame.
TurnstileFailure describeTurnstileError(const QString &code);

// The line shown to the visitor: a fixed prefix, the code itself only when
// it is zero or negative (our own load failures), then the description.
QString turnstileFailureText(const QString &code, const QString &description);

} // namespace bovira
