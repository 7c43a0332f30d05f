#pragma once

#include <QByteArray>

// The heap settings for a program whose log takes in tens of MiB at a time.
//
// Every page a process touches for the first time costs a fault; on some
// virtual machines a fault is dear enough that a flood spends most of its
// time there instead of in reading (4 KiB pages: 16384 faults per 64 MiB).
// glibc gives the heap large pages when asked through GLIBC_TUNABLES, and
// serving the log's chunks (up to 1 MiB) from the heap instead of one mmap
// each lets them share those pages. The tunables are read only when a
// program starts, so the program starts itself again with them set.
namespace LargePageHeap {

// GLIBC_TUNABLES with these settings put before `current` (null when
// unset), so what is already set there still wins; empty when `current`
// already makes a choice about large pages, which is kept as it is.
QByteArray TunablesWith(const char* current);

// Starts the program again with the settings unless it already runs with
// them (or has chosen otherwise). Returns only when it goes on as it is.
void Ensure(char* argv[]);

} // namespace LargePageHeap
