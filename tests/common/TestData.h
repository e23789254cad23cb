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

// Whether the suite folder `sub` (e.g. "pngsuite") is there. When it is not,
// the test is failed under VARNELO_REQUIRE_TESTDATA=1 and skipped otherwise.
bool HaveTestData(const std::string& sub);

#define REQUIRE_TESTDATA(sub)                                                                      \
    do {                                                                                           \
        if (!::testsupport::HaveTestData(sub)) {                                                   \
            if (std::getenv("VARNELO_REQUIRE_TESTDATA"))                                           \
                FAIL() << "test data folder missing: " << (sub);                                   \
            GTEST_SKIP() << "test data folder missing (set VARNELO_TESTDATA): " << (sub);          \
        }                                                                                          \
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
