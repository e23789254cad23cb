/*
 * Helpers shared by the tests: they find the shared test data through an environment variable or a
 * built-in default, look for programs along PATH, make scratch folders that remove themselves, and
 * read or write a file's bytes. The REQUIRE_ macros in the header call the first three of these to
 * decide between running, skipping and failing.
 */
#include "TestData.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

namespace testsupport {

std::filesystem::path TestDataDir() {
    // An unset or empty VARNELO_TESTDATA falls back to the folder fixed when the tests were built.
    if (const char* env = std::getenv("VARNELO_TESTDATA"); env && *env) return env;
    return VARNELO_DEFAULT_TESTDATA;
}

bool HaveTestData(const std::string& sub) {
    return std::filesystem::is_directory(TestDataDir() / sub);
}

bool TestDataRequired() {
    const char* env = std::getenv("VARNELO_REQUIRE_TESTDATA");
    return env && *env && std::string(env) != "0";
}

bool HaveTool(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string folders = path;
    // Stops once `at` has passed the end, so a trailing colon still yields one last, empty field.
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        // An empty field, as in "/bin::/usr/bin" or a leading or trailing colon, stands for the
        // current folder, as it does for a shell.
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        const std::string file = folder + "/" + program;
        // Needs both execute permission and a regular file, so a folder that has the program's
        // name does not count.
        if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file))
            return true;
        at = end + 1;
    }
    return false;
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so another random number is
    // drawn until a new folder is made.
    do {
        path_ = base / ("varnelo-test-" + std::to_string(rd()));
    } while (!std::filesystem::create_directory(path_));
}

TempDir::~TempDir() {
    // Errors go to `ec`, so the destructor never throws, even when the folder is already gone.
    std::error_code ec;
    // Tests may leave read-only files behind; make them removable first.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, with no error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
