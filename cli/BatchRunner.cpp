#include "cli/BatchRunner.h"

#include "cli/PathResolver.h"
#include "platform/Errors.h"
#include "platform/LongPaths.h"
#include "platform/Paths.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <thread>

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

// A message on one line: the PNG codec's texts break theirs with CR LF.
std::string Unbroken(const std::string& text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            line += text[i];
            continue;
        }
        while (i + 1 < text.size() &&
               (text[i + 1] == '\r' || text[i + 1] == '\n' || text[i + 1] == ' '))
            ++i;
        if (!line.empty() && line.back() != ' ') line += ' ';
    }
    return line;
}

// The German cause first, where there is one; the message after it in
// brackets, without its own full stop.
std::string Explained(const platform::Exception& e) {
    const std::string message = Unbroken(e.Message());
    if (e.Cause().empty()) return platform::WithFullStop(message);
    const std::string bracketed =
        message.ends_with('.') ? message.substr(0, message.size() - 1) : message;
    return e.Cause() + " (" + bracketed + ").";
}

std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::EFOpenError& e) {
        // The window's text names the file unquoted.
        return "Datei " + QuotedPath(e.Path()) + " kann nicht geöffnet werden. " +
               platform::WithFullStop(e.SystemText());
    } catch (const platform::Exception& e) {
        return Explained(e);
    } catch (const std::bad_alloc&) {
        return platform::EOutOfResources().Message();
    } catch (const std::exception& e) {
        return platform::WithFullStop(e.what());
    } catch (...) {
        return "Unbekannter Fehler.";
    }
}

} // namespace

// A name as one line shows it: control characters (a line break in a file
// name, say) written as escapes, so that every picture keeps one line.
std::string OneLine(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            shown += "\\n";
        } else if (b == '\t') {
            shown += "\\t";
        } else if (b == '\r') {
            shown += "\\r";
        } else if (b < 0x20 || b == 0x7f) {
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

void TerminalProgress::Picture(std::size_t number, std::size_t total, const std::string& source) {
    int filled = total ? static_cast<int>(number * kBarWidth / total) : kBarWidth;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                       std::to_string(number) + "/" + std::to_string(total) + " " +
                       OneLine(platform::ExtractFileName(source));
    // One column short of the width, so the terminal never wraps the line.
    out_ << '\r' << FitColumns(line, columns_ - 1) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void TerminalProgress::Notes(const std::string& lines) {
    // In the bar's place; the next picture draws the bar anew below them.
    out_ << "\r\x1b[K" << lines << std::flush;
    drawn_ = false;
}

void TerminalProgress::End() {
    if (drawn_) out_ << '\n' << std::flush;
    drawn_ = false;
}

void PlainProgress::Picture(std::size_t number, std::size_t total, const std::string& source) {
    out_ << "[" << number << "/" << total << "] " << OneLine(source) << '\n' << std::flush;
}

std::string DestinationFor(const Destination& destination, const std::string& source) {
    if (destination.overwrite) return source;
    const std::string name = platform::ExtractFileName(source);
    if (destination.suffix.empty()) return platform::JoinPath(destination.folder, name);
    const std::string suffixed = SuffixedName(name, destination.suffix);
    if (destination.folder.empty()) return platform::ExtractFilePath(source) + suffixed;
    return platform::JoinPath(destination.folder, suffixed);
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string QuotedPath(const std::string& path) {
    return "\"" + OneLine(FullPath(path)) + "\"";
}

namespace {

// For each item, the earlier items it must wait for: the last earlier one
// reading or writing its source or its destination. Paths are compared as
// the files they reach, so "out/a.jpg" and "./out/../out/a.jpg" are one.
std::vector<std::vector<std::size_t>> EarlierSharers(const std::vector<BatchItem>& items) {
    PathResolver files;
    auto fileOf = [&files](const std::string& path) { return files.FileOf(path); };
    std::map<std::string, std::size_t> lastUser;
    std::vector<std::vector<std::size_t>> waits(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const std::string& file :
             std::set<std::string>{fileOf(items[i].source), fileOf(items[i].destination)}) {
            auto [it, fresh] = lastUser.try_emplace(file, i);
            if (!fresh) {
                waits[i].push_back(it->second);
                it->second = i;
            }
        }
    }
    return waits;
}

enum class ItemState { Waiting, Begun, Done, NotBegun };

// What the workers share, under one lock.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ItemState> state;
    std::vector<std::string> failure; // the message of each failed item
    std::vector<bool> written;
    std::vector<std::string> notes; // of each done item
    std::size_t next = 0;           // the next item to take
    unsigned running = 0;           // workers not yet ended
};

class Workers {
public:
    Workers(const std::vector<BatchItem>& items, const PictureJob& job,
            const std::function<bool()>& stopRequested, const BatchSettings& settings,
            Shared& shared)
        : items_(items), job_(job), stopRequested_(stopRequested), settings_(settings),
          shared_(shared), waits_(EarlierSharers(items)) {}

    void Run() {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard guard(shared_.lock);
                if (shared_.next == items_.size()) return;
                i = shared_.next++;
            }
            platform::MemoryBudget::Reservation memory;
            if (!stopRequested_()) {
                WaitForEarlierSharers(i);
                if (settings_.memory)
                    memory = settings_.memory->Reserve(
                        settings_.memoryNeed ? settings_.memoryNeed(items_[i]) : 0);
            }
            // Asked again: the stop may have come while this one waited.
            if (stopRequested_()) {
                Mark(i, ItemState::NotBegun);
                continue; // the rest are marked unbegun in turn
            }
            Mark(i, ItemState::Begun);
            Work(i);
            memory.Release();
            Mark(i, ItemState::Done);
        }
    }

private:
    void WaitForEarlierSharers(std::size_t i) {
        std::unique_lock guard(shared_.lock);
        shared_.changed.wait(guard, [&] {
            for (std::size_t earlier : waits_[i])
                if (shared_.state[earlier] != ItemState::Done &&
                    shared_.state[earlier] != ItemState::NotBegun)
                    return false;
            return true;
        });
    }

    void Work(std::size_t i) {
        const BatchItem& item = items_[i];
        std::string message, notes;
        try {
            if (!item.error.empty()) throw platform::Exception(item.error);
            // A folder that cannot be made shows as the destination's
            // creation error.
            if (!item.folderToMake.empty()) platform::MakeFolders(item.folderToMake);
            notes = job_(item.source, item.destination);
        } catch (...) {
            message = MessageOf(std::current_exception());
        }
        std::lock_guard guard(shared_.lock);
        shared_.written[i] = message.empty();
        shared_.failure[i] = std::move(message);
        shared_.notes[i] = std::move(notes);
    }

    void Mark(std::size_t i, ItemState state) {
        {
            std::lock_guard guard(shared_.lock);
            shared_.state[i] = state;
        }
        shared_.changed.notify_all();
    }

    const std::vector<BatchItem>& items_;
    const PictureJob& job_;
    const std::function<bool()>& stopRequested_;
    const BatchSettings& settings_;
    Shared& shared_;
    const std::vector<std::vector<std::size_t>> waits_;
};

} // namespace

