// varnelo-cli: the batch resize and conversion without a window, for many
// photos and scripts.
#include "cli/BatchRunner.h"
#include "cli/CliOptions.h"
#include "cli/Interrupt.h"

#include "cli/PictureList.h"
#include "convert/PictureNeed.h"
#include "convert/uConvert.h"
#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Streams.h"
#include "png/pngimage.h"
#include "resize/uFunctions.h"

#include <csignal>
#include <filesystem>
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

// One line per picture read as sRGB for want of a usable profile; on a
// terminal it takes the progress bar's place, which the next picture redraws.
void PrintNotes(const std::string& source, const platform::ReadNotes& notes) {
    if (!notes.unusableProfile) return;
    const char* clearBar = ::isatty(STDERR_FILENO) ? "\r\x1b[K" : "";
    std::cerr << (clearBar + platform::UnusableProfileNote(source) + "\n") << std::flush;
}

cli::PictureJob ResizeJob(const cli::Options& options, const resize::FixedQuality& quality) {
    return [&options, &quality](const std::string& source, const std::string& destination) {
        platform::ReadNotes notes;
        resize::ResizeJpegFile(
            source, destination, options.resize.width, options.resize.height, quality,
            options.resize.fit ? resize::Proportions::Keep : resize::Proportions::Stretch,
            options.resize.smooth ? resize::Resampling::Smooth : resize::Resampling::Nearest,
            &notes);
        PrintNotes(source, notes);
    };
}

cli::PictureJob ConvertJob(const cli::Options& options) {
    return [&options](const std::string& source, const std::string& destination) {
        std::error_code ec;
        // A photo of the same name beside the converted pictures stays.
        if (!options.convert.replace && std::filesystem::symlink_status(destination, ec).type() !=
                                            std::filesystem::file_type::not_found)
            throw platform::Exception("Die Zieldatei " + destination +
                                      " ist schon vorhanden; sie wird nur mit --replace ersetzt");
        platform::ReadNotes notes;
        convert::ConvertPictureNoting(source, destination, options.convert.mode->kind, notes);
        PrintNotes(source, notes);
    };
}

// Every picture the arguments name, with its destination: over the source,
// or in --out, below the sub-folder of its folder argument.
std::vector<cli::BatchItem> BatchItems(const cli::Options& options) {
    const bool converting = options.command == cli::Command::Convert;
    const std::string out =
        options.destination.overwrite ? std::string() : options.destination.folder;
    cli::PictureList list = cli::ListPictures(
        options.files, [&](const std::string& name) { return cli::IsSourcePicture(options, name); },
        options.recursive, out);
    for (const auto& folder : list.emptyFolders)
        std::cerr << "varnelo-cli: Im Ordner \"" << folder << "\" ist kein passendes Bild.\n";

    std::vector<cli::BatchItem> items;
    for (auto& picture : list.pictures) {
        cli::BatchItem item{picture.source, "", "", picture.error};
        if (options.destination.overwrite) {
            item.destination = picture.source;
        } else {
            const std::string folder =
                picture.subfolder.empty() ? out : cli::JoinOnce(out, picture.subfolder);
            if (!picture.subfolder.empty()) item.folderToMake = folder;
            item.destination =
                converting
                    ? cli::ConvertedName(folder, picture.source, *options.convert.mode)
                    : resize::ResizedFileName(picture.source,
                                              cli::DestinationFor({false, folder}, picture.source));
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

int main(int argc, char** argv) {
    // The picture formats are known before any command runs.
    pngimage::RegisterPngFormat();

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
    case cli::Command::Convert:
        break;
    }

    // A reader of the progress that goes away (`| head`) must not end the run
    // in the middle of a write; the messages are then simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    cli::InterruptWatch interrupt(options.jobs > 1);
    std::unique_ptr<cli::ProgressReporter> progress;
    if (::isatty(STDERR_FILENO))
        progress = std::make_unique<cli::TerminalProgress>(std::cerr, TerminalColumns());
    else
        progress = std::make_unique<cli::PlainProgress>(std::cerr);

    const resize::FixedQuality quality(options.resize.qualityOption, options.resize.quality);
    const bool converting = options.command == cli::Command::Convert;
    cli::BatchSettings settings;
    settings.jobs = static_cast<unsigned>(options.jobs);
    settings.memory = &platform::SharedPictureMemory();
    settings.memoryNeed = [&](const cli::BatchItem& item) {
        return converting ? convert::ConvertMemoryNeed(item.source)
                          : convert::ResizeMemoryNeed(item.source, options.resize.width,
                                                      options.resize.height);
    };
    // Each folder written into is synced once, after the run, instead of
    // after every picture; also when a signal stops the run (Interrupt.cpp).
    platform::DeferredFolderSync folderSync;
    auto result = cli::RunBatch(
        BatchItems(options), converting ? ConvertJob(options) : ResizeJob(options, quality),
        *progress, [&] { return interrupt.StopRequested(); }, settings);

    // Every written picture's name is durable before the summary says so.
    platform::SyncDeferredFolders();
    cli::PrintSummary(std::cerr, result);
    // Also after the last picture: a calling script must see the interruption.
    if (interrupt.StopRequested()) interrupt.EndBySignal();
    return cli::ExitStatus(result);
}
