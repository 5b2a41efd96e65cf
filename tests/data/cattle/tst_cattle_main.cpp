#include <QCoreApplication>

// The herd area's data: the animal repository, and the herd list's filter.
int runCattleTests(int argc, char **argv);
int runCattleListFilterTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = runCattleTests(argc, argv);
    failures += runCattleListFilterTests(argc, argv);
    return failures;
}
