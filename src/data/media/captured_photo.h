#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bovira::media {

// The JPEG quality of a picture taken with the camera while it waits to be
// stored; the stored photo is encoded again at kPhotoJpegQuality.
inline constexpr int kCapturedJpegQuality = 92;

// The bytes of a picture taken with the camera, as a picked file would hold
// them: scaled down to at most kMaxPhotoSide pixels on the longer side (the
// stored photo is no larger, and the file stays well under the size a picked
// file may have) and encoded as JPEG. Empty for an empty picture. Safe on
// any thread.
QByteArray encodeCapturedPicture(const QImage &picture);

// A picture taken with the camera, held as a JPEG file in a temporary folder
// of its own so that the animal's photo is stored from it exactly as from a
// picked file. The folder and the file go with the object.
class CapturedPhotoFile
{
public:
    // Encodes the picture off the interface thread and writes it. StateError
    // when the picture is empty or the file cannot be written.
    static QCoro::Task<std::shared_ptr<CapturedPhotoFile>> write(QImage picture);

    ~CapturedPhotoFile();
    CapturedPhotoFile(const CapturedPhotoFile &) = delete;
    CapturedPhotoFile &operator=(const CapturedPhotoFile &) = delete;

    const QString &path() const { return m_path; }

private:
    CapturedPhotoFile() = default;

    QTemporaryDir m_folder;
    QString m_path;
};

} // namespace bovira::media
