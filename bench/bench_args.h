#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The herd size a benchmark runs with: "--animals N" on its command line
// (5000, 20000, 35000 and 50000 show how a figure grows), else `fallback`.
inline int herdSizeArg(int argc, char **argv, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--animals") != 0)
            continue;
        const int animals = std::atoi(argv[i + 1]);
        if (animals > 0)
            return animals;
        std::fprintf(stderr, "--animals needs a whole number above 0\n");
        std::exit(2);
    }
    return fallback;
}

// One of a herd benchmark's headline figures, on a line of its own that
// bench_growth collects across herd sizes:
//   "figure: <name> = <value> <unit>"
// The name must not depend on the herd size.
inline void printFigure(const char *name, double value, const char *unit)
{
    std::printf("figure: %s = %.3f %s\n", name, value, unit);
}
