#include "LargePageHeap.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace LargePageHeap {

namespace {

// Large pages for the heap and for mmap'd chunks; chunks up to 4 MiB from
// the heap (a fixed threshold, so freeing a big chunk does not move it).
constexpr char Settings[] = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=4194304";

} // namespace

QByteArray TunablesWith(const char* current)
{
    if (current && std::strstr(current, "glibc.malloc.hugetlb"))
        return {};
    QByteArray tunables(Settings);
    if (current && *current)
        tunables += ':' + QByteArray(current);
    return tunables;
}

void Ensure(char* argv[])
{
#if defined(__linux__) && defined(__GLIBC__)
    const QByteArray tunables = TunablesWith(std::getenv("GLIBC_TUNABLES"));
    if (tunables.isEmpty() || !argv || !argv[0])
        return;
    // Set first, so a second start never tries again.
    if (::setenv("GLIBC_TUNABLES", tunables.constData(), 1) != 0)
        return;
    // By its own path, not /proc/self/exe, so the process keeps its name.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    ::execv(path, argv);
    // Not started again: this one goes on with the heap it has.
#else
    (void)argv;
#endif
}

} // namespace LargePageHeap
