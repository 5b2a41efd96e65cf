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

#include <array>

namespace bovira::media {

namespace {

constexpr QLatin1String kStoredExtension(".jpg");
// Every name the animal's photo may have had; all but the stored one are
// removed when a new photo is written.
constexpr std::array<QLatin1String, 5> kOtherExtensions{QLatin1String(".webp"), QLatin1String(".jpeg"),
                                                        QLatin1String(".png"), QLatin1String(".heic"),
                                                        QLatin1String(".heif")};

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

} // namespace

QByteArray compressCattlePhotoBytes(const QByteArray &bytes)
{
    if (bytes.size() > kMaxPhotoInputBytes)
        refuse(message::kPhotoTooLarge);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kPhotoDecodeLimitMb);
    if (!reader.canRead())
        refuse(message::kNotAnImage);
    // The header's dimensions, checked before any pixel is decoded.
    const QSize declared = reader.size();
    if (declared.isValid()
        && qint64(declared.width()) * declared.height() * 4 > qint64(kPhotoDecodeLimitMb) * 1024 * 1024)
        refuse(message::kTooManyPixels);
    if (reader.format() == "jpeg" && !jpegRunsToItsEnd(bytes))
        refuse(message::kNotAnImage);

    QImage image;
    if (!reader.read(&image) || image.isNull())
        refuse(message::kNotAnImage);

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

QString PhotoStore::photoPathFor(const QString &cattleId) const
{
    requirePlainFileName(cattleId);
    return QDir(folderPath()).filePath(cattleId + kStoredExtension);
}

QString PhotoStore::writeCattlePhoto(const PreparedPhoto &photo) const
{
    const QString path = photoPathFor(photo.cattleId);
    CheckedFile file(path);
    if (!file.open() || !file.write(photo.jpeg) || !file.commit())
        throw StateError(QStringLiteral("Não foi possível gravar a foto %1: %2").arg(path, file.errorString()));
    return path;
}

void PhotoStore::removeOtherPhotoFiles(const QString &cattleId) const
{
    requirePlainFileName(cattleId);
    const QDir folder(folderPath());
    for (const QLatin1String &extension : kOtherExtensions) {
        const QString path = folder.filePath(cattleId + extension);
        if (QFileInfo(path).isFile() && !QFile::remove(path))
            throw StateError(QStringLiteral("Não foi possível apagar a foto antiga %1.").arg(path));
    }
}

QString PhotoStore::saveCattlePhoto(const QString &cattleId, const QString &pickedFile) const
{
    const PreparedPhoto photo = prepareCattlePhoto(cattleId, pickedFile);
    removeOtherPhotoFiles(cattleId);
    return writeCattlePhoto(photo);
}

void PhotoStore::deleteIfExists(const std::optional<QString> &path) const
{
    if (!path || path->isEmpty())
        return;
    const QFileInfo file(*path);
    if (!file.isFile())
        return;
    const QString folder = QFileInfo(folderPath()).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    if (folder.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/')))
        return;
    if (!QFile::remove(canonical))
        throw StateError(QStringLiteral("Não foi possível apagar a foto %1.").arg(*path));
}

} // namespace bovira::media
