#include <QGuiApplication>

// The self-update: versions and the manifest, the updater against a fake
// download site, and the update controller.
int runUpdateManifestTests(int argc, char **argv);
int runWindowsUpdaterTests(int argc, char **argv);
int runUpdateControllerTests(int argc, char **argv);

int main(int argc, char **argv)
{
    // A GUI application: the browser is reached through QDesktopServices.
    QGuiApplication app(argc, argv);
    int failures = runUpdateManifestTests(argc, argv);
    failures += runWindowsUpdaterTests(argc, argv);
    failures += runUpdateControllerTests(argc, argv);
    return failures;
}
