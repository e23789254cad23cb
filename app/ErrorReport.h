// The standard error report. An exception must never unwind through Qt's
// event loop, so every handler of every window runs through RunHandler (or is
// connected through Guarded): what escapes the handler ends it and is shown
// in a box titled with the application title, with the error icon and the
// full-stop rule; then the program goes on with the next event.
#pragma once

#include <exception>
#include <utility>

namespace app {

// Shows the exception in flight (call only inside a catch block).
void ShowCurrentException() noexcept;

template <class Handler> void RunHandler(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowCurrentException();
    }
}

// A slot that runs `handler` through the report.
template <class Handler> auto Guarded(Handler handler) {
    return [handler = std::move(handler)]() mutable { RunHandler(handler); };
}

} // namespace app
