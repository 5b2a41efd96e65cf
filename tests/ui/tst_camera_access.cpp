#include "ui/widgets/camera_access.h"

#include "support/loaded_libraries.h"

#include <QTest>

using namespace bovira;
using test::libraryLoaded;

class TestCameraAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Multimedia stays out of the process until the cameras are asked
    // for; then the camera library beside the interface's is loaded and
    // answers, the same object every time.
    void camerasLoadWhenFirstAskedFor()
    {
        QVERIFY(!libraryLoaded("libQt6Multimedia"));
        QVERIFY(!libraryLoaded("bovira_camera"));
        const std::shared_ptr<CameraAccess> cameras = systemCameraAccess();
        QVERIFY(cameras);
        QVERIFY(!libraryLoaded("bovira_camera"));

        const bool first = cameras->hasCamera();
        QVERIFY(libraryLoaded("bovira_camera"));
        QVERIFY(libraryLoaded("libQt6Multimedia"));
        QCOMPARE(systemCameraAccess(), cameras);
        QCOMPARE(cameras->hasCamera(), first);
    }
};

QTEST_MAIN(TestCameraAccess)
#include "tst_camera_access.moc"
