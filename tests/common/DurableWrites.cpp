/*
 * Checks a log of syncs, renames and output lines for durable writes. ReadSyncLog turns each log
 * line into an event, and ExpectDurableWrites compares those events against the first line that
 * contains the summary text. Each rename must move a dot-named temporary file that was synced
 * since it last got that name, and must come before the summary. Each target folder must be synced
 * exactly once before the summary, after its last rename. The renamed targets are returned so
 * callers can compare them.
 */
#include "DurableWrites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace testsupport {

namespace fs = std::filesystem;

std::vector<SyncEvent> ReadSyncLog(const fs::path& log) {
    // Paths pass through weakly_canonical so that two spellings of one file compare equal, even
    // when the file no longer exists.
    auto file = [](const std::string& path) { return fs::weakly_canonical(path); };
    std::vector<SyncEvent> events;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const std::size_t space = line.find(' ');
        const std::string what = line.substr(0, space), rest = line.substr(space + 1);
        if (what == "@fdatasync") {
            events.push_back({SyncEvent::DataSync, file(rest), {}, {}});
        } else if (what == "@fsync") {
            events.push_back({SyncEvent::Sync, file(rest), {}, {}});
        } else if (what == "@rename") {
            // A rename line holds its source and target separated by a tab.
            const std::size_t tab = rest.find('\t');
            events.push_back(
                {SyncEvent::Rename, file(rest.substr(0, tab)), file(rest.substr(tab + 1)), {}});
        } else {
            events.push_back({SyncEvent::Text, {}, {}, line});
        }
    }
    return events;
}

std::set<fs::path> ExpectDurableWrites(const std::vector<SyncEvent>& log,
                                       const std::string& summary) {
    std::size_t end = log.size();
    // The loop stops at the first match, so a later repeat of the summary does not move the bound.
    for (std::size_t i = 0; i < log.size() && end == log.size(); ++i)
        if (log[i].kind == SyncEvent::Text && log[i].text.find(summary) != std::string::npos)
            end = i;
    if (end == log.size()) {
        ADD_FAILURE() << "no line with \"" << summary << "\"";
        return {};
    }

    std::set<fs::path> renamed;
    std::map<fs::path, std::size_t> lastRename; // by folder
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != SyncEvent::Rename) continue;
        const fs::path& from = log[i].path;
        SCOPED_TRACE(from.string() + " -> " + log[i].to.string());
        EXPECT_TRUE(from.filename().string().starts_with(".")) << "renamed from a temporary file";
        EXPECT_LT(i, end) << "renamed before the summary";
        bool synced = false;
        // The search walks back from the rename and stops at an earlier rename into the same path,
        // so a sync of a file that held that name before does not count.
        for (std::size_t j = i; j-- > 0 && !synced;) {
            if (log[j].kind == SyncEvent::Rename && log[j].to == from) break;
            synced = (log[j].kind == SyncEvent::DataSync || log[j].kind == SyncEvent::Sync) &&
                     log[j].path == from;
        }
        EXPECT_TRUE(synced) << "the temporary file is synced before its rename";
        renamed.insert(log[i].to);
        lastRename[log[i].to.parent_path()] = i;
    }
    // For example, with renames at 3 and 7 into one folder, folder syncs at 5 and 9 give all = 2
    // and fail; a single sync at 9 passes.
    for (const auto& [folder, last] : lastRename) {
        int syncs = 0, all = 0;
        for (std::size_t j = 0; j < end; ++j) {
            const bool folderSync = log[j].kind == SyncEvent::Sync && log[j].path == folder;
            all += folderSync;
            syncs += folderSync && j > last;
        }
        EXPECT_EQ(syncs, 1) << folder << ": one sync after its last rename, before the summary";
        EXPECT_EQ(all, 1) << folder << ": synced once in all, not once a picture";
    }
    return renamed;
}

} // namespace testsupport
