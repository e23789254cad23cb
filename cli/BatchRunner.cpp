#include "cli/BatchRunner.h"

#include "platform/Errors.h"
#include "platform/Paths.h"

#include <filesystem>
#include <new>
#include <ostream>

namespace cli {

namespace {

constexpr int kBarWidth = 20;

// Cuts UTF-8 text to at most `columns` characters, counting code points.
std::string FitColumns(const std::string& text, int columns) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return text.substr(0, i);
    }
    return text;
}

std::string Pictures(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " Bild" : " Bilder");
}
// After "von": the dative plural.
std::string OfPictures(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " Bild" : " Bildern");
}

std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
        return platform::WithFullStop(e.Message());
    } catch (const std::bad_alloc&) {
        return platform::EOutOfResources().Message();
    } catch (const std::exception& e) {
        return platform::WithFullStop(e.what());
    } catch (...) {
        return "Unbekannter Fehler.";
    }
}

} // namespace

void TerminalProgress::Picture(std::size_t number, std::size_t total, const std::string& source) {
    int filled = total ? static_cast<int>(number * kBarWidth / total) : kBarWidth;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                       std::to_string(number) + "/" + std::to_string(total) + " " +
                       platform::ExtractFileName(source);
    // One column short of the width, so the terminal never wraps the line.
    out_ << '\r' << FitColumns(line, columns_ - 1) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void TerminalProgress::End() {
    if (drawn_) out_ << '\n' << std::flush;
    drawn_ = false;
}

void PlainProgress::Picture(std::size_t number, std::size_t total, const std::string& source) {
    out_ << "[" << number << "/" << total << "] " << source << '\n' << std::flush;
}

std::string DestinationFor(const Destination& destination, const std::string& source) {
    if (destination.overwrite) return source;
    return platform::JoinPath(destination.folder, platform::ExtractFileName(source));
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

BatchResult RunBatch(const std::vector<std::string>& files, const DestinationNamer& destinationFor,
                     const PictureJob& job, ProgressReporter& progress,
                     const std::function<bool()>& stopRequested) {
    BatchResult result;
    result.total = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stopRequested()) {
            result.stopped = true;
            result.notTried = files.size() - i;
            break;
        }
        const std::string& source = files[i];
        progress.Picture(i + 1, files.size(), source);
        try {
            job(source, destinationFor(source));
            ++result.written;
        } catch (...) {
            result.failures.push_back({FullPath(source), MessageOf(std::current_exception())});
        }
    }
    progress.End();
    return result;
}

void PrintSummary(std::ostream& out, const BatchResult& result) {
    if (result.stopped)
        out << "Abgebrochen: " << result.written << " von " << OfPictures(result.total)
            << " geschrieben, " << result.notTried << " nicht bearbeitet.\n";
    else if (result.AllWritten())
        out << "Fertig: " << Pictures(result.written) << " geschrieben.\n";
    else
        out << "Fertig: " << result.written << " von " << OfPictures(result.total)
            << " geschrieben.\n";
    if (!result.failures.empty()) {
        out << "\nFehlerhafte Bilder:\n";
        for (const auto& failure : result.failures)
            out << failure.path << ": " << failure.message << '\n';
    }
    out << std::flush;
}

int ExitStatus(const BatchResult& result) {
    return result.AllWritten() ? 0 : 1;
}

} // namespace cli
