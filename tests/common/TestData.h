// Where the shared test suites live, and scratch folders for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// VARNELO_TESTDATA, or ../shared/testdata beside the repository.
std::filesystem::path TestDataDir();

// Whether the suite folder `sub` (e.g. "pngsuite") is there.
bool HaveTestData(const std::string& sub);

// Whether VARNELO_REQUIRE_TESTDATA asks for everything a test needs (set to
// anything but "" or "0", as CI does): then what is missing fails the test.
bool TestDataRequired();

// Whether `program` is an executable file in one of the folders of PATH.
bool HaveTool(const std::string& program);

// What a test needs and does not find: a failure naming it when required,
// else a skip that says what was skipped.
#define VARNELO_MISSING(what)                                                                      \
    do {                                                                                           \
        if (::testsupport::TestDataRequired()) FAIL() << "missing: " << what;                      \
        GTEST_SKIP() << "skipped, missing: " << what;                                              \
    } while (0)

// The suite folder `sub`, below TestDataDir().
#define REQUIRE_TESTDATA(sub)                                                                      \
    do {                                                                                           \
        if (!::testsupport::HaveTestData(sub))                                                     \
            VARNELO_MISSING("test data folder " << (::testsupport::TestDataDir() / (sub)).string() \
                                                << " (set VARNELO_TESTDATA)");                     \
    } while (0)

// A program the test runs; `package` is the Debian package that has it.
#define REQUIRE_TOOL(program, package)                                                             \
    do {                                                                                           \
        if (!::testsupport::HaveTool(program))                                                     \
            VARNELO_MISSING("program " << (program) << " (Debian package " << (package) << ")");   \
    } while (0)

// A fresh, empty folder removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace testsupport
