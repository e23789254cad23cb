/*
 * Creates one private folder on first use, through a function-local static whose destructor
 * removes it and everything in it when the program exits. A TMPDIR that is set and not empty
 * replaces the default base.
 */
#include "FuzzTarget.h"

#include <filesystem>
#include <unistd.h>

namespace fuzz {

namespace {

struct Folder {
    std::string path;
    Folder() {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) base = tmp;
        std::string pattern = base + "/varnelo-fuzz-XXXXXX";
        // mkdtemp fills in the six X characters in place, so the pattern ends up holding the
        // created path; if creating it fails, the program ends.
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& ScratchFolder() {
    static Folder folder;
    return folder.path;
}

} // namespace fuzz
