#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QImage>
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

// A picture read from bytes, or why it cannot be used.
struct PictureReading
{
    QImage image;
    const char *refusal = nullptr; // one of the message texts when refused
};

// Decodes picture bytes the one way every photo is read, stored or shown:
// turned upright by its EXIF orientation, refused when its header claims more
// than kPhotoDecodeLimitMb decoded, and only when it is whole (a JPEG that
// does not run to its end marker, or a picture the decoder could read only
// in part, is refused: the decoder would fill what is missing with grey).
// Safe on any thread.
PictureReading readWholePicture(const QByteArray &bytes);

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
// animal, named by the animal's id. A new photo never overwrites the one it
// replaces: it is written under a name of its own ("<id>.jpg" when that is
// free, else "<id>.<8 hex digits>.jpg"), so that the database can point to
// it in one commit and the old file goes only after that. Nothing is ever
// written through a symbolic link or outside the folder. Holds no state.
class PhotoStore
{
public:
    // Reads and compresses the picked file for the animal; touches nothing on
    // disk. Throws ArgumentError for an id that is not a plain file name,
    // PhotoCompressionException, or StateError when the file cannot be read.
    // Safe on any thread.
    static PreparedPhoto prepareCattlePhoto(const QString &cattleId, const QString &pickedFile);

    // Writes the photo to a new file of the animal in the photo folder (no
    // file, link or folder stood at its name), flushed to disk, checked to
    // be a regular file directly in the folder; gives its path. Every other
    // file stays as it was. StateError when it cannot be written.
    QString writeCattlePhoto(const PreparedPhoto &photo) const;
    // Removes the animal's photo files but `keep`: the names with the
    // reserved extensions (".webp", ".jpg", ".jpeg", ".png", ".heic",
    // ".heif") and those a new photo is written under. A link is removed
    // itself, never what it points to. Gives the paths that could not be
    // removed.
    QStringList removeReplacedPhotoFiles(const QString &cattleId, const QString &keep) const;

    // The whole of it: prepares the picked file, writes the JPEG under a new
    // name and then removes the animal's other photo files; gives its path.
    // A failure before the write leaves the disk unchanged.
    QString saveCattlePhoto(const QString &cattleId, const QString &pickedFile) const;

    // Deletes the file when the path is given, not empty, and names an
    // existing file (or a link) directly in the photo folder; a path
    // anywhere else is left alone, and a link is removed itself, never what
    // it points to. StateError when it cannot be removed.
    void deleteIfExists(const std::optional<QString> &path) const;

    // Throws ArgumentError unless the id can name a file in the photo folder:
    // not empty, not "." or "..", without a path or drive separator.
    static void requirePlainFileName(const QString &cattleId);
};

} // namespace bovira::media
