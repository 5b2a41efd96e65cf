#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with a finding when a property of a result does not hold.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}
