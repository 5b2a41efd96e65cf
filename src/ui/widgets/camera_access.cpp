#include "ui/widgets/camera_access.h"

#include "util/code_folder.h"

#include <QDebug>
#include <QLibrary>

namespace bovira {

namespace {

QCoro::Task<QImage> noPicture()
{
    co_return QImage();
}

class DeferredCameraAccess final : public CameraAccess
{
public:
    bool hasCamera() override
    {
        CameraAccess *cameras = loaded();
        return cameras && cameras->hasCamera();
    }

    QCoro::Task<QImage> capture(QWidget *parent, const AppLocalizations &texts) override
    {
        if (CameraAccess *cameras = loaded())
            return cameras->capture(parent, texts);
        return noPicture();
    }

private:
    CameraAccess *loaded()
    {
        if (m_tried)
            return m_cameras;
        m_tried = true;
        // Kept loaded for the rest of the run: its dialog and camera objects
        // may outlive any one call.
        // It sits beside the interface's library or the program, whichever
        // holds this code.
        QLibrary library(folderOfCodeAt(reinterpret_cast<const void *>(&systemCameraAccess))
                         + QStringLiteral("/bovira_camera"));
        using Entry = CameraAccess *(*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve("bovira_system_camera_access"));
        if (!entry) {
            qWarning().noquote() << QStringLiteral("Câmera indisponível:") << library.errorString();
            return nullptr;
        }
        m_cameras = entry();
        return m_cameras;
    }

    bool m_tried = false;
    CameraAccess *m_cameras = nullptr;
};

} // namespace

std::shared_ptr<CameraAccess> systemCameraAccess()
{
    static const std::shared_ptr<CameraAccess> access = std::make_shared<DeferredCameraAccess>();
    return access;
}

} // namespace bovira
