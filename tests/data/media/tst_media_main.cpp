#include <QCoreApplication>

// The animal photos: the stored files, and the fetch of server photos.
int runPhotoTests(int argc, char **argv);
int runPhotoFetchTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = runPhotoTests(argc, argv);
    failures += runPhotoFetchTests(argc, argv);
    return failures;
}
