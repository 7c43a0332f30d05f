#pragma once

#include <new>

// Runs `work` and gives its result, or `fallback` should memory run out on
// the way. For code that Qt calls directly (painting, events, a screen
// reader's questions), where an exception must not pass through Qt's
// frames; what was not done is done again on the next call.
template <class T, class Work> T Contained(T fallback, Work work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}

// The same for work without a result: whether it was done.
template <class Work> bool ContainedRun(Work work) noexcept
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
