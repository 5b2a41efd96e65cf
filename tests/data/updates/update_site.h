#pragma once

#include "support/app_fixture.h"
#include "util/json.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

namespace bovira::test {

// A Windows executable as far as the checks go: "MZ" and then `size` - 2
// bytes that depend on `seed`.
inline QByteArray fakeInstaller(qsizetype size, char seed = 'a')
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) & 0x7f);
    if (size > 0)
        bytes[0] = 'M';
    if (size > 1)
        bytes[1] = 'Z';
    return bytes;
}

inline QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What the fake download site announces.
struct Release
{
    QString version = QStringLiteral("1.5.0");
    std::optional<qint64> build = 31;
    QString file = QStringLiteral("Bovira-Setup-1.5.0.exe");
    QByteArray installer = fakeInstaller(300 * 1024);
    QString sha256;                  // the installer's when empty
    std::optional<qint64> sizeBytes; // the installer's size when none
    QString releaseNotes;
    QString url;                     // the installer's address on the server when empty
};

inline QByteArray manifestOf(const AppFixture &fx, const Release &release)
{
    Json manifest = Json::object();
    manifest["platform"] = "windows";
    manifest["version"] = release.version.toStdString();
    if (release.build)
        manifest["build"] = *release.build;
    const QString url = release.url.isEmpty() ? fx.downloadUrl(release.file).toString() : release.url;
    manifest["url"] = url.toStdString();
    manifest["sha256"] = (release.sha256.isEmpty() ? sha256Of(release.installer) : release.sha256).toStdString();
    manifest["size_bytes"] = release.sizeBytes.value_or(release.installer.size());
    manifest["release_notes"] = release.releaseNotes.toStdString();
    manifest["mandatory"] = false;
    return QByteArray::fromStdString(manifest.dump());
}

// Serves the manifest and the installer of `release`.
inline void publish(AppFixture &fx, const Release &release)
{
    fx.server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200, manifestOf(fx, release));
    ScriptedAnswer installer;
    installer.body = release.installer;
    installer.contentType = "application/octet-stream";
    fx.server.on("GET", QStringLiteral("/downloads/") + release.file, installer);
}

// Serves the manifest (or, for `download`, the installer) of `release` with
// an answer that does not come while a test runs; gives its path.
inline QString publishSilently(AppFixture &fx, const Release &release, bool download)
{
    const QString path =
        QStringLiteral("/downloads/") + (download ? release.file : QStringLiteral("windows-latest.json"));
    ScriptedAnswer never;
    never.delayMs = 600000;
    never.body = download ? release.installer : manifestOf(fx, release);
    fx.server.on("GET", path, never);
    return path;
}

// An answer that sends the client on to `location`.
inline ScriptedAnswer redirectTo(const QString &location)
{
    ScriptedAnswer answer;
    answer.status = 302;
    answer.contentType = {};
    answer.headers = {{"Location", location.toUtf8()}};
    return answer;
}

} // namespace bovira::test
