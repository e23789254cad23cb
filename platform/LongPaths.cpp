/*
 * Opens folders whose paths the kernel refuses in one call by splitting them at delimiters into
 * pieces shorter than kPiece. Each piece is opened with openat relative to the descriptor of the
 * piece before it. PathAt turns a long path into such a folder descriptor plus the last name.
 * MakeFolders calls mkdirat through PathAt and makes missing parents first by recursion.
 */
#include "LongPaths.h"

#include "Paths.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The longest piece handed to the kernel at once, well below PATH_MAX.
constexpr std::size_t kPiece = PATH_MAX - 256;

} // namespace

void FileHandle::Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

FileHandle OpenFolder(const std::string& path, int flags) {
    const std::string whole = path.empty() ? "." : path;
    flags |= O_DIRECTORY | O_CLOEXEC;
    // A short path goes to the kernel whole, in one open call.
    if (whole.size() < kPiece) return FileHandle(::open(whole.c_str(), flags));
    FileHandle at;
    std::size_t start = 0;
    while (start < whole.size()) {
        std::size_t end = whole.size();
        if (end - start > kPiece) {
            // The last delimiter at or before start + kPiece ends the piece, so no piece exceeds
            // kPiece bytes; a delimiter found before start means one name fills the whole window.
            end = whole.rfind(kPathDelimiter, start + kPiece);
            if (end == std::string::npos || end < start) {
                errno = ENAMETOOLONG; // one name longer than any file system allows
                return {};
            }
        }
        // The root's "/" opens as the first piece; doubled separators make
        // empty pieces, which are passed over.
        const std::size_t length = std::max<std::size_t>(end - start, start == 0 && end == 0);
        const std::string piece = whole.substr(start, length);
        start = end + 1;
        if (piece.empty()) continue;
        // Only the final piece gets the caller's flags; folders on the way are opened O_PATH, just
        // enough to serve as the base of the next openat.
        const bool last = start >= whole.size();
        FileHandle next(::openat(at ? at.Get() : AT_FDCWD, piece.c_str(),
                                 last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return {};
        // The move closes the previous folder, so at most two descriptors are open at a time.
        at = std::move(next);
    }
    return at;
}

PathAt::PathAt(const std::string& path) {
    if (path.size() < kPiece) {
        name_ = path;
        return;
    }
    // With no delimiter, npos + 1 wraps to 0 and the folder part is empty, which OpenFolder takes
    // as the current folder; a trailing delimiter leaves the name ".".
    const std::size_t start = path.rfind(kPathDelimiter) + 1;
    name_ = start < path.size() ? path.substr(start) : std::string(".");
    folder_ = OpenFolder(path.substr(0, start), O_PATH);
    if (!folder_) error_ = errno;
}

int MakeFolders(const std::string& path) {
    {
        PathAt at(path);
        if (at.Error()) {
            if (at.Error() != ENOENT) return at.Error();
        } else if (::mkdirat(at.Folder(), at.Name(), 0777) == 0) {
            return 0;
        } else if (errno == EEXIST) {
            struct stat st;
            // EEXIST counts as success only when the existing entry, followed through links, is a
            // folder.
            if (::fstatat(at.Folder(), at.Name(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return 0;
            return EEXIST;
        } else if (errno != ENOENT) {
            return errno;
        }
    }
    // A folder above is missing: made first, then this one again.
    std::string parent = path;
    while (!parent.empty() && parent.back() == kPathDelimiter)
        parent.pop_back();
    parent = ExtractFilePath(parent);
    while (parent.size() > 1 && parent.back() == kPathDelimiter)
        parent.pop_back();
    // The walk stops when no shorter parent remains, so the recursion never repeats on the same
    // path.
    if (parent.empty() || parent == path) return ENOENT;
    if (const int error = MakeFolders(parent)) return error;
    PathAt at(path);
    if (at.Error()) return at.Error();
    if (::mkdirat(at.Folder(), at.Name(), 0777) == 0 || errno == EEXIST) return 0;
    return errno;
}

} // namespace platform
