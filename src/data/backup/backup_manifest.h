#pragma once

#include "util/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace bovira::backup {

// What a restore reads back from an archive's "manifest.json".
struct BackupManifest
{
    QString format;
    // 1 to db::schema::kVersion; 0 when the manifest does not say.
    qint64 schemaVersion = 0;
    QDateTime createdAt; // UTC
    // The user the archive was written for; none when it does not say.
    std::optional<QString> username;

    // Reads the decoded manifest object. Throws BackupException when
    // "schema_version", "format_version", "cattle_count" or "pending_sync"
    // hold something other than a number, and when "schema_version" is not a
    // whole number from 1 to db::schema::kVersion (a newer schema has a
    // message of its own).
    static BackupManifest fromJson(const Json &object);
    // Reads the bytes of "manifest.json": strict UTF-8 holding one JSON
    // object, then as fromJson. Throws BackupException otherwise.
    static BackupManifest fromBytes(const QByteArray &bytes);
};

} // namespace bovira::backup
