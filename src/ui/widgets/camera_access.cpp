#include "ui/widgets/camera_access.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <link.h>
#endif

namespace bovira {

namespace {

// The folder of the file holding this code, the interface's library or the
// program; the camera library sits beside it.
QString cameraLibraryFolder()
{
#ifdef Q_OS_LINUX
    // The program's own entry has no name; its folder is the application's.
    Dl_info info{};
    link_map *module = nullptr;
    if (dladdr1(reinterpret_cast<const void *>(&systemCameraAccess), &info, reinterpret_cast<void **>(&module),
                RTLD_DL_LINKMAP)
        && module && module->l_name && module->l_name[0] != '\0')
        return QFileInfo(QString::fromLocal8Bit(module->l_name)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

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
        QLibrary library(cameraLibraryFolder() + QStringLiteral("/bovira_camera"));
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
