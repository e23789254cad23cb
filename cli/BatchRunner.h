// The per-picture loop of varnelo-cli, shared by every picture command: each
// picture is tried once, in the order given; a failure is recorded and the
// loop goes on; a stop request ends it between pictures.
#pragma once

#include "cli/CliOptions.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// Shows how far a run has got.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // Picture `number` (1-based) of `total` begins.
    virtual void Picture(std::size_t number, std::size_t total, const std::string& source) = 0;
    // The run is over (also when stopped early).
    virtual void End() = 0;
};

// One bar, redrawn in place, with the count and the file name: for a terminal.
class TerminalProgress : public ProgressReporter {
public:
    TerminalProgress(std::ostream& out, int columns) : out_(out), columns_(columns) {}
    void Picture(std::size_t number, std::size_t total, const std::string& source) override;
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
// untouched or complete.
using PictureJob = std::function<void(const std::string& source, const std::string& destination)>;

// The source itself, or the folder joined with the source's file name.
std::string DestinationFor(const Destination& destination, const std::string& source);

// The path as absolute, for the failure list (paths are used as given).
std::string FullPath(const std::string& path);

// The destination of a source.
using DestinationNamer = std::function<std::string(const std::string& source)>;

// Runs `job` over `files`, each to the destination `destinationFor` names.
// `stopRequested` is asked before each picture.
BatchResult RunBatch(const std::vector<std::string>& files, const DestinationNamer& destinationFor,
                     const PictureJob& job, ProgressReporter& progress,
                     const std::function<bool()>& stopRequested);

// The closing report: the counts and, under "Fehlerhafte Bilder:", every
// failed picture with its full path and message.
void PrintSummary(std::ostream& out, const BatchResult& result);

// Exit status of a finished run: 0 every picture written, 1 otherwise.
int ExitStatus(const BatchResult& result);

} // namespace cli
