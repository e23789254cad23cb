#include "Streams.h"

#include "Errors.h"
#include "LongPaths.h"
#include "Memory.h"
#include "Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    std::size_t n = std::min(count, data_.size() - std::min(pos_, data_.size()));
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return;
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
}

void TMemoryStream::Seek(std::uint64_t position) {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, data_.size()));
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() {
    pos_ = 0;
    return std::move(data_);
}

std::size_t TBytesStream::Read(void* buffer, std::size_t count) {
    std::size_t n = std::min(count, bytes_.size() - std::min(pos_, bytes_.size()));
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TBytesStream::Write(const void*, std::size_t) {
    throw EWriteError();
}

void TBytesStream::Seek(std::uint64_t position) {
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, bytes_.size()));
}

namespace {

// The file a write to `path` must replace: a symbolic link's final target.
std::string ResolveWriteTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        PathAt at(current);
        struct stat st;
        if (at.Error() || ::fstatat(at.Folder(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlinkat(at.Folder(), at.Name(), buf.data(), PATH_MAX);
        if (n < 0) return current;
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link[0] == '/')
            current = link;
        else
            current = ExtractFilePath(current) + link;
    }
    return current;
}

// Renames `from` to `to`, both in `folder`; with ExistingFile::Keep only
// while `to` does not exist, checked by the system in the same step. Sets
// errno on failure.
bool MoveIntoPlace(int folder, const std::string& from, const std::string& to,
                   ExistingFile existing) {
    if (existing == ExistingFile::Replace)
        return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a second name fails as well when
    // the destination exists.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

// Makes the names in the folder `dir` durable; the errno of a failed sync,
// else 0. A folder that cannot be opened for reading (permission bits
// without "r") or whose file system cannot sync folders (EINVAL, EROFS) is
// not a failure: there is nothing this program could do better.
int SyncFolderAt(int dir) {
    FileHandle readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable || ::fsync(readable.Get()) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

int SyncFolder(const std::string& folder) {
    FileHandle dir = OpenFolder(folder, O_PATH);
    return dir ? SyncFolderAt(dir.Get()) : 0;
}

// The folders whose renames wait for their sync while deferring is on, each
// with the destinations renamed into it (as their writers named them).
struct FolderSyncs {
    std::mutex lock;
    int deferring = 0; // DeferredFolderSync objects alive
    std::map<std::string, std::vector<std::string>> awaiting;
};

FolderSyncs& Syncs() {
    static FolderSyncs syncs;
    return syncs;
}

// Notes `folder` for the deferred sync; false when deferring is off and the
// caller must sync it itself after the rename. Noted before the rename, so a
// program ended right after any rename still finds its folder to sync.
bool DeferFolderSync(const std::string& folder, const std::string& destination) {
    auto& syncs = Syncs();
    std::lock_guard guard(syncs.lock);
    if (syncs.deferring == 0) return false;
    syncs.awaiting[folder].push_back(destination);
    return true;
}

// The temporary files being written, so that a program ended by a signal can
// remove them. A file is created under the lock, so none can appear unseen
// while RemovePendingTemporaryFiles runs.
struct PendingTemporaryFiles {
    std::mutex lock;
    std::set<std::string> paths;
};

PendingTemporaryFiles& Pending() {
    static PendingTemporaryFiles pending;
    return pending;
}

void ForgetTemporaryFile(const std::string& path) {
    std::lock_guard guard(Pending().lock);
    Pending().paths.erase(path);
}

constexpr const char* kTemporaryMark = ".varnelo-";
constexpr std::size_t kSuffixDigits = 8;

// Exactly the names TFileCreateStream gives its temporary files:
// "." + a name + ".varnelo-" + eight lower-case hexadecimal digits.
bool IsTemporaryName(const std::string& name) {
    const std::size_t mark = std::strlen(kTemporaryMark);
    if (name.size() < 1 + 1 + mark + kSuffixDigits || name[0] != '.') return false;
    const std::size_t suffix = name.size() - kSuffixDigits;
    if (name.compare(suffix - mark, mark, kTemporaryMark) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(suffix), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary file `name` in `folder` when its writer is
// certainly gone: no process holds its lock, and it has not changed for ten
// minutes (a writer that has just created it may not have taken the lock yet).
void RemoveIfAbandoned(int folder, const char* name, std::time_t now) {
    struct stat named;
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return;
    if (now - named.st_mtime < kAbandonedTemporaryAge) return;
    FileHandle f(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f || ::flock(f.Get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat opened, again;
    // Still the file inspected above, under that name, while the lock is held.
    if (::fstat(f.Get(), &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev ||
        ::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_ino != named.st_ino || again.st_dev != named.st_dev)
        return;
    ::unlinkat(folder, name, 0);
}

void RemoveAbandonedIn(int folder) {
    FileHandle listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.Get()) : nullptr;
    if (!dir) return;
    listing.Release(); // closedir closes it
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : names)
        RemoveIfAbandoned(folder, name.c_str(), now);
}

// Once per folder and process: the first write into a folder clears what
// killed runs left there.
void SweepFolderOnce(const std::string& folder, int opened) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(folder).second) return;
    }
    RemoveAbandonedIn(opened);
}

} // namespace

void RemoveAbandonedTemporaryFiles(const std::string& folder) {
    FileHandle dir = OpenFolder(folder, O_PATH);
    if (dir) RemoveAbandonedIn(dir.Get());
}

DeferredFolderSync::DeferredFolderSync() {
    std::lock_guard guard(Syncs().lock);
    ++Syncs().deferring;
}

DeferredFolderSync::~DeferredFolderSync() {
    SyncDeferredFolders();
    std::lock_guard guard(Syncs().lock);
    --Syncs().deferring;
}

std::map<std::string, std::string> SyncDeferredFolders() noexcept {
    // Held through the syncs: a caller returns only once every folder noted
    // before its call is synced, also when another thread took them over.
    static std::mutex syncing;
    std::lock_guard whole(syncing);
    auto& syncs = Syncs();
    std::map<std::string, std::vector<std::string>> folders;
    {
        std::lock_guard guard(syncs.lock);
        folders.swap(syncs.awaiting);
    }
    // Outside the lock: committing threads must not wait for the disk.
    std::map<std::string, std::string> failed;
    for (const auto& [folder, destinations] : folders)
        if (const int error = SyncFolder(folder))
            for (const std::string& destination : destinations)
                failed.emplace(destination,
                               EFolderSyncError(destination, SystemErrorText(error)).Message());
    return failed;
}

std::vector<std::string> FoldersAwaitingSync() {
    std::lock_guard guard(Syncs().lock);
    std::vector<std::string> folders;
    for (const auto& entry : Syncs().awaiting)
        folders.push_back(entry.first);
    return folders;
}

void RemovePendingTemporaryFiles() noexcept {
    auto& pending = Pending();
    pending.lock.lock(); // kept, so no new one appears before the process ends
    for (const auto& path : pending.paths) {
        try {
            PathAt at(path);
            if (!at.Error()) ::unlinkat(at.Folder(), at.Name(), 0);
        } catch (...) {
            // Out of memory at the very end: the next run's sweep finds it.
        }
    }
    pending.paths.clear();
}

namespace {

// One read of at most `count` bytes, retried when a signal interrupts it;
// 0 at the end of the file.
std::size_t ReadUpTo(int fd, std::uint8_t* data, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, data, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw EReadError();
    }
}

} // namespace

namespace {

// Opens the file `path` for reading, at any length.
FileHandle OpenToRead(const std::string& path) {
    PathAt at(path);
    if (at.Error()) throw EFOpenError(path, SystemErrorText(at.Error()));
    FileHandle f(::openat(at.Folder(), at.Name(), O_RDONLY | O_CLOEXEC));
    if (!f) throw EFOpenError(path, SystemErrorText(errno));
    return f;
}

} // namespace

namespace {

// The rest of the opened file `f` (`st` its status).
std::vector<std::uint8_t> ReadAllOf(const FileHandle& f, const struct stat& st) {
    std::uint64_t expected = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    RequireBuffersFit({expected});

    std::vector<std::uint8_t> bytes;
    ReservePictureStorage(bytes, static_cast<std::size_t>(expected));
    bytes.resize(static_cast<std::size_t>(expected));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // Usually the end of the file: make sure before growing, since a
            // grown buffer costs half the file again.
            std::uint8_t probe;
            if (ReadUpTo(f.Get(), &probe, 1) == 0) break;
            // The file has grown, or is not a regular file: read on in steps.
            std::size_t grown = bytes.size() + std::max<std::size_t>(bytes.size() / 2, 65536);
            RequireBuffersFit({grown});
            bytes.resize(grown);
            bytes[have++] = probe;
            continue;
        }
        const std::size_t n = ReadUpTo(f.Get(), bytes.data() + have, bytes.size() - have);
        if (n == 0) break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

// The status of the opened file `path`; a folder is refused.
struct stat StatusToRead(const FileHandle& f, const std::string& path) {
    struct stat st;
    if (::fstat(f.Get(), &st) != 0) throw EFOpenError(path, SystemErrorText(errno));
    if (S_ISDIR(st.st_mode)) throw EFOpenError(path, SystemErrorText(EISDIR));
    return st;
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    FileHandle f = OpenToRead(path);
    return ReadAllOf(f, StatusToRead(f, path));
}

std::size_t TFileReadStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t have = 0;
    while (have < count) {
        const ssize_t n = ::pread(file_.Get(), p + have, count - have, static_cast<off_t>(pos_));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError();
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        pos_ += static_cast<std::uint64_t>(n);
    }
    return have;
}

void TFileReadStream::Write(const void*, std::size_t) {
    throw EWriteError();
}

void TFileReadStream::Seek(std::uint64_t position) {
    pos_ = std::min(position, size_);
}

std::unique_ptr<TStream> OpenFileToRead(const std::string& path) {
    FileHandle f = OpenToRead(path);
    const struct stat st = StatusToRead(f, path);
    if (!S_ISREG(st.st_mode)) return std::make_unique<TMemoryStream>(ReadAllOf(f, st));
    return std::make_unique<TFileReadStream>(std::move(f), static_cast<std::uint64_t>(st.st_size));
}

std::vector<std::uint8_t> ReadFileStart(const std::string& path, std::size_t count) {
    // Looked at before opening: opening a pipe would wait for its writer,
    // and its bytes, once read, would be gone for the next reading.
    PathAt at(path);
    if (at.Error()) throw EFOpenError(path, SystemErrorText(at.Error()));
    struct stat st;
    if (::fstatat(at.Folder(), at.Name(), &st, 0) != 0)
        throw EFOpenError(path, SystemErrorText(errno));
    if (S_ISDIR(st.st_mode)) throw EFOpenError(path, SystemErrorText(EISDIR));
    if (!S_ISREG(st.st_mode)) return {};
    FileHandle f(::openat(at.Folder(), at.Name(), O_RDONLY | O_CLOEXEC));
    if (!f) throw EFOpenError(path, SystemErrorText(errno));
    std::vector<std::uint8_t> bytes(count);
    std::size_t have = 0;
    while (have < count) {
        const std::size_t n = ReadUpTo(f.Get(), bytes.data() + have, count - have);
        if (n == 0) break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

void TFileCreateStream::InspectDestination() {
    struct stat st;
    const int folder = folder_.Get();
    const char* name = targetName_.c_str();
    if (existing_ == ExistingFile::Keep) {
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            throw EFCreateError(path_, SystemErrorText(EEXIST));
        return;
    }
    hadTarget_ = ::fstatat(folder, name, &st, 0) == 0;
    if (!hadTarget_) return;
    if (S_ISDIR(st.st_mode)) throw EFCreateError(path_, SystemErrorText(EISDIR));
    // Read-only by its permission bits: refused also for root, who could
    // otherwise write anything.
    if (!(st.st_mode & S_IWUSR) || ::faccessat(folder, name, W_OK, 0) != 0)
        throw EFCreateError(path_, SystemErrorText(EACCES));
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
}

TFileCreateStream::TFileCreateStream(const std::string& path, ExistingFile existing)
    : path_(path), target_(existing == ExistingFile::Keep ? path : ResolveWriteTarget(path)),
      existing_(existing) {
    // Everything below goes through the folder's descriptor: one walk down
    // the path however deep it is, and any depth at all.
    const std::string folder = ExtractFilePath(target_);
    folder_ = OpenFolder(folder, O_PATH);
    if (!folder_) throw EFCreateError(path_, SystemErrorText(errno));
    targetName_ = ExtractFileName(target_);
    if (targetName_.empty()) throw EFCreateError(path_, SystemErrorText(EISDIR));
    InspectDestination();

    SweepFolderOnce(folder, folder_.Get());
    std::string name = targetName_;
    if (name.size() > 200) name.resize(200); // leave room for the suffix within NAME_MAX
    // Created with O_EXCL and mode 0666, so a new file gets the usual umask
    // without touching the process-wide umask.
    std::random_device random;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        std::string candidate = "." + name + ".varnelo-" + suffix;
        std::unique_lock guard(Pending().lock);
        fd_ = ::openat(folder_.Get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       0666);
        if (fd_ >= 0) {
            tempName_ = candidate;
            tempPath_ = folder + candidate;
            Pending().paths.insert(tempPath_);
            // Held until the file is closed: tells a later run that a writer
            // is still at work (a new file is too young to be taken anyway).
            ::flock(fd_, LOCK_EX | LOCK_NB);
        } else if (errno != EEXIST || attempt > 100) {
            int error = errno;
            guard.unlock();
            throw EFCreateError(path_, SystemErrorText(error));
        }
    }
}

TFileCreateStream::~TFileCreateStream() {
    if (!committed_) Discard();
}

void TFileCreateStream::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlinkat(folder_.Get(), tempName_.c_str(), 0);
        ForgetTemporaryFile(tempPath_);
    }
}

