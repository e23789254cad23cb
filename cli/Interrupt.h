// Ctrl-C, kill and a closed terminal during a run. The first SIGINT, SIGTERM
// or SIGHUP asks the run to stop: the picture in hand is still written
// completely, no further picture is begun, and the program then ends by that
// signal. A second one abandons the picture in hand: its temporary file is
// removed and the program ends at once. Either way every destination is
// untouched or complete.
//
// The signals are taken by a thread of their own (sigwait), so nothing runs
// inside a signal handler and threads started later inherit the blocking.
// A signal that was ignored when the program started (nohup, a background
// job) stays ignored.
#pragma once

#include <atomic>
#include <csignal>
#include <thread>

namespace cli {

class InterruptWatch {
public:
    // `several`: more than one picture may be in hand, for the messages.
    explicit InterruptWatch(bool several);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool StopRequested() const { return signal_.load() != 0; }

    // Ends the process by the signal that stopped the run, so that a calling
    // shell or script sees the interruption (status 128 + signal).
    [[noreturn]] void EndBySignal();

private:
    void Watch();

    bool several_;
    sigset_t watched_;
    std::atomic<int> signal_{0};
    std::atomic<bool> closing_{false};
    std::thread watcher_;
};

} // namespace cli
