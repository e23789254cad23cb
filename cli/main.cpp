// varnelo-cli: the batch resize and conversion without a window, for many
// photos and scripts.
#include "cli/BatchRunner.h"
#include "cli/CliHelp.h"
#include "cli/CliOptions.h"
#include "cli/Interrupt.h"
#include "cli/JobRules.h"
#include "cli/OnceEach.h"
#include "cli/PathResolver.h"

#include "cli/PictureList.h"
#include "convert/PictureNeed.h"
#include "convert/uConvert.h"
#include "formats/png/pngimage.h"
#include "formats/webp/WebpImage.h"
#include "platform/Errors.h"
#include "platform/LongPaths.h"
#include "platform/Memory.h"
#include "platform/Streams.h"
#include "resize/uFunctions.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int TerminalColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// No progress, only the notes: for --quiet.
class SilentProgress : public cli::ProgressReporter {
public:
    void Picture(std::size_t, std::size_t, const std::string&) override {}
    // Notes still come, as the help says.
    void Notes(const std::string& lines) override { std::cerr << lines << std::flush; }
    void End() override {}
};

// The lowest and highest quality written, for the summary of --max-bytes.
class QualityRange {
public:
    void Add(int quality) {
        std::lock_guard guard(lock_);
        lowest_ = std::min(lowest_, quality);
        highest_ = std::max(highest_, quality);
    }
    // " (Qualität 70 bis 90)", " (Qualität 90)", or "" when none was written.
    std::string Detail() const {
        if (highest_ < 0) return "";
        return " (Qualität " + std::to_string(lowest_) +
               (lowest_ == highest_ ? "" : " bis " + std::to_string(highest_)) + ")";
    }

private:
    std::mutex lock_;
    int lowest_ = INT_MAX, highest_ = -1;
};

// Set when a picture was refused because its destination exists, for the
// summary's hint on --replace.
std::atomic<bool> refusedAnExistingFile{false};

