// Reads the log of tests/common/SyncLog.c and checks from it that a run's
// writes were made durable in the right order.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct SyncEvent {
    enum Kind { DataSync, Sync, Rename, Text } kind;
    std::filesystem::path path; // the file or folder synced, a rename's source; Text: empty
    std::filesystem::path to;   // a rename's destination
    std::string text;           // a line the program (or the test) wrote
};

// The log's events in order, paths as the files they reach.
std::vector<SyncEvent> ReadSyncLog(const std::filesystem::path& log);

// Expects that every rename of the run came from a temporary file synced
// (fdatasync or fsync) before it, and that every folder renamed into got
// exactly one fsync before the first line containing `summary` (which must
// come), after its last rename. Gives the destinations renamed to.
std::set<std::filesystem::path> ExpectDurableWrites(const std::vector<SyncEvent>& log,
                                                    const std::string& summary);

} // namespace testsupport
