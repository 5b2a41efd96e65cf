#include "data/media/photo_store.h"
#include "util/checked_file.h"

#include "data/db/local_database.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <array>

namespace bovira::media {

namespace {

constexpr QLatin1String kStoredExtension(".jpg");
// Every name the animal's photo may have had; all but the stored one are
// removed when a new photo is written.
constexpr std::array<QLatin1String, 6> kReservedExtensions{QLatin1String(".webp"), QLatin1String(".jpg"),
                                                           QLatin1String(".jpeg"), QLatin1String(".png"),
                                                           QLatin1String(".heic"), QLatin1String(".heif")};
// The digits between the id and ".jpg" of a photo written while the
// animal's first name was taken.
constexpr int kNameTagDigits = 8;

[[noreturn]] void refuse(const char *message)
{
    throw PhotoCompressionException(QString::fromUtf8(message));
}

quint8 byteAt(const QByteArray &data, qsizetype index)
{
    return quint8(data.at(index));
}

// Whether a JPEG stream runs to its end-of-image marker. The decoder pads a
// cut-off file with grey and reports success, so a truncated upload would be
// stored as a half-grey picture; the markers tell it apart.
bool jpegRunsToItsEnd(const QByteArray &data)
{
    const qsizetype size = data.size();
    if (size < 4 || byteAt(data, 0) != 0xFF || byteAt(data, 1) != 0xD8)
        return false;
    bool sawScan = false;
    qsizetype i = 2;
    while (i < size) {
        if (byteAt(data, i) != 0xFF)
            return false;
        while (i < size && byteAt(data, i) == 0xFF) // fill bytes before a marker
            ++i;
        if (i >= size)
            return false;
        const quint8 marker = byteAt(data, i++);
        if (marker == 0xD9)
            return sawScan;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (i + 2 > size)
            return false;
        const qsizetype length = (qsizetype(byteAt(data, i)) << 8) | byteAt(data, i + 1);
        if (length < 2)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data after a start of scan runs to the next marker;
        // FF 00 is a stuffed FF and FF D0..D7 are restart markers.
        sawScan = true;
        while (i + 1 < size) {
            if (byteAt(data, i) != 0xFF) {
                ++i;
                continue;
            }
            const quint8 next = byteAt(data, i + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                i += 2;
            else if (next == 0xFF)
                ++i;
            else
                break;
        }
        if (i + 1 >= size)
            return false;
    }
    return false;
}

// The picked file's bytes; one over the limit is enough to refuse it, so a
// larger file is never read whole.
QByteArray readPickedFile(const QString &pickedFile)
{
    QFile file(pickedFile);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Não foi possível ler a foto %1: %2").arg(pickedFile, file.errorString()));
    if (file.size() > kMaxPhotoInputBytes)
        refuse(message::kPhotoTooLarge);
    QByteArray bytes = file.read(kMaxPhotoInputBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw StateError(QStringLiteral("Não foi possível ler a foto %1: %2").arg(pickedFile, file.errorString()));
    return bytes;
}

// The size that fits the longer side into kMaxPhotoSide, the other side in
// proportion rounded to the nearest pixel; the size itself when it fits.
QSize storedSize(const QSize &size)
{
    const int width = size.width();
    const int height = size.height();
    if (width <= kMaxPhotoSide && height <= kMaxPhotoSide)
        return size;
    if (width < height)
        return {std::max(1, qRound(double(width) * kMaxPhotoSide / height)), kMaxPhotoSide};
    return {kMaxPhotoSide, std::max(1, qRound(double(height) * kMaxPhotoSide / width))};
}

QString folderPath()
{
    return QDir(db::LocalDatabase::photosDirectory()).absolutePath();
}

// Whether anything stands at the path: a file, a folder, or a link, even one
// that points nowhere.
bool isTaken(const QString &path)
{
    const QFileInfo entry(path);
    return entry.isSymLink() || entry.exists();
}

// Whether the entry itself (a link not followed) lies directly in `folder`,
// a canonical path.
bool liesDirectlyIn(const QFileInfo &entry, const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(entry.absolutePath()).canonicalFilePath() == folder;
}

// Whether `name` is one of the names a new photo of the animal is written
// under: the id, a dot, kNameTagDigits hexadecimal digits, ".jpg".
bool isTaggedPhotoName(const QString &name, const QString &cattleId)
{
    const qsizetype tagStart = cattleId.size() + 1;
    if (name.size() != tagStart + kNameTagDigits + kStoredExtension.size() || !name.startsWith(cattleId)
        || name.at(cattleId.size()) != QLatin1Char('.') || !name.endsWith(kStoredExtension))
        return false;
    for (qsizetype i = tagStart; i < tagStart + kNameTagDigits; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// A name in the folder at which nothing stands: the id with ".jpg", else the
// id with a random tag.
QString freshPhotoPath(const QDir &folder, const QString &cattleId)
{
    QString path = folder.filePath(cattleId + kStoredExtension);
    while (isTaken(path)) {
        const QString tag =
            QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), kNameTagDigits, 16, QLatin1Char('0'));
        path = folder.filePath(cattleId + QLatin1Char('.') + tag + kStoredExtension);
    }
    return path;
}

} // namespace

PictureReading readWholePicture(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kPhotoDecodeLimitMb);
    if (!reader.canRead())
        return {{}, message::kNotAnImage};
    // The header's dimensions, checked before any pixel is decoded.
    const QSize declared = reader.size();
    if (declared.isValid()
        && qint64(declared.width()) * declared.height() * 4 > qint64(kPhotoDecodeLimitMb) * 1024 * 1024)
        return {{}, message::kTooManyPixels};
    if (reader.format() == "jpeg" && !jpegRunsToItsEnd(bytes))
        return {{}, message::kNotAnImage};
    // Some decoders hand back what they read before an error (a PNG cut
    // short): only a read that succeeded counts.
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {{}, message::kNotAnImage};
    return {std::move(image), nullptr};
}

QByteArray compressCattlePhotoBytes(const QByteArray &bytes)
{
    if (bytes.size() > kMaxPhotoInputBytes)
        refuse(message::kPhotoTooLarge);

    PictureReading reading = readWholePicture(bytes);
    if (reading.refusal)
        refuse(reading.refusal);
    QImage image = std::move(reading.image);

    const QSize target = storedSize(image.size());
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kPhotoJpegQuality);
    if (!writer.write(image))
        throw StateError(QStringLiteral("Não foi possível gravar a foto em JPEG: %1").arg(writer.errorString()));
    return jpeg;
}

void PhotoStore::requirePlainFileName(const QString &cattleId)
{
    const bool plain = !cattleId.isEmpty() && cattleId != QLatin1String(".") && cattleId != QLatin1String("..")
                       && !cattleId.contains(QLatin1Char('/')) && !cattleId.contains(QLatin1Char('\\'))
                       && !cattleId.contains(QLatin1Char(':')) && !cattleId.contains(QChar(0));
    if (!plain)
        throw ArgumentError(QStringLiteral("Identificador de animal inválido para o nome da foto: \"%1\".").arg(cattleId));
}

PreparedPhoto PhotoStore::prepareCattlePhoto(const QString &cattleId, const QString &pickedFile)
{
    requirePlainFileName(cattleId);
    return {cattleId, compressCattlePhotoBytes(readPickedFile(pickedFile))};
}

QString PhotoStore::writeCattlePhoto(const PreparedPhoto &photo) const
{
    requirePlainFileName(photo.cattleId);
    const QDir folder(folderPath());
    const QString canonicalFolder = QFileInfo(folder.absolutePath()).canonicalFilePath();
    const QString path = freshPhotoPath(folder, photo.cattleId);
    CheckedFile file(path);
    if (!file.open() || !file.write(photo.jpeg) || !file.commit())
        throw StateError(QStringLiteral("Não foi possível gravar a foto %1: %2").arg(path, file.errorString()));
    // What was written must be a file of ours in the folder, whatever was
    // planted at its name meanwhile.
    const QFileInfo written(path);
    if (written.isSymLink() || !written.isFile() || !liesDirectlyIn(written, canonicalFolder))
        throw StateError(QStringLiteral("Não foi possível gravar a foto %1: o caminho sai da pasta de fotos.").arg(path));
    return path;
}

QStringList PhotoStore::removeReplacedPhotoFiles(const QString &cattleId, const QString &keep) const
{
    requirePlainFileName(cattleId);
    const QDir folder(folderPath());
    QStringList paths;
    for (const QLatin1String &extension : kReservedExtensions)
        paths << folder.filePath(cattleId + extension);
    const QStringList tagged = folder.entryList({cattleId + QStringLiteral(".*") + kStoredExtension},
                                                QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : tagged) {
        if (isTaggedPhotoName(name, cattleId))
            paths << folder.filePath(name);
    }
    const QString kept = QFileInfo(keep).absoluteFilePath();
    QStringList left;
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo entry(path);
        if (entry.absoluteFilePath() == kept || !isTaken(path) || (entry.isDir() && !entry.isSymLink()))
            continue;
        if (!QFile::remove(path))
            left << path;
    }
    return left;
}

QString PhotoStore::saveCattlePhoto(const QString &cattleId, const QString &pickedFile) const
{
    const PreparedPhoto photo = prepareCattlePhoto(cattleId, pickedFile);
    const QString path = writeCattlePhoto(photo);
    removeReplacedPhotoFiles(cattleId, path);
    return path;
}

void PhotoStore::deleteIfExists(const std::optional<QString> &path) const
{
    if (!path || path->isEmpty())
        return;
    const QFileInfo entry(*path);
    if (!entry.isSymLink() && !entry.isFile())
        return;
    if (!liesDirectlyIn(entry, QFileInfo(folderPath()).canonicalFilePath()))
        return;
    // The entry itself: a link goes, what it points to stays.
    if (!QFile::remove(entry.absoluteFilePath()))
        throw StateError(QStringLiteral("Não foi possível apagar a foto %1.").arg(*path));
}

} // namespace bovira::media
