// Watches a program's syncs and renames for the tests, preloaded into it
// (LD_PRELOAD) or linked into a test program. With VARNELO_SYNC_LOG naming a
// file, each fdatasync, fsync and rename that succeeded is appended to it as
// a line of its own, after the call has returned:
//   @fdatasync PATH / @fsync PATH / @rename FROM<TAB>TO
// (paths absolute: an fd's path as the kernel names it; renameat and
// renameat2 are logged as renames too). A test that sends
// the program's standard error to the same file sees those lines and the
// program's messages in the order they happened. Each line begins with a
// line break, so that it never continues a message written in pieces.
//
// With VARNELO_SYNC_FAIL_FOLDER naming a folder (as the kernel names it), an
// fsync of that folder fails with EIO, as a failing disk's would.
//
// With VARNELO_SYNC_CREATE naming a file, the first fdatasync that succeeds
// creates that file (holding "fremd"), unless it exists: another program's
// file appearing between a writer's checks and its rename.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void Append(const char* what, const char* path, const char* to) {
    const char* log = getenv("VARNELO_SYNC_LOG");
    if (!log || !*log) return;
    char line[3 * PATH_MAX];
    int n = snprintf(line, sizeof line, "\n@%s %s%s%s\n", what, path, to ? "\t" : "", to ? to : "");
    if (n <= 0 || (size_t)n >= sizeof line) return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write: lines of several threads never mix.
    if (write(fd, line, (size_t)n) != n) {
    }
    close(fd);
}

static void FdPath(int fd, char* path) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, PATH_MAX - 1);
    path[n > 0 ? n : 0] = '\0';
}

static void Absolute(const char* name, char* path) {
    if (name[0] == '/' || !getcwd(path, PATH_MAX)) {
        snprintf(path, PATH_MAX, "%s", name);
        return;
    }
    size_t used = strlen(path);
    snprintf(path + used, PATH_MAX - used, "/%s", name);
}

// `name` relative to the folder `dir` (or to the current folder).
static void AbsoluteAt(int dir, const char* name, char* path) {
    if (dir == AT_FDCWD || name[0] == '/') {
        Absolute(name, path);
        return;
    }
    FdPath(dir, path);
    size_t used = strlen(path);
    snprintf(path + used, PATH_MAX - used, "/%s", name);
}

static void* Next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))Next("fdatasync");
    int result = real(fd);
    if (result == 0) {
        int saved = errno;
        char path[PATH_MAX];
        FdPath(fd, path);
        Append("fdatasync", path, NULL);
        const char* create = getenv("VARNELO_SYNC_CREATE");
        if (create && *create) {
            int made = open(create, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (made >= 0) {
                if (write(made, "fremd", 5) != 5) {
                }
                close(made);
            }
        }
        errno = saved;
    }
    return result;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))Next("fsync");
    char path[PATH_MAX];
    FdPath(fd, path);
    const char* failing = getenv("VARNELO_SYNC_FAIL_FOLDER");
    struct stat st;
    if (failing && strcmp(failing, path) == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    int result = real(fd);
    if (result == 0) {
        int saved = errno;
        Append("fsync", path, NULL);
        errno = saved;
    }
    return result;
}

// A rename that succeeded, by both paths made absolute.
static void LogRename(int fromDir, const char* from, int toDir, const char* to) {
    int saved = errno;
    char a[PATH_MAX], b[PATH_MAX];
    AbsoluteAt(fromDir, from, a);
    AbsoluteAt(toDir, to, b);
    Append("rename", a, b);
    errno = saved;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))Next("rename");
    int result = real(from, to);
    if (result == 0) LogRename(AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))Next("renameat");
    int result = real(fromDir, from, toDir, to);
    if (result == 0) LogRename(fromDir, from, toDir, to);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))Next("renameat2");
    int result = real(fromDir, from, toDir, to, flags);
    if (result == 0) LogRename(fromDir, from, toDir, to);
    return result;
}
