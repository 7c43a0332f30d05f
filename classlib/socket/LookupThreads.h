#pragma once

#include <memory>

// Accounting of the lookup threads, process-wide. A thread blocked in the
// resolver cannot be stopped safely (glibc offers no cancellable lookup), so
// instead of joining, each lookup holds a token while it runs:
//  * nothing a token's holder touches is ever freed under it: the counter is
//    never destroyed, and a lookup co-owns everything else it uses;
//  * at process exit the count is waited for, for a bounded time
//    (kExitWait): lookups of names in /etc/hosts or of numbers end at once,
//    so normally no lookup thread is left when the process ends, and one
//    stuck in a slow resolver only delays the exit by that bound before the
//    process ends it.
namespace LookupThreads {

// Counts one lookup as running until the last copy of the token is gone.
std::shared_ptr<void> Enter();

} // namespace LookupThreads
