/*
 * Shrinks and encodes a camera picture on a pool thread, then writes the JPEG into a temporary
 * folder whose life is tied to the returned shared object.
 */
#include "data/media/captured_photo.h"

#include "data/media/photo_store.h"
#include "util/checked_file.h"
#include "util/errors.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

namespace bovira::media {

QByteArray encodeCapturedPicture(const QImage &picture)
{
    if (picture.isNull())
        return {};
    QImage scaled = picture;
    // 4000x3000 becomes 2048x1536; a smaller picture is never enlarged.
    if (std::max(picture.width(), picture.height()) > kMaxPhotoSide)
        scaled = picture.scaled(kMaxPhotoSide, kMaxPhotoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kCapturedJpegQuality);
    if (!writer.write(scaled))
        return {};
    return bytes;
}

QCoro::Task<std::shared_ptr<CapturedPhotoFile>> CapturedPhotoFile::write(QImage picture)
{
    // Checked before encoding, which gives empty bytes for a null picture and for a failed encode
    // alike.
    if (picture.isNull())
        throw StateError(QStringLiteral("A câmera não entregou imagem."));
    const QByteArray jpeg = co_await QtConcurrent::run(encodeCapturedPicture, picture);
    if (jpeg.isEmpty())
        throw StateError(QStringLiteral("Não foi possível gravar a imagem da câmera."));

    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<CapturedPhotoFile> captured(new CapturedPhotoFile);
    if (!captured->m_folder.isValid())
        throw StateError(QStringLiteral("Não foi possível gravar a imagem da câmera: ")
                         + captured->m_folder.errorString());
    const QString path = captured->m_folder.filePath(QStringLiteral("camera.jpg"));
    CheckedFile file(path);
    // A throw here releases the only owner, so the temporary folder goes too.
    if (!file.open() || !file.write(jpeg) || !file.commit())
        throw StateError(QStringLiteral("Não foi possível gravar a imagem da câmera: ") + file.errorString());
    captured->m_path = path;
    co_return captured;
}

// Destroying m_folder deletes the folder, so keep the shared pointer for as long as path() is
// being read.
CapturedPhotoFile::~CapturedPhotoFile() = default;

} // namespace bovira::media
