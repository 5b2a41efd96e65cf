/*
 * Turns the raw bytes of an archive's manifest into checked values, or throws a BackupException.
 * fromBytes checks the encoding, the nesting depth, the syntax and the outer type in that order,
 * then hands the object to fromJson. There the number fields are checked before one is read; an
 * unusable schema version is refused, while a missing date, name or version falls back to a
 * default.
 */
#include "data/backup/backup_manifest.h"

#include "data/backup/backup_exception.h"
#include "data/db/schema.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace bovira::backup {

namespace {

void requireNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null() && !it->is_number())
        throw BackupException(QStringLiteral("Backup inválido: \"%1\" do manifesto não é um número.")
                                  .arg(QLatin1String(key)));
}

// A JSON number as a whole qint64; none for a fraction or a value outside
// qint64 (checked before any conversion, which would be undefined there).
std::optional<qint64> wholeNumber(const Json &value)
{
    // is_number_integer is also true for unsigned values, so these are tested first: read as
    // signed, 2^63 would turn negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    // Numbers written with a fraction or an exponent land here: 3.0 gives 3, 2.5 gives none.
    const double number = value.get<double>();
    // 2^63 is exact as a double; NaN and the infinities fail both tests.
    if (std::trunc(number) != number || !(std::fabs(number) < 9223372036854775808.0))
        return std::nullopt;
    return qint64(number);
}

// The schema the archive's database was written with, 1 to the current one;
// 0 when the manifest does not say.
qint64 schemaVersionOf(const Json &object)
{
    const auto it = object.find("schema_version");
    if (it == object.end() || it->is_null())
        return 0;
    const std::optional<qint64> version = wholeNumber(*it);
    // Compared first so that a newer archive gets its own message. 0, -1 and 2.5 all reach the
    // next throw, so a returned 0 can only mean that no version was given.
    if (version && *version > db::schema::kVersion)
        throw BackupException(QStringLiteral("Este backup vem de uma versão mais nova do Bovira (esquema %1) "
                                             "e não pode ser restaurado nesta versão.")
                                  .arg(*version));
    if (!version || *version < 1)
        throw BackupException(QStringLiteral("Backup inválido: \"schema_version\" do manifesto não é uma versão "
                                             "de esquema válida (%1).")
                                  .arg(jsonText(*it)));
    return *version;
}

} // namespace

BackupManifest BackupManifest::fromJson(const Json &object)
{
    // On a string, wholeNumber would throw the JSON library's own exception, so the types are
    // settled first. Of these four only schema_version is used further.
    for (const char *key : {"schema_version", "format_version", "cattle_count", "pending_sync"})
        requireNumber(object, key);

    BackupManifest manifest;
    // A missing format stays empty, which checkArchive then refuses as unknown.
    if (const auto it = object.find("format"); it != object.end() && !it->is_null())
        manifest.format = jsonText(*it);
    manifest.schemaVersion = schemaVersionOf(object);
    // A missing or unreadable created_at is no error; the time of reading is used instead.
    manifest.createdAt = Clock::current().nowUtc();
    if (const auto it = object.find("created_at"); it != object.end() && !it->is_null()) {
        if (const auto parsed = parseIso8601(jsonText(*it)))
            manifest.createdAt = *parsed;
    }
    if (const auto it = object.find("username"); it != object.end() && !it->is_null()) {
        const QString name = jsonText(*it).trimmed();
        if (!name.isEmpty())
            manifest.username = name;
    }
    return manifest;
}

BackupManifest BackupManifest::fromBytes(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of input held for the next
    // call. The conversion runs when the QString is built, so hasError is asked only after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw BackupException(QStringLiteral("Backup inválido: manifest.json não está em UTF-8."));
    const std::string utf8 = text.toStdString();
    if (jsonTextNestedDeeperThan(utf8, kMaxJsonDepth))
        throw BackupException(QStringLiteral("Backup inválido: manifest.json ilegível (aninhado fundo demais)."));
    Json object;
    try {
        object = Json::parse(utf8);
    } catch (const Json::exception &error) {
        throw BackupException(QStringLiteral("Backup inválido: manifest.json ilegível (%1).")
                                  .arg(QString::fromUtf8(error.what())));
    }
    // find on an array or a scalar gives end(), so without this test "[1]" would read as a
    // manifest with no fields set.
    if (!object.is_object())
        throw BackupException(QStringLiteral("Backup inválido: manifest.json não é um objeto JSON."));
    return BackupManifest::fromJson(object);
}

} // namespace bovira::backup
