// PngSuite: every valid file decodes like libpng does once this codec's
// storage mappings are applied; every corrupted file fails with a codec
// exception.
#include "LibpngReference.h"
#include "PngBuilder.h"

#include "common/TestData.h"
#include "formats/png/pngimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using namespace pngimage;
using pngtest::ReferenceImage;

// Collects the .png files of the suite directory whose names start with 'x' when corrupted is
// true, or with anything else when it is false, so the two tests split the suite between them by
// that first letter.
std::vector<std::filesystem::path> SuiteFiles(bool corrupted) {
    std::vector<std::filesystem::path> files;
    for (const auto& e :
         std::filesystem::directory_iterator(testsupport::TestDataDir() / "pngsuite")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        if ((name[0] == 'x') == corrupted) files.push_back(e.path());
    }
    // directory_iterator yields entries in an unspecified order; sorting keeps the files and their
    // SCOPED_TRACE failures in the same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PngSuite, ValidFilesDecodeLikeLibpng) {
    REQUIRE_TESTDATA("pngsuite");
    int loaded = 0, equal = 0;
    const auto files = SuiteFiles(false);
    // Guards against a missing or partly copied suite, which would otherwise pass with almost
    // nothing checked.
    ASSERT_GT(files.size(), 150u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const auto bytes = testsupport::ReadFileBytes(path);
        std::string error;
        // libpng supplies the expected samples, so a file it rejects leaves nothing to compare
        // against and ends the test.
        const auto ref = pngtest::DecodeWithLibpng(bytes, &error);
        ASSERT_TRUE(ref) << "libpng: " << error;
        TPNGObject png;
        try {
            pngtest::Load(png, bytes);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not loaded: " << e.what();
            // A load failure is recorded and the loop moves on, so one bad file still lets the
            // rest be checked and counted.
            continue;
        }
        ++loaded;
        // FirstDifference returns an empty string when the codec's storage matches libpng's
        // decoding, and otherwise a message naming the first mismatch.
        const std::string difference = pngtest::FirstDifference(png, *ref);
        EXPECT_EQ(difference, "");
        if (difference.empty()) ++equal;
    }
    std::cout << "PngSuite valid files: " << files.size() << ", loaded " << loaded
              << ", equal to libpng " << equal << "\n";
}

// Every corrupted file fails with one of the codec's own exceptions.
TEST(PngSuite, CorruptedFilesFailCleanly) {
    REQUIRE_TESTDATA("pngsuite");
    int rejected = 0;
    const auto files = SuiteFiles(true);
    // At least 14 corrupted files must be present, or the test is not exercising the suite's error
    // cases.
    ASSERT_GE(files.size(), 14u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        TPNGObject png;
        try {
            pngtest::Load(png, testsupport::ReadFileBytes(path));
            // Reaching this line means Load returned normally for a file that should have been
            // refused.
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // A std::exception that is not one of the codec's own types is still a failure: the
            // file must be refused by the codec's checks, not by some other error.
            if (pngtest::IsCodecError(e))
                ++rejected;
            else
                ADD_FAILURE() << "not a codec exception: " << e.what();
        }
    }
    std::cout << "PngSuite corrupted files: " << files.size() << ", rejected " << rejected << "\n";
}

} // namespace
