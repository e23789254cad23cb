// The per-picture loop of varnelo-cli, shared by every picture command: each
// picture is tried once, begun in the order given, several at once when asked;
// a failure is recorded and the run goes on; a stop request begins no further
// picture.
#pragma once

#include "cli/CliOptions.h"
#include "platform/Memory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace cli {

// Shows how far a run has got.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // Picture `number` (1-based) of `total` begins.
    virtual void Picture(std::size_t number, std::size_t total, const std::string& source) = 0;
    // The notes of the picture shown last (lines, each ending in a line break).
    virtual void Notes(const std::string& lines) = 0;
    // The run is over (also when stopped early).
    virtual void End() = 0;
};

// One bar, redrawn in place, with the count and the file name: for a terminal.
class TerminalProgress : public ProgressReporter {
public:
    TerminalProgress(std::ostream& out, int columns) : out_(out), columns_(columns) {}
    void Picture(std::size_t number, std::size_t total, const std::string& source) override;
    void Notes(const std::string& lines) override;
    void End() override;

private:
    std::ostream& out_;
    int columns_;
    bool drawn_ = false;
};

// One line per picture: for logs and pipes.
class PlainProgress : public ProgressReporter {
public:
    explicit PlainProgress(std::ostream& out) : out_(out) {}
    void Picture(std::size_t number, std::size_t total, const std::string& source) override;
    void Notes(const std::string& lines) override { out_ << lines << std::flush; }
    void End() override {}

private:
    std::ostream& out_;
};

struct PictureFailure {
    std::string path;    // the source's full path
    std::string message; // German, as the error gives it
};

struct BatchResult {
    std::size_t total = 0;
    std::size_t written = 0;
    std::size_t notTried = 0; // left out because the run was stopped
    std::vector<PictureFailure> failures;
    bool stopped = false;

    bool AllWritten() const { return written == total; }
};

// Works on one picture; raises on failure. The destination must then be
// untouched or complete. Returns the picture's notes for the user (lines,
// each ending in a line break; empty for none). Called from several threads
// at once when the run has more than one job.
using PictureJob =
    std::function<std::string(const std::string& source, const std::string& destination)>;

// The source itself, or the folder joined with the source's file name; with
// a suffix the suffixed name, in the folder or (without one) beside the source.
std::string DestinationFor(const Destination& destination, const std::string& source);

// The path as absolute, for the failure list (paths are used as given).
std::string FullPath(const std::string& path);

// A name as one line shows it: control characters (a line break in a file
// name, say) written as escapes, so that every picture keeps one line.
std::string OneLine(const std::string& name);

// A path as every message of a picture names it: absolute, in double quotes,
// control characters escaped.
std::string QuotedPath(const std::string& path);

struct BatchItem {
    std::string source;
    std::string destination;
    std::string folderToMake; // created before the picture is begun, when not empty
    std::string error;        // when set, the item fails with this message unbegun
};

struct BatchSettings {
    unsigned jobs = 1; // pictures at once
    // What a picture holds in memory at its peak; it waits until that much of
    // `memory` is free. Without a budget pictures do not wait.
    std::function<std::uint64_t(const BatchItem&)> memoryNeed;
    platform::MemoryBudget* memory = nullptr;
    // Called once every picture is done, before the result is made: makes
    // what they wrote durable and gives the destinations that are not, each
    // with its message; those pictures count as failed.
    std::function<std::map<std::string, std::string>()> secureWrites;
};

// Runs `job` over `items` with up to settings.jobs pictures at once. Pictures
// are begun in order; one that shares its source or destination with an
// earlier one waits until that one is done, so the result is that of working
// them one after the other. `stopRequested` is asked before each picture is
// begun; after a stop the pictures in hand are finished. Progress, the counts
// and the failures follow the order of `items`; a picture's notes follow its
// progress line, before the next picture's.
BatchResult RunBatch(const std::vector<BatchItem>& items, const PictureJob& job,
                     ProgressReporter& progress, const std::function<bool()>& stopRequested,
                     const BatchSettings& settings);

// The closing report: the counts (with `detail` before the closing full
// stop, e.g. " (Qualität 70 bis 90)") and, under "Fehlerhafte Bilder:", every
// failed picture with its full path and message. `quiet` leaves out the
// counts of a run that was not stopped.
void PrintSummary(std::ostream& out, const BatchResult& result, bool quiet = false,
                  const std::string& detail = "");

// Exit status of a finished run: 0 every picture written, 1 otherwise.
int ExitStatus(const BatchResult& result);

} // namespace cli
