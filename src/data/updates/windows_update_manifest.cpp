/*
 * Turns the JSON of an update manifest into a checked value, or throws. fromJson() checks
 * platform, version, download address, digest and size in that order, so the first bad field
 * decides which exception the caller gets. The rule for the address is passed in, with
 * isAllowedUpdateUrl() as the default.
 */
#include "data/updates/windows_update_manifest.h"

#include <cmath>
#include <limits>

namespace bovira::updates {

namespace {

// The text form of a JSON value; the empty text for a missing one.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    // A version written as the bare number 1.4 is read as "1.4". Strings are taken above because
    // dump() would put quotes around them.
    return QString::fromStdString(found->dump());
}

// Keeps a missing key (null pointer) apart from a key whose value is JSON null. The pointer leads
// into `object` and is good only while that lives.
const Json *valueOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

QString updateDownloadDomain()
{
    return QStringLiteral(BOVIRA_UPDATE_DOMAIN);
}

std::optional<QString> WindowsUpdateManifest::normalizeSha256(const QString &text)
{
    QString digits;
    // Separators and upper case are tolerated: "AB:CD" becomes "abcd". A "sha256:" prefix is not,
    // because its a, 2, 5 and 6 count as digits and make 68 instead of 64.
    for (const QChar c : text.trimmed().toLower()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            digits.append(c);
    }
    if (digits.size() != 64)
        return std::nullopt;
    return digits;
}

std::optional<qint64> WindowsUpdateManifest::asInt(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number()) {
        const double number = value.get<double>();
        // The limit lies just under the largest qint64, about 9.22e18; converting a larger double
        // would be undefined. Within it the fraction is cut off, so 3.9 gives 3.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
            return std::nullopt;
        return qint64(std::trunc(number));
    }
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump());
    bool ok = false;
    const qint64 read = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return read;
}

WindowsUpdateManifest WindowsUpdateManifest::fromJson(const Json &object)
{
    return fromJson(object, [](const QUrl &url) { return isAllowedUpdateUrl(url); });
}

WindowsUpdateManifest WindowsUpdateManifest::fromJson(const Json &object, const UpdateUrlRule &isAllowed)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("manifesto não é um objeto JSON"));
    if (const Json *platform = valueOf(object, "platform"); platform && !platform->is_null()) {
        if (!platform->is_string())
            throw TypeError(QStringLiteral("platform não é texto"));
        const QString name = QString::fromStdString(platform->get<std::string>()).trimmed().toLower();
        if (!name.isEmpty() && name != QLatin1StringView("windows"))
            throw WindowsUpdateException(QStringLiteral("manifesto não é Windows"));
    }

    WindowsUpdateManifest manifest;
    const Json *build = valueOf(object, "build");
    manifest.version = AppVersion::parse(textOf(object, "version"), build ? asInt(*build) : std::nullopt);

    const QUrl url(textOf(object, "url").trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !isAllowed(url))
        throw WindowsUpdateException(QStringLiteral("URL de download inválida"));
    manifest.url = url;

    const std::optional<QString> sha = normalizeSha256(textOf(object, "sha256"));
    if (!sha)
        throw WindowsUpdateException(QStringLiteral("sha256 ausente ou inválido"));
    manifest.sha256 = *sha;

    // A size of nothing or less is refused; one that does not read as a
    // number is no size at all (the download keeps its own ceiling and the
    // digest check). A number too large for any integer is refused too.
    if (const Json *size = valueOf(object, "size_bytes"); size && !size->is_null()) {
        manifest.sizeBytes = asInt(*size);
        // Separates the two ways of having no value: the number 1e30 is refused, while the text
        // "12 MB" passes as no size. The text "0" reads as a number and is refused.
        const bool unreadableNumber = size->is_number() && !manifest.sizeBytes;
        if (unreadableNumber || (manifest.sizeBytes && *manifest.sizeBytes <= 0))
            throw WindowsUpdateException(QStringLiteral("size_bytes inválido"));
    }
    manifest.releaseNotes = textOf(object, "release_notes").trimmed();
    return manifest;
}

bool isAllowedUpdateUrl(const QUrl &url, const QString &domain)
{
    if (url.scheme() != QLatin1StringView("https"))
        return false;
    if (!url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    // QUrl answers -1 when the address names no port, which for https means 443.
    if (url.port() != -1 && url.port() != 443)
        return false;
    const QString host = url.host().toLower();
    const QString wanted = domain.toLower();
    // The added dot ties the match to a whole label: for the domain "a.b", "x.a.b" passes and
    // "xa.b" does not.
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

bool looksLikeWindowsPe(const QByteArray &firstBytes)
{
    // The length comes first because at() must not be called beyond the end.
    return firstBytes.size() >= 2 && firstBytes.at(0) == 'M' && firstBytes.at(1) == 'Z';
}

} // namespace bovira::updates