// Under --suffix (or convert) a file already at the destination stays,
// unless --replace asks for it; the message names both files.
void RefuseAnExistingDestination(const std::string& source, const std::string& destination) {
    // Through the folder's descriptor: a destination below a path of any
    // length is looked at, not taken as present for want of a look.
    const platform::PathAt at(destination);
    struct stat st;
    if (at.Error() || ::fstatat(at.Folder(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    refusedAnExistingFile = true;
    throw platform::Exception("Die Datei " + cli::QuotedPath(destination) +
                              " ist schon vorhanden; das Bild aus " + cli::QuotedPath(source) +
                              " ersetzt sie nur mit --replace");
}

cli::PictureJob ResizeJob(const cli::Options& options, const resize::FixedQuality& quality,
                          QualityRange& written) {
    return [&options, &quality, &written](const std::string& source,
                                          const std::string& destination) {
        const bool keepExisting = !options.destination.suffix.empty() && !options.resize.replace;
        if (keepExisting) RefuseAnExistingDestination(source, resize::ResizedFileName(source, destination));
        resize::ResizeOutcome outcome;
        // By their full paths: the errors of a source that cannot be read or
        // a destination that cannot be created name them so.
        resize::ResizeJpegFile(
            cli::FullPath(source), cli::FullPath(destination), options.resize.width,
            options.resize.height, quality,
            options.resize.fit ? resize::Proportions::Keep : resize::Proportions::Stretch,
            options.resize.smooth ? resize::Resampling::Smooth : resize::Resampling::Nearest,
            {options.resize.shrinkOnly, options.resize.maxBytes, options.resize.keepDate,
             keepExisting},
            &outcome);
        written.Add(outcome.quality);
        return platform::NoteLines(cli::OneLine(source), outcome.notes);
    };
}

cli::PictureJob ConvertJob(const cli::Options& options) {
    return [&options](const std::string& source, const std::string& destination) {
        // A photo of the same name beside the converted pictures stays.
        if (!options.convert.replace) RefuseAnExistingDestination(source, destination);
        platform::ReadNotes notes;
        convert::ConvertPictureNoting(cli::FullPath(source), cli::FullPath(destination),
                                      options.convert.mode->kind, notes);
        return platform::NoteLines(cli::OneLine(source), notes);
    };
}

// Every picture the arguments name, with its destination: over the source,
// or in --out, below the sub-folder of its folder argument; with --suffix
// under the suffixed name, beside the source when there is no --out.
// Empty when no argument gave a picture.
std::vector<cli::BatchItem> BatchItems(const cli::Options& options) {
    const bool converting = options.command == cli::Command::Convert;
    const cli::Destination& destination = options.destination;
    const std::string out = destination.overwrite ? std::string() : destination.folder;
    cli::PictureList list = cli::ListPictures(
        options.files,
        [&](const std::string& name) {
            // A second run does not shrink the copies of the first again.
            return cli::IsSourcePicture(options, name) &&
                   !cli::EndsInSuffix(name, destination.suffix);
        },
        options.recursive, out);
    for (const auto& folder : list.emptyFolders)
        std::cerr << "varnelo-cli: Im Ordner \"" << cli::OneLine(folder)
                  << "\" ist kein passendes Bild.\n";

    // The file a path reaches, for comparing paths.
    cli::PathResolver files;
    auto FileOf = [&files](const std::string& path) { return files.FileOf(path); };
    std::set<std::string> sources;
    if (!destination.suffix.empty())
        for (const auto& picture : list.pictures)
            sources.insert(FileOf(picture.source));
    std::vector<cli::BatchItem> items;
    std::vector<std::string> namedAs; // for the note on a file named twice
    for (auto& picture : list.pictures) {
        namedAs.push_back("\"" + cli::OneLine(picture.source) + "\"" +
                          (picture.folderArgument.empty()
                               ? ""
                               : " (im Ordner \"" + cli::OneLine(picture.folderArgument) + "\")"));
        cli::BatchItem item{picture.source, "", "", picture.error};
        if (destination.overwrite) {
            item.destination = picture.source;
        } else {
            const std::string folder = picture.subfolder.empty() || out.empty()
                                           ? out
                                           : cli::JoinOnce(out, picture.subfolder);
            if (!picture.subfolder.empty() && !out.empty()) item.folderToMake = folder;
            item.destination =
                converting
                    ? cli::ConvertedName(folder, picture.source, *options.convert.mode)
                    : resize::ResizedFileName(
                          picture.source,
                          cli::DestinationFor({false, folder, destination.suffix}, picture.source));
        }
        // A copy beside the originals never takes the place of one of them.
        if (item.error.empty() && !sources.empty() && sources.contains(FileOf(item.destination)))
            item.error = "Die Zieldatei " + cli::QuotedPath(item.destination) +
                         " ist selbst ein Original dieses Laufs; sie wird nicht ersetzt";
        items.push_back(std::move(item));
    }
    for (const auto& repeat : cli::DropRepeatedSources(items, namedAs))
        std::cerr << "varnelo-cli: " << cli::NamedAgainNote(repeat) << "\n";
    cli::GiveEachDestinationOnce(items, [converting](const cli::BatchItem& item) {
        return converting ? item.destination
                          : resize::ResizedFileName(item.source, item.destination);
    });
    return items;
}

} // namespace

int main(int argc, char** argv) {
    // The picture formats are known before any command runs.
    pngimage::RegisterPngFormat();

    cli::Options options;
    try {
        options = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cin);
    } catch (const cli::UsageError& e) {
        std::cerr << "varnelo-cli: " << e.what() << "\n" << cli::UsageHint();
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
    if (options.quiet)
        progress = std::make_unique<SilentProgress>();
    else if (::isatty(STDERR_FILENO))
        progress = std::make_unique<cli::TerminalProgress>(std::cerr, TerminalColumns());
    else
        progress = std::make_unique<cli::PlainProgress>(std::cerr);

    const resize::FixedQuality quality(options.resize.qualityOption, options.resize.quality);
    const bool converting = options.command == cli::Command::Convert;
    cli::BatchSettings settings;
    settings.jobs = static_cast<unsigned>(options.jobs);
    settings.memory = &platform::SharedPictureMemory();
    settings.memoryNeed = [&](const cli::BatchItem& item) {
        return converting ? convert::ConvertMemoryNeed(item.source, options.convert.mode->kind)
                          : convert::ResizeMemoryNeed(item.source, options.resize.width,
                                                      options.resize.height);
    };
    // Each folder written into is synced once, after the run, instead of
    // after every picture; also when a signal stops the run (Interrupt.cpp).
    // Every written picture's name is durable before the summary says so, and
    // a picture whose folder cannot be synced is not reported as written.
    platform::DeferredFolderSync folderSync;
    settings.secureWrites = [] { return platform::SyncDeferredFolders(); };
    const std::vector<cli::BatchItem> items = BatchItems(options);
    if (items.empty()) {
        std::cerr << "varnelo-cli: Keines der Argumente nennt ein passendes Bild; es wurde nichts "
                     "geschrieben.\n";
        return 2;
    }
    QualityRange qualities;
    auto result = cli::RunBatch(
        items,
        cli::WithRunRules(converting ? ConvertJob(options) : ResizeJob(options, quality, qualities),
                          options.keepMtime),
        *progress, [&] { return interrupt.StopRequested(); }, settings);

    cli::PrintSummary(std::cerr, result, options.quiet,
                      options.resize.maxBytes ? qualities.Detail() : "");
    if (refusedAnExistingFile)
        std::cerr << "Vorhandene Dateien bleiben; um sie bewusst zu ersetzen, den Befehl mit "
                     "--replace wiederholen.\n";
    // Also after the last picture: a calling script must see the interruption.
    if (interrupt.StopRequested()) interrupt.EndBySignal();
    return cli::ExitStatus(result);
}
