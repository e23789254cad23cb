// Paths of any length for the system calls. The kernel refuses a path of
// PATH_MAX bytes or more (ENAMETOOLONG) however it is spelled, yet folder
// trees can go deeper than that; these open such a path piece by piece, each
// piece relative to the folder before, and hand out a folder descriptor and
// a name for the *at system calls.
#pragma once

#include <fcntl.h>
#include <string>
#include <utility>

namespace platform {

// A descriptor, closed with the object.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { Reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) noexcept;
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens the folder `path` ("" is the current folder) with `flags` (O_RDONLY,
// or O_PATH when it only serves as the folder of *at calls; O_DIRECTORY and
// O_CLOEXEC are added), whatever its length. Empty, with errno set, when it
// cannot be opened.
FileHandle OpenFolder(const std::string& path, int flags);

// `path` as a folder and a name in it for the *at system calls: the path
// itself relative to the current folder when the kernel takes it in one
// piece, else its folder opened piece by piece and the last name.
class PathAt {
public:
    explicit PathAt(const std::string& path);
    // The errno of a folder that could not be opened, else 0; the calls
    // must then not be made.
    int Error() const { return error_; }
    int Folder() const { return folder_ ? folder_.Get() : AT_FDCWD; }
    const char* Name() const { return name_.c_str(); }

private:
    FileHandle folder_;
    std::string name_;
    int error_ = 0;
};

// Makes the folder `path` and any missing folders above it, at any length;
// 0 when it exists as a folder afterwards, else the errno.
int MakeFolders(const std::string& path);

} // namespace platform
