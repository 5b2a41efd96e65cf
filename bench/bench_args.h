#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The word after `name` on the command line ("--page herd" gives "herd"), or
// `fallback` when `name` is not there or ends the line. The first one counts.
inline const char *argValue(int argc, char **argv, const char *name, const char *fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}

// Whether the command line holds the switch `name` ("--gaps").
inline bool hasArg(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// How many times to do something: "--runs R" (or another `name`) on the
// command line, at least 1, else `fallback`.
inline int countArg(int argc, char **argv, const char *name, int fallback)
{
    const char *value = argValue(argc, argv, name, nullptr);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

// The herd size a benchmark runs with: "--animals N" on its command line
// (5000, 20000, 35000 and 50000 show how a figure grows), else `fallback`.
inline int herdSizeArg(int argc, char **argv, int fallback)
{
    const char *value = argValue(argc, argv, "--animals", nullptr);
    if (!value)
        return fallback;
    const int animals = std::atoi(value);
    if (animals > 0)
        return animals;
    std::fprintf(stderr, "--animals needs a whole number above 0\n");
    std::exit(2);
}

// One of a herd benchmark's headline figures, on a line of its own that
// bench_growth collects across herd sizes:
//   "figure: <name> = <value> <unit>"
// The name must not depend on the herd size.
inline void printFigure(const char *name, double value, const char *unit)
{
    std::printf("figure: %s = %.3f %s\n", name, value, unit);
}
