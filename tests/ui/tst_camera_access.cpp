#include "ui/widgets/camera_access.h"

#include <QFile>
#include <QTest>

using namespace bovira;

namespace {

// Whether a library whose file name contains `name` is mapped into this
// process now.
bool loaded(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

class TestCameraAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Multimedia stays out of the process until the cameras are asked
    // for; then the camera library beside the interface's is loaded and
    // answers, the same object every time.
    void camerasLoadWhenFirstAskedFor()
    {
        QVERIFY(!loaded("libQt6Multimedia"));
        QVERIFY(!loaded("bovira_camera"));
        const std::shared_ptr<CameraAccess> cameras = systemCameraAccess();
        QVERIFY(cameras);
        QVERIFY(!loaded("bovira_camera"));

        const bool first = cameras->hasCamera();
        QVERIFY(loaded("bovira_camera"));
        QVERIFY(loaded("libQt6Multimedia"));
        QCOMPARE(systemCameraAccess(), cameras);
        QCOMPARE(cameras->hasCamera(), first);
    }
};

QTEST_MAIN(TestCameraAccess)
#include "tst_camera_access.moc"
