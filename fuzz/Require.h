#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz target: a violation aborts, which libFuzzer reports
// as a crash with the input that caused it. The line is printed first, since
// the optimiser merges every abort into one.
inline void Require(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "requirement failed at %s:%d\n", file, line);
        std::abort();
    }
}
