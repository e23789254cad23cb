// varnelo-cli: the batch resize without a window, for many photos and scripts.
#include "cli/BatchRunner.h"
#include "cli/CliOptions.h"
#include "cli/Interrupt.h"

#include "resize/uFunctions.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int TerminalColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

} // namespace

int main(int argc, char** argv) {
    cli::Options options;
    try {
        options = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::cerr << "varnelo-cli: " << e.what() << "\n\n" << cli::UsageText();
        return 2;
    }
    switch (options.command) {
    case cli::Command::Help:
        std::cout << cli::HelpText(options.helpTopic);
        return 0;
    case cli::Command::Version:
        std::cout << cli::VersionText();
        return 0;
    case cli::Command::Resize:
        break;
    }

    // A reader of the progress that goes away (`| head`) must not end the run
    // in the middle of a write; the messages are then simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    cli::InterruptWatch interrupt;
    std::unique_ptr<cli::ProgressReporter> progress;
    if (::isatty(STDERR_FILENO))
        progress = std::make_unique<cli::TerminalProgress>(std::cerr, TerminalColumns());
    else
        progress = std::make_unique<cli::PlainProgress>(std::cerr);

    const cli::ResizeSettings& size = options.resize;
    const resize::FixedQuality quality(size.qualityOption, size.quality);
    auto result = cli::RunBatch(
        options.files, options.destination,
        [&](const std::string& source, const std::string& destination) {
            resize::ResizeJpegFile(source, destination, size.width, size.height, quality);
        },
        *progress, [&] { return interrupt.StopRequested(); });

    cli::PrintSummary(std::cerr, result);
    // Also after the last picture: a calling script must see the interruption.
    if (interrupt.StopRequested()) interrupt.EndBySignal();
    return cli::ExitStatus(result);
}
