#include "data/backup/backup_manifest.h"

#include "data/backup/backup_exception.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <cmath>

namespace bovira::backup {

namespace {

void requireNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null() && !it->is_number())
        throw BackupException(QStringLiteral("Backup inválido: \"%1\" do manifesto não é um número.")
                                  .arg(QLatin1String(key)));
}

} // namespace

BackupManifest BackupManifest::fromJson(const Json &object)
{
    for (const char *key : {"schema_version", "format_version", "cattle_count", "pending_sync"})
        requireNumber(object, key);

    BackupManifest manifest;
    if (const auto it = object.find("format"); it != object.end() && !it->is_null())
        manifest.format = jsonText(*it);
    if (const auto it = object.find("schema_version"); it != object.end() && it->is_number()) {
        const double version = std::trunc(it->get<double>());
        manifest.schemaVersion = it->is_number_integer() ? it->get<qint64>() : qint64(version);
    }
    manifest.createdAt = Clock::current().nowUtc();
    if (const auto it = object.find("created_at"); it != object.end() && !it->is_null()) {
        if (const auto parsed = parseIso8601(jsonText(*it)))
            manifest.createdAt = *parsed;
    }
    return manifest;
}

} // namespace bovira::backup
