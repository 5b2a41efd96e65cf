// libFuzzer target for the manifest of a backup archive: any bytes read the
// way the restore reads "manifest.json" (strict UTF-8, a JSON object, then
// BackupManifest::fromJson) either fail with a BackupException or give a
// manifest the restore can trust.
#include "fuzz_check.h"
#include "data/backup/backup_exception.h"
#include "data/backup/backup_manifest.h"
#include "data/db/schema.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using bovira::Json;
using bovira::backup::BackupException;
using bovira::backup::BackupManifest;

namespace {

// The bytes as a JSON object, decoded on their own to check the reader's
// answer; none where they are not one.
std::optional<Json> manifestObject(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    Json object;
    try {
        object = Json::parse(text.toStdString());
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    if (!object.is_object())
        return std::nullopt;
    return object;
}

bool isNumberOrAbsent(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || it->is_number();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const BackupManifest manifest = BackupManifest::fromBytes(bytes);
        // What the reader accepted must be a JSON object in UTF-8.
        const std::optional<Json> object = manifestObject(bytes);
        check(object.has_value(), "only a UTF-8 JSON object is read");
        check(manifest.schemaVersion >= 0 && manifest.schemaVersion <= bovira::db::schema::kVersion,
              "schema version within 0 and the current one");
        const auto version = object->find("schema_version");
        check((manifest.schemaVersion == 0) == (version == object->end() || version->is_null()),
              "schema version 0 only when the manifest does not say");
        for (const char *key : {"schema_version", "format_version", "cattle_count", "pending_sync"})
            check(isNumberOrAbsent(*object, key), "counts and versions are numbers");
        check(manifest.createdAt.isValid() && manifest.createdAt.timeSpec() == Qt::UTC, "creation time in UTC");
        const auto format = object->find("format");
        check(manifest.format.isEmpty() || (format != object->end() && !format->is_null()), "format from the manifest");
    } catch (const BackupException &error) {
        check(!error.message().isEmpty(), "a refusal says why");
    }
    return 0;
}
