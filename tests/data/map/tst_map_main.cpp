#include <QCoreApplication>

// The map area's pure functions: geometry, and lots and stocking.
int runMapGeometryTests(int argc, char **argv);
int runStockingTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = runMapGeometryTests(argc, argv);
    failures += runStockingTests(argc, argv);
    return failures;
}
