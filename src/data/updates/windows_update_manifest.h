#pragma once

#include "data/updates/app_version.h"
#include "util/errors.h"
#include "util/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace bovira::updates {

// Whether an address of the download site may be fetched.
using UpdateUrlRule = std::function<bool(const QUrl &)>;

// A failure of the self-update, with a Portuguese message for the user.
class WindowsUpdateException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// The vendor's download site announces the newest installer in a small JSON
// manifest: its version, where it is, its SHA-256 digest and size.
struct WindowsUpdateManifest
{
    AppVersion version;
    QUrl url;
    QString sha256; // 64 lower-case hexadecimal digits
    std::optional<qint64> sizeBytes;
    QString releaseNotes;

    // Reads and checks a decoded manifest; WindowsUpdateException for a
    // manifest of another platform, a download address we do not trust, a
    // missing digest or a bad size; FormatError for an unreadable version;
    // TypeError when "platform" is not a text.
    static WindowsUpdateManifest fromJson(const Json &object);
    // The same, with the download address checked by `isAllowed`.
    static WindowsUpdateManifest fromJson(const Json &object, const UpdateUrlRule &isAllowed);

    // 64 hexadecimal digits with separators and case removed, or none.
    static std::optional<QString> normalizeSha256(const QString &text);
    // A JSON value as a whole number: numbers cut toward zero, texts read as
    // decimal integers; none otherwise.
    static std::optional<qint64> asInt(const Json &value);
};

// The vendor's download domain, a build setting.
QString updateDownloadDomain();

// HTTPS on port 443, no user information, on the download domain or one of
// its subdomains.
bool isAllowedUpdateUrl(const QUrl &url, const QString &domain = updateDownloadDomain());

// The first bytes of a Windows executable ("MZ").
bool looksLikeWindowsPe(const QByteArray &firstBytes);

} // namespace bovira::updates
