// Streams over memory and files. Files are read whole and closed at once
// (OpenFileToRead keeps one open for a reader that goes through it once);
// files are written through a temporary file that replaces the destination
// only when complete, so a failed or interrupted write loses nothing.
#pragma once

#include "platform/LongPaths.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; gives how many were read (fewer only at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all count bytes or throws (EWriteError).
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual std::uint64_t Position() const = 0;
    virtual void Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Size() const = 0;

    // Reads exactly count bytes or throws EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

// A growable stream in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return pos_; }
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override { return data_.size(); }

    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    std::vector<std::uint8_t> TakeBytes();

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A read-only stream over bytes someone else owns.
class TBytesStream : public TStream {
public:
    explicit TBytesStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return pos_; }
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The whole file, opened read-only and closed again before returning.
// EFOpenError when it cannot be opened, EReadError when reading fails,
// EOutOfResources when it does not fit the memory limit.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// The file's first `count` bytes (fewer when it is shorter), with the errors
// of ReadWholeFile; nothing for a file that is not a regular one (a pipe),
// whose bytes would be gone for the next reading.
std::vector<std::uint8_t> ReadFileStart(const std::string& path, std::size_t count);

// A file read in pieces as the reader asks for them, so that its bytes
// never all sit in memory: for a picture streamed into a writer. Reads that
// fail raise EReadError; the size is the one the file had when opened.
class TFileReadStream : public TStream {
public:
    // Takes an open descriptor of a regular file.
    TFileReadStream(FileHandle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return pos_; }
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override { return size_; }

private:
    FileHandle file_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

// The file to read through once: a regular file stays open and is read in
// pieces (TFileReadStream); anything else (a pipe) is read whole at once,
// as ReadWholeFile does. The errors of ReadWholeFile.
std::unique_ptr<TStream> OpenFileToRead(const std::string& path);

// With ExistingFile::Keep the destination must not exist: a file (or link)
// of that name, also one made while the bytes were written, is never
// replaced, and EFCreateError says that it exists.
enum class ExistingFile { Replace, Keep };

// Creates `path` atomically. Bytes go to a hidden temporary file in the
// destination's folder, locked (flock) while it is written; Commit() checks
// the destination again, flushes the file to disk, gives it the permission
// bits (and, where allowed, the owner) of the file it replaces and renames it
// over the destination; the folder is synced then or, under a
// DeferredFolderSync, later (see there). Seek may go anywhere, also past
// the end, and writing goes on there: a writer can put its parts into
// their places in any order (a gap left unwritten reads as zeros). Without Commit() (an exception, say) the temporary
// file is removed and the destination stays as it was.
//
// EFCreateError (naming the destination) when the destination cannot be
// created: missing folder, a folder in its place, or an existing file whose
// permission bits allow its owner no writing (also for root).
// EWriteError when the bytes cannot all be written.
// EFolderSyncError from Commit when the file is in place but its folder could
// not be synced: the new name may not survive a power cut.
class TFileCreateStream : public TStream {
public:
    explicit TFileCreateStream(const std::string& path,
                               ExistingFile existing = ExistingFile::Replace);
    ~TFileCreateStream() override;
    TFileCreateStream(const TFileCreateStream&) = delete;
    TFileCreateStream& operator=(const TFileCreateStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Position() const override { return position_; }
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override { return size_; }

    void Commit();
    // The temporary file's path, for a program that must remove it when a
    // signal ends it mid-write.
    const std::string& TemporaryPath() const { return tempPath_; }

private:
    // Refuses a destination that is a folder or read-only; notes the
    // permission bits and owner of one that may be replaced.
    void InspectDestination();
    void Discard() noexcept;

    std::string path_;   // as the caller named it, for messages
    std::string target_; // the file actually replaced (a symbolic link's target)
    std::string tempPath_;
    FileHandle folder_;      // the target's folder, for the *at calls
    std::string targetName_; // the target's name in it
    std::string tempName_;   // the temporary file's name in it
    int fd_ = -1;
    bool hadTarget_ = false;
    ExistingFile existing_;
    unsigned mode_ = 0;
    unsigned uid_ = 0, gid_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    bool committed_ = false;
};

// Removes every temporary file a TFileCreateStream of this process is writing
// right now, for a program that a signal ends mid-write; the destinations stay
// as they were. Afterwards no new temporary file can be created, so the caller
// must end the process next. Call it from a normal thread, not from a
// signal handler: it takes a lock.
void RemovePendingTemporaryFiles() noexcept;

// How long a temporary file must have been left unchanged before a later run
// takes its writer for gone.
inline constexpr long kAbandonedTemporaryAge = 10 * 60; // seconds

// Removes the temporary files of TFileCreateStream in `folder` ("" or ending
// in "/") that a killed run left behind: files of exactly that name pattern
// that no process holds locked and that have not changed for
// kAbandonedTemporaryAge. Nothing else is touched. TFileCreateStream calls it
// on the first write into each folder.
void RemoveAbandonedTemporaryFiles(const std::string& folder);

// What each sync of a written file protects: the file's own fdatasync before
// the rename makes sure that whichever name survives a crash of the machine
// names complete data, so the destination is always the old file or the
// whole new one (a killed process loses nothing anyway: the rename is atomic
// and the page cache outlives it). The sync of the folder after the rename
// makes the new name itself durable, so that a picture reported as written
// is still there after a power cut; it is needed once per folder, after the
// folder's last rename and before the program reports its result.
//
// By default Commit syncs the folder after every rename. While a
// DeferredFolderSync exists (in any thread), commits only note their folder,
// and each noted folder is synced once, by SyncDeferredFolders or when the
// last DeferredFolderSync ends: a batch of many pictures into one folder
// waits for the disk once instead of once a picture.
class DeferredFolderSync {
public:
    DeferredFolderSync();
    ~DeferredFolderSync();
    DeferredFolderSync(const DeferredFolderSync&) = delete;
    DeferredFolderSync& operator=(const DeferredFolderSync&) = delete;
};

// Syncs every folder a deferred commit has renamed into and not yet synced;
// returns once they are synced, also when another thread is syncing them.
// Safe from any normal thread (not from a signal handler: it takes a lock),
// also while other threads commit; call it before the program reports its
// result or ends by a signal. Gives the destinations (as their writers named
// them) in the folders whose sync failed, each with the message of its
// EFolderSyncError: those pictures are not safely written.
std::map<std::string, std::string> SyncDeferredFolders() noexcept;

// The folders awaiting their deferred sync, each once ("" for the current
// folder), for tests.
std::vector<std::string> FoldersAwaitingSync();

// Writes the bytes as the file `path` through TFileCreateStream.
void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    ExistingFile existing = ExistingFile::Replace);

} // namespace platform
