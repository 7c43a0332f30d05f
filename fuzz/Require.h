#pragma once

#include <cstdlib>

// An invariant of a fuzz target: a violation aborts, which libFuzzer reports
// as a crash with the input that caused it.
inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}
