/*
 * Runs a watcher thread that takes the blocked termination signals through sigwait and keeps the
 * first one in signal_, which StopRequested reads for the run. The constructor blocks the set
 * before it starts the thread; the destructor sets closing_ and sends the wake signal so the
 * thread returns. A second signal clears pending temporary files, syncs deferred folders and ends
 * the process, as EndBySignal does after a stop.
 */
#include "cli/Interrupt.h"

#include "platform/Streams.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace cli {

namespace {

// Wakes the watcher when the program ends normally.
constexpr int kWakeSignal = SIGUSR2;

// Writes straight to descriptor 2; a failed or short write is dropped, as there is nowhere else to
// report it.
void WriteError(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Without the unblock the raised signal would stay pending, because the constructor blocked it;
// the default action then ends the process with that signal.
[[noreturn]] void DieBy(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig); // not reached
}

} // namespace

InterruptWatch::InterruptWatch(bool several) : several_(several) {
    sigemptyset(&watched_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // An ignored signal is left out of the set, so it stays unblocked with SIG_IGN and is
        // still discarded.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&watched_, sig);
    }
    sigaddset(&watched_, kWakeSignal);
    // Blocked before the thread starts, so the watcher and every thread started afterwards inherit
    // the mask.
    pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
    watcher_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
    closing_ = true;
    // closing_ is set before the wake, so Watch returns rather than waiting again.
    pthread_kill(watcher_.native_handle(), kWakeSignal);
    watcher_.join();
}

void InterruptWatch::Watch() {
    for (;;) {
        int sig = 0;
        if (sigwait(&watched_, &sig) != 0) continue;
        if (sig == kWakeSignal) {
            if (closing_) return;
            continue;
        }
        int expected = 0;
        // Only the first signal is stored; any later one fails the exchange and takes the
        // immediate path below.
        if (signal_.compare_exchange_strong(expected, sig)) {
            WriteError(several_ ? "\nAbbruch: die Bilder in Arbeit werden noch fertig geschrieben, "
                                  "weitere werden nicht begonnen. Nochmals Strg+C bricht sofort "
                                  "ab.\n"
                                : "\nAbbruch: das Bild in Arbeit wird noch fertig geschrieben, "
                                  "weitere werden nicht begonnen. Nochmals Strg+C bricht sofort "
                                  "ab.\n");
            continue;
        }
        // Second signal: drop the pictures in hand. Their destinations stay as
        // they were; only their temporary files have to go.
        platform::RemovePendingTemporaryFiles();
        WriteError(several_ ? "\nSofort abgebrochen: die Bilder in Arbeit wurden verworfen.\n"
                            : "\nSofort abgebrochen: das Bild in Arbeit wurde verworfen.\n");
        // The pictures finished before still get their folder's sync.
        platform::SyncDeferredFolders();
        DieBy(sig);
    }
}

void InterruptWatch::EndBySignal() {
    int sig = signal_.load();
    // With no signal recorded, SIGTERM is used.
    DieBy(sig ? sig : SIGTERM);
}

} // namespace cli
