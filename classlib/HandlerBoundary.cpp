#include "HandlerBoundary.h"

#include "Exceptions.h"

#include <QtGlobal>

#include <atomic>

namespace HandlerBoundary {

namespace {

std::atomic<Display> shown{nullptr};

} // namespace

void SetDisplay(Display display) noexcept
{
    shown.store(display);
}

void report(const std::exception& e) noexcept
{
    try {
        if (const Display display = shown.load())
            display(e);
        else
            qWarning("Unhandled exception: %s", e.what());
    } catch (...) {
        // The display itself failed; there is nowhere left to report it.
    }
}

void reportUnknown() noexcept
{
    report(Exception(QByteArray("Unknown exception")));
}

} // namespace HandlerBoundary