std::size_t TFileCreateStream::Read(void*, std::size_t) {
    throw EReadError();
}

void TFileCreateStream::Seek(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        throw EWriteError();
    position_ = position;
}

void TFileCreateStream::Write(const void* buffer, std::size_t count) {
    if (fd_ < 0) throw EWriteError();
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError();
        }
        if (n == 0) throw EWriteError();
        p += n;
        count -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
        size_ = std::max(size_, position_);
    }
}

void TFileCreateStream::Commit() {
    if (fd_ < 0 || committed_) throw EWriteError();
    const std::string folder = ExtractFilePath(target_);
    bool deferredSync = false;
    try {
        // The destination may have been made read-only (or taken by a
        // folder) while the picture was worked on.
        InspectDestination();
        if (hadTarget_) {
            if (::fchown(fd_, uid_, gid_) != 0) {
                // Only root may give a file away; keep our own ownership then.
            }
            ::fchmod(fd_, mode_);
        }
        // The data (and the size) on disk before the new name can be.
        if (::fdatasync(fd_) != 0) throw EWriteError();
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw EWriteError();
        int renameError = 0;
        {
            // Under the lock of the pending files: once a signal's clean-up
            // has begun no rename follows, so every rename before it has
            // its folder noted for the sync that ends the program.
            std::lock_guard guard(Pending().lock);
            deferredSync = DeferFolderSync(folder, path_);
            if (!MoveIntoPlace(folder_.Get(), tempName_, targetName_, existing_))
                renameError = errno;
            else
                Pending().paths.erase(tempPath_);
        }
        if (renameError != 0) throw EFCreateError(path_, SystemErrorText(renameError));
    } catch (...) {
        Discard(); // no temporary file outlives a refused commit
        throw;
    }
    committed_ = true;
    if (deferredSync) return;
    if (const int error = SyncFolderAt(folder_.Get()))
        throw EFolderSyncError(path_, SystemErrorText(error));
}

void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    ExistingFile existing) {
    TFileCreateStream out(path, existing);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
}

} // namespace platform
