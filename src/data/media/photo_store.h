#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace bovira::media {

// A picked photo that cannot be stored, with the message for the user.
class PhotoCompressionException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// The largest picked file accepted, in bytes (8 MiB; exactly this is accepted).
inline constexpr qint64 kMaxPhotoInputBytes = 8 * 1024 * 1024;
// Stored photos are at most this many pixels on their longer side.
inline constexpr int kMaxPhotoSide = 2048;
inline constexpr int kPhotoJpegQuality = 80;
// The most memory one decoded picture may take, in megabytes: a small file
// that claims enormous dimensions is refused before it is decoded.
inline constexpr int kPhotoDecodeLimitMb = 256;

namespace message {
inline constexpr char kPhotoTooLarge[] = "Foto grande demais (máx. 8 MB).";
inline constexpr char kNotAnImage[] = "Arquivo não é uma imagem válida.";
inline constexpr char kTooManyPixels[] = "Dimensões da foto grandes demais.";
} // namespace message

// The JPEG to store for the bytes of a picked picture: decoded (any format
// the image plugins read), turned upright by its EXIF orientation, scaled
// down to at most kMaxPhotoSide pixels on the longer side and encoded at
// kPhotoJpegQuality. Throws PhotoCompressionException. Safe on any thread.
QByteArray compressCattlePhotoBytes(const QByteArray &bytes);

// A compressed photo that is ready to be written for an animal.
struct PreparedPhoto
{
    QString cattleId;
    QByteArray jpeg;
};

// The animal photo files in the current user's photo folder: one JPEG per
// animal, named by the animal's id. Holds no state.
class PhotoStore
{
public:
    // Reads and compresses the picked file for the animal; touches nothing on
    // disk. Throws ArgumentError for an id that is not a plain file name,
    // PhotoCompressionException, or StateError when the file cannot be read.
    // Safe on any thread.
    static PreparedPhoto prepareCattlePhoto(const QString &cattleId, const QString &pickedFile);

    // The file that holds the animal's photo: the id with ".jpg" in the photo
    // folder (created when missing). Throws ArgumentError for an id that is
    // not a plain file name.
    QString photoPathFor(const QString &cattleId) const;
    // Writes the photo to photoPathFor(its id), replacing any file there in
    // one step (never half written), flushed to disk; gives the path.
    QString writeCattlePhoto(const PreparedPhoto &photo) const;
    // Removes the animal's photo files of the other reserved extensions
    // (".webp", ".jpeg", ".png", ".heic", ".heif").
    void removeOtherPhotoFiles(const QString &cattleId) const;

    // The whole of it: prepares the picked file, removes the animal's other
    // photo files and writes the JPEG; gives its path. A failure before the
    // write leaves the disk unchanged.
    QString saveCattlePhoto(const QString &cattleId, const QString &pickedFile) const;

    // Deletes the file when the path is given, not empty, names an existing
    // file and lies in the photo folder; a path anywhere else is left alone.
    void deleteIfExists(const std::optional<QString> &path) const;

    // Throws ArgumentError unless the id can name a file in the photo folder:
    // not empty, not "." or "..", without a path or drive separator.
    static void requirePlainFileName(const QString &cattleId);
};

} // namespace bovira::media