BatchResult RunBatch(const std::vector<BatchItem>& items, const PictureJob& job,
                     ProgressReporter& progress, const std::function<bool()>& stopRequested,
                     const BatchSettings& settings) {
    const std::size_t total = items.size();
    Shared shared;
    shared.state.assign(total, ItemState::Waiting);
    shared.failure.resize(total);
    shared.written.assign(total, false);
    shared.notes.resize(total);
    Workers workers(items, job, stopRequested, settings, shared);

    const auto count =
        static_cast<unsigned>(std::min<std::size_t>(std::max(settings.jobs, 1u), total));
    std::vector<std::thread> threads;
    shared.running = count;
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&] {
            workers.Run();
            {
                std::lock_guard guard(shared.lock);
                --shared.running;
            }
            shared.changed.notify_all();
        });

    // Progress is shown here, in the order of the items: a picture's line
    // once it has been begun (or left unbegun) and every earlier one is
    // done, its notes once it is done itself. So each note stays under its
    // own picture's line also when several pictures are worked at once.
    std::size_t shown = 0;
    bool notesDue = false; // of item shown - 1
    {
        std::unique_lock guard(shared.lock);
        auto canGoOn = [&] {
            if (notesDue) return shared.state[shown - 1] == ItemState::Done;
            return shown < total && shared.state[shown] != ItemState::Waiting;
        };
        for (;;) {
            shared.changed.wait(guard, [&] { return shared.running == 0 || canGoOn(); });
            while (canGoOn()) {
                // a slow reader of the progress holds up no worker: unlocked to show
                if (notesDue) {
                    notesDue = false;
                    const std::string notes = std::move(shared.notes[shown - 1]);
                    if (notes.empty()) continue;
                    guard.unlock();
                    progress.Notes(notes);
                    guard.lock();
                    continue;
                }
                const bool begun = shared.state[shown] != ItemState::NotBegun;
                const std::size_t number = ++shown;
                if (!begun) continue;
                notesDue = true;
                guard.unlock();
                progress.Picture(number, total, items[number - 1].source);
                guard.lock();
            }
            if (shared.running == 0) break;
        }
    }
    for (auto& thread : threads)
        thread.join();
    progress.End();

    // Keyed by full path: a job may hand its writer the destination as given
    // or made absolute.
    std::map<std::string, std::string> insecure;
    if (settings.secureWrites)
        for (auto& [destination, message] : settings.secureWrites())
            insecure.emplace(FullPath(destination), std::move(message));
    BatchResult result;
    result.total = total;
    for (std::size_t i = 0; i < total; ++i) {
        const auto notDurable = insecure.find(FullPath(items[i].destination));
        if (shared.state[i] != ItemState::Done) {
            ++result.notTried;
        } else if (shared.written[i] && notDurable != insecure.end()) {
            result.failures.push_back(
                {FullPath(items[i].source), platform::WithFullStop(notDurable->second)});
        } else if (shared.written[i]) {
            ++result.written;
        } else {
            result.failures.push_back({FullPath(items[i].source), shared.failure[i]});
        }
    }
    result.stopped = result.notTried > 0;
    return result;
}

void PrintSummary(std::ostream& out, const BatchResult& result, bool quiet,
                  const std::string& detail) {
    if (result.stopped)
        out << "Abgebrochen: " << result.written << " von " << OfPictures(result.total)
            << " geschrieben, " << result.notTried << " nicht bearbeitet" << detail << ".\n";
    else if (quiet)
        ;
    else if (result.AllWritten())
        out << "Fertig: " << Pictures(result.written) << " geschrieben" << detail << ".\n";
    else
        out << "Fertig: " << result.written << " von " << OfPictures(result.total) << " geschrieben"
            << detail << ".\n";
    if (!result.failures.empty()) {
        if (!quiet || result.stopped) out << '\n';
        out << "Fehlerhafte Bilder:\n";
        for (const auto& failure : result.failures)
            out << QuotedPath(failure.path) << ": " << failure.message << '\n';
    }
    out << std::flush;
}

int ExitStatus(const BatchResult& result) {
    return result.AllWritten() ? 0 : 1;
}

} // namespace cli
