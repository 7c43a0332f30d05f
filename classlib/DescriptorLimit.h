#pragma once

#include <sys/resource.h>

// How many file descriptors the process may open. The window needs a few
// for itself (the display connection, its shared-memory segments, the event
// loop's wake-ups), one for the spill file, one for the connection, and
// some for saving and the file dialog. Below that, the display library
// fails deep inside a paint and the window hangs; so the program raises its
// own limit toward the hard one at start, and when even that is too low it
// says so before it opens a window.
namespace DescriptorLimit {

constexpr rlim_t Needed = 24;

// Raises the soft limit to at least `needed` where the hard limit allows.
// Returns the soft limit in force afterwards.
rlim_t Raise(rlim_t needed = Needed);

} // namespace DescriptorLimit
