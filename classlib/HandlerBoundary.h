#pragma once

#include <exception>
#include <utility>

// Every call from Qt into application code (control events, menu commands,
// socket events) passes through here. An exception never unwinds into a Qt
// frame: it is handed to the application's error display and the event loop
// goes on, keeping whatever the handler did before the throw.
namespace HandlerBoundary {

// Where a caught exception is shown. The application object sets its error
// display; until it does (and in code without one, such as a test of the
// socket alone) the exception becomes a warning on stderr.
using Display = void (*)(const std::exception& e);
void SetDisplay(Display display) noexcept;

void report(const std::exception& e) noexcept;
void reportUnknown() noexcept;

template <class F> void run(F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        report(e);
    } catch (...) {
        reportUnknown();
    }
}

} // namespace HandlerBoundary
