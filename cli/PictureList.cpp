#include "cli/PictureList.h"

#include "cli/BatchRunner.h"

#include "platform/Errors.h"
#include "platform/Paths.h"

#include "platform/LongPaths.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The folder's own name, also for "fotos/", "." or "../fotos".
std::string FolderName(const std::string& folder) {
    std::error_code ec;
    fs::path full = fs::absolute(folder, ec).lexically_normal();
    if (!full.has_filename()) full = full.parent_path();
    return full.filename().string();
}

// Folders held open at once on the way down; deeper ones are opened again by
// their path (at any length) when their next sub-folder is due.
constexpr int kHeldFolders = 64;

class FolderWalk {
public:
    FolderWalk(const NameFilter& wanted, bool recursive, const std::string& outFolder)
        : wanted_(wanted), recursive_(recursive) {
        struct stat st;
        if (!outFolder.empty() && ::stat(outFolder.c_str(), &st) == 0)
            out_ = std::make_pair(st.st_dev, st.st_ino);
    }

    // Adds the pictures of `folder` (as the user's path spells it), their
    // results going to `subfolder`. Read through the folder's descriptor,
    // opened relative to its parent's: any depth works, and no path is
    // walked again from the top for each entry.
    // `openError` is the errno of a folder that could not be opened.
    void Walk(platform::FileHandle opened, int openError, const std::string& folder,
              const std::string& subfolder, std::vector<ListedPicture>& into, int held = 0) {
        std::vector<std::string> files, folders;
        const int error =
            opened ? ReadEntries(opened.Get(), files, folders, into, folder, subfolder) : openError;
        if (error) {
            into.push_back({folder, subfolder,
                            "Der Ordner " + QuotedPath(folder) + " kann nicht gelesen werden. " +
                                platform::SystemErrorText(error),
                            ""});
            return;
        }
        // std::string compares as unsigned bytes: the byte order of the names.
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const auto& name : files)
            into.push_back({JoinOnce(folder, name), subfolder, "", ""});
        if (held >= kHeldFolders) opened.Reset();
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const std::string path = JoinOnce(folder, folders[i]);
            platform::FileHandle child =
                opened ? platform::FileHandle(::openat(opened.Get(), folders[i].c_str(),
                                                       kFolderFlags | O_NOFOLLOW))
                       : platform::OpenFolder(path, kFolderFlags);
            const int openError = child ? 0 : errno;
            // The last sub-folder needs this folder no more: a deep chain
            // holds a single folder open.
            if (i + 1 == folders.size()) opened.Reset();
            Walk(std::move(child), openError, path, JoinOnce(subfolder, folders[i]), into,
                 opened ? held + 1 : held);
        }
    }

    bool IsOut(const struct stat& st) const {
        return out_ && *out_ == std::make_pair(st.st_dev, st.st_ino);
    }

private:
    static constexpr int kFolderFlags = O_RDONLY;

    // Sorts the entries of the open folder `dir` into pictures and
    // sub-folders to visit; 0, or the errno of a failed reading. An entry
    // that looks like a picture but cannot be looked at is listed with its
    // error, never left out unsaid.
    int ReadEntries(int dir, std::vector<std::string>& files, std::vector<std::string>& folders,
                    std::vector<ListedPicture>& into, const std::string& folder,
                    const std::string& subfolder) {
        platform::FileHandle listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* entries = listing ? ::fdopendir(listing.Get()) : nullptr;
        if (!entries) return errno;
        listing.Release(); // closedir closes it
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(entries);
            if (!entry) {
                error = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;
            // The entry's own type, when the file system tells it.
            bool isFolder = entry->d_type == DT_DIR, isFile = entry->d_type == DT_REG;
            bool isLink = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN || isLink || (isFolder && out_)) {
                struct stat own, seen;
                if (::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) ListUnseen(into, folder, subfolder, name, errno);
                    continue; // gone since the listing
                }
                isLink = S_ISLNK(own.st_mode);
                // A dangling link counts as itself: neither picture nor folder.
                if (!isLink || ::fstatat(dir, name.c_str(), &seen, 0) != 0) seen = own;
                isFolder = S_ISDIR(seen.st_mode);
                isFile = S_ISREG(seen.st_mode);
                if (isFolder && IsOut(seen)) continue;
            }
            if (isFolder) {
                if (recursive_ && !isLink) folders.push_back(name);
            } else if (isFile && wanted_(name)) {
                files.push_back(name);
            }
        }
        ::closedir(entries);
        return error;
    }

    // A picture-like entry that could not be looked at, with its error.
    void ListUnseen(std::vector<ListedPicture>& into, const std::string& folder,
                    const std::string& subfolder, const std::string& name, int error) {
        if (!wanted_(name)) return;
        const std::string path = JoinOnce(folder, name);
        into.push_back({path, subfolder,
                        "Die Datei " + QuotedPath(path) + " kann nicht gelesen werden. " +
                            platform::SystemErrorText(error),
                        ""});
    }

    const NameFilter& wanted_;
    bool recursive_;
    std::optional<std::pair<dev_t, ino_t>> out_; // the --out folder, passed over
};

} // namespace

bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions) {
    const std::string ext = LowerAscii(platform::ExtractFileExt(name));
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* e) { return ext == e; });
}

std::string JoinOnce(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == platform::kPathDelimiter) return folder + name;
    return folder + platform::kPathDelimiter + name;
}

PictureList ListPictures(const std::vector<std::string>& arguments, const NameFilter& wanted,
                         bool recursive, const std::string& outFolder) {
    PictureList list;
    FolderWalk walk(wanted, recursive, outFolder);
    for (const auto& argument : arguments) {
        std::error_code ec;
        if (!fs::is_directory(argument, ec)) {
            list.pictures.push_back({argument, "", "", ""});
            continue;
        }
        const std::size_t before = list.pictures.size();
        platform::FileHandle folder = platform::OpenFolder(argument, O_RDONLY);
        const int openError = folder ? 0 : errno;
        struct stat st;
        if (!folder || ::fstat(folder.Get(), &st) != 0 || !walk.IsOut(st))
            walk.Walk(std::move(folder), openError, argument, FolderName(argument), list.pictures);
        for (std::size_t i = before; i < list.pictures.size(); ++i)
            list.pictures[i].folderArgument = argument;
        if (list.pictures.size() == before) list.emptyFolders.push_back(argument);
    }
    return list;
}

} // namespace cli
