/*
 * Reads the descriptor limits and lifts only a soft one that falls short.
 */
#include "DescriptorLimit.h"

#include <algorithm>

namespace DescriptorLimit {

rlim_t Raise(rlim_t needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return needed; // nothing to go by: let the program try
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        // Soft may not exceed hard: needed 24 with hard 16 asks for 16.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        // If refused, the old soft limit is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

} // namespace DescriptorLimit
