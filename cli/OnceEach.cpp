#include "cli/OnceEach.h"

#include "platform/LongPaths.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace cli {

namespace {

namespace fs = std::filesystem;

// stat() for a path of any length, through its folder's descriptor.
int StatAnyLength(const std::string& path, struct stat* st) {
    const platform::PathAt at(path);
    return at.Error() ? -1 : ::fstatat(at.Folder(), at.Name(), st, 0);
}

std::string Identity(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The file a source reaches, through links and "..": nullopt when it cannot
// be reached (it then fails on its own).
std::optional<std::string> SourceFile(const std::string& path) {
    struct stat st {};
    if (StatAnyLength(path, &st) != 0) return std::nullopt;
    return Identity(st);
}

// The file a destination reaches: the existing file, or the nearest existing
// folder above it with the rest of the way, so that two spellings of one
// folder give one key.
std::string DestinationFile(const std::string& path) {
    struct stat st {};
    if (StatAnyLength(path, &st) == 0) return "file " + Identity(st);
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec).lexically_normal();
    fs::path rest = full.filename();
    for (fs::path folder = full.parent_path();; folder = folder.parent_path()) {
        if (StatAnyLength(folder.string(), &st) == 0) return "in " + Identity(st) + "/" + rest.string();
        if (folder == folder.parent_path()) break;
        rest = folder.filename() / rest;
    }
    return "path " + full.string();
}

} // namespace

std::vector<NamedAgain> DropRepeatedSources(std::vector<BatchItem>& items,
                                            const std::vector<std::string>& namedAs) {
    std::vector<NamedAgain> repeats;
    std::map<std::string, std::size_t> firstOf; // file: index into repeats
    std::vector<BatchItem> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto file = items[i].error.empty() ? SourceFile(items[i].source) : std::nullopt;
        if (!file) {
            kept.push_back(std::move(items[i]));
            continue;
        }
        auto [it, fresh] = firstOf.try_emplace(*file, repeats.size());
        if (fresh) {
            repeats.push_back({namedAs[i], {}});
            kept.push_back(std::move(items[i]));
        } else {
            repeats[it->second].again.push_back(namedAs[i]);
        }
    }
    items = std::move(kept);
    std::erase_if(repeats, [](const NamedAgain& r) { return r.again.empty(); });
    return repeats;
}

std::string NamedAgainNote(const NamedAgain& repeat) {
    std::string others;
    for (const std::string& again : repeat.again)
        others += (others.empty() ? "" : ", ") + again;
    return "Hinweis: " + repeat.first + " ist mehrfach genannt, auch als " + others +
           "; die Datei wird einmal bearbeitet.";
}

void GiveEachDestinationOnce(std::vector<BatchItem>& items,
                             const std::function<std::string(const BatchItem&)>& written) {
    std::vector<std::string> keys(items.size());
    std::set<std::string> originals; // written over themselves
    for (std::size_t i = 0; i < items.size(); ++i) {
        // One that cannot be read fails on its own and takes no name.
        const auto source = items[i].error.empty() ? SourceFile(items[i].source) : std::nullopt;
        if (!source) continue;
        keys[i] = DestinationFile(written(items[i]));
        if (keys[i] == "file " + *source) originals.insert(keys[i]);
    }
    std::map<std::string, std::size_t> taker;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An original keeps its own name; a picture written beside it keeps
        // off it by itself (it never replaces a file that is there).
        if (keys[i].empty() || originals.contains(keys[i])) continue;
        auto [it, fresh] = taker.try_emplace(keys[i], i);
        if (fresh) continue;
        items[i].error = "Die Zieldatei " + QuotedPath(written(items[i])) +
                         " bekommt schon das früher genannte Bild " +
                         QuotedPath(items[it->second].source) + "; dieses wurde nicht geschrieben";
    }
}

} // namespace cli
