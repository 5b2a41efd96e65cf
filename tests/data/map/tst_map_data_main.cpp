#include <QCoreApplication>

// The map's data: tile sources and the tile cache, the map repository with
// its module and paddock writes, the shapes' helpers and snapping.
int runTileSourcesTests(int argc, char **argv);
int runTileCacheTests(int argc, char **argv);
int runMapRepositoryTests(int argc, char **argv);
int runMapShapesTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = runTileSourcesTests(argc, argv);
    failures += runTileCacheTests(argc, argv);
    failures += runMapRepositoryTests(argc, argv);
    failures += runMapShapesTests(argc, argv);
    return failures;
}
