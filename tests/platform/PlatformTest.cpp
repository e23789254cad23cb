/*
 * Checks the platform helpers test by test: integer parsing and the German texts of its errors and
 * of system errors, splitting and joining paths, overflow-checked sizes and a shared memory
 * budget, and reading and atomically writing files. Each file test works in its own TempDir and
 * reads and writes bytes through the TestData.h helpers. Atomic writes go through
 * TFileCreateStream. Its bytes go to a temporary file beside the destination, and the destination
 * keeps its old bytes until Commit. A stream dropped without Commit leaves no file behind.
 */
#include "TestData.h"

#include "platform/Errors.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/StrToInt.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
// Counts every entry of a folder, hidden ones included; after a write it shows whether a temporary
// file was left next to the destination.
std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
// The two contents differ in length, so reading a file back shows at once whether it holds the old
// or the new bytes.
const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<std::uint8_t> kNew = {'n', 'e', 'w', '!'};
} // namespace

TEST(StrToInt, AcceptsSignedDecimalWithLeadingBlanksOnly) {
    const std::pair<const char*, std::int32_t> good[] = {{"0", 0},
                                                         {"600", 600},
                                                         {"  42", 42},
                                                         {"-1", -1},
                                                         {"+7", 7},
                                                         {"2147483647", INT32_MAX},
                                                         {"-2147483648", INT32_MIN}};
    for (auto [text, value] : good)
        EXPECT_EQ(platform::StrToInt(text), value) << text;
    // Refused: empty or blank text, trailing characters or blanks, a decimal point, a lone sign,
    // one past each end of the 32-bit range, and a number too large even for 64 bits.
    for (const char* text : {"", " ", "abc", "12a", "42 ", "1.5", "-", "2147483648", "-2147483649",
                             "99999999999999999999"}) {
        try {
            platform::StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' ist kein gültiger Integerwert");
        }
    }
}

TEST(Errors, FullStopRuleAndMessages) {
    // A full stop is added after '3' and '?' but not after '.' or '-', which sort at or before
    // '.'. The question mark shows that closing punctuation alone does not prevent the full stop.
    EXPECT_EQ(platform::WithFullStop("JPEG-Fehler #53"), "JPEG-Fehler #53.");
    EXPECT_EQ(platform::WithFullStop("Systemressourcen erschöpft."), "Systemressourcen erschöpft.");
    EXPECT_EQ(platform::WithFullStop("Wirklich?"), "Wirklich?.");
    EXPECT_EQ(platform::WithFullStop("Liste:-"), "Liste:-"); // '-' sorts before '.'
    // Exception messages end without a full stop; EFCreateError quotes the path and puts the
    // reason after a full stop.
    EXPECT_STREQ(platform::EJPEG(41).what(), "JPEG-Fehler #41");
    EXPECT_STREQ(platform::EFCreateError("/a/b.jpg", "Zugriff verweigert").what(),
                 "Datei \"/a/b.jpg\" kann nicht erstellt werden. Zugriff verweigert");
}

// Errors users meet with files read in German, never in the C library's
// English alone; a rare one is named by its number with the English after it.
TEST(Errors, SystemTextsAreGerman) {
    // Each code here must give a non-empty text that does not contain the C library's own text for
    // it.
    for (int e : {ENOENT, ENOTDIR,      EACCES,    EPERM,      EROFS,    EISDIR, ENOSPC,    EDQUOT,
                  EMFILE, ENAMETOOLONG, EBUSY,     EIO,        ENOMEM,   EEXIST, ENOTEMPTY, EXDEV,
                  ELOOP,  EFBIG,        EMLINK,    EINVAL,     EBADF,    EINTR,  EAGAIN,    ENXIO,
                  ENODEV, ESTALE,       ETIMEDOUT, EOPNOTSUPP, EOVERFLOW}) {
        const std::string text = platform::SystemErrorText(e);
        EXPECT_EQ(text.find(std::strerror(e)), std::string::npos) << e << ": " << text;
        EXPECT_FALSE(text.empty()) << e;
    }
    // A code outside that list gives its number, followed by the C library's text in parentheses.
    EXPECT_EQ(platform::SystemErrorText(EPROTO),
              "Systemfehler " + std::to_string(EPROTO) + " (" + std::strerror(EPROTO) + ")");
}

TEST(Paths, NamesExtensionsAndJoining) {
    EXPECT_EQ(platform::ExtractFileName("/home/anna/Urlaub/Bild 1.jpg"), "Bild 1.jpg");
    EXPECT_EQ(platform::ExtractFileName("Bild.jpg"), "Bild.jpg");
    EXPECT_EQ(platform::ExtractFilePath("/home/anna/Bild.jpg"), "/home/anna/");
    // A dot in a folder name is no extension: only the last name counts, and only its last dot,
    // with its case kept.
    EXPECT_EQ(platform::ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(platform::ExtractFileExt("/a/Bild.tar.JPG"), ".JPG");
    EXPECT_EQ(platform::ChangeFileExt("/a/Bild.png", ".jpg"), "/a/Bild.jpg");
    // A name without an extension gets the new one appended, and the folder's dot is again
    // ignored.
    EXPECT_EQ(platform::ChangeFileExt("/a.b/Bild", ".jpg"), "/a.b/Bild.jpg");
    EXPECT_EQ(platform::JoinPath("/ziel", "Bild.jpg"), "/ziel/Bild.jpg");
    EXPECT_EQ(platform::JoinPath("/", "Bild.jpg"), "//Bild.jpg"); // still a valid path here
}

TEST(Memory, OverflowAndLimits) {
    // UINT64_MAX / 2 times 3 exceeds 64 bits, so the result is empty instead of wrapped.
    EXPECT_FALSE(platform::CheckedMul(UINT64_MAX / 2, 3).has_value());
    // Rows are padded to four bytes: 3 pixels of 24 bits are 9 bytes, rounded up to 12; 9 pixels
    // of 1 bit are 2 bytes, rounded up to 4.
    EXPECT_EQ(platform::RowBytes(3, 24), 12u);
    EXPECT_EQ(platform::RowBytes(9, 1), 4u);
    // 300 MiB in two buffers fit, a single buffer one byte over 1 GiB does not, and an overflowed
    // size never fits.
    EXPECT_TRUE(platform::BuffersFit({std::uint64_t{100} << 20, std::uint64_t{200} << 20}));
    EXPECT_FALSE(platform::BuffersFit({(std::uint64_t{1} << 30) + 1}));
    EXPECT_FALSE(platform::BuffersFit({std::nullopt}));
    // 65535 × 65535 × 3 is about 12.9 billion bytes, so the requiring form throws.
    EXPECT_THROW(platform::RequireBuffersFit({platform::CheckedMul(65535, 65535, 3)}),
                 platform::EOutOfResources);
}

TEST(MemoryBudget, PicturesWaitForRoomAndAreServedInTurn) {
    // A budget of 100 bytes: holding 60 leaves 40, so 50 is refused and 40 fits exactly.
    platform::MemoryBudget budget(100);
    auto first = budget.Reserve(60);
    EXPECT_EQ(budget.Held(), 60u);
    EXPECT_FALSE(budget.TryReserve(50)) << "more than is free";
    auto small = budget.TryReserve(40);
    ASSERT_TRUE(small);
    small->Release();

    // A waiting request is served once there is room, and no later one
    // overtakes it meanwhile.
    std::atomic<bool> served{false};
    std::thread waiter([&] {
        // It needs 70 while only 40 are free, so it blocks; its reservation ends with the lambda.
        auto r = budget.Reserve(70);
        served = true;
        EXPECT_EQ(r.Bytes(), 70u);
    });
    // Even a zero-byte request succeeds only while nobody waits, so the loop ends once the waiter
    // is queued; each zero reservation is dropped at once.
    while (budget.TryReserve(0)) // until the waiter has queued up
        std::this_thread::yield();
    // 10 bytes would fit in the 40 free, yet are refused because the queued 70 comes first.
    EXPECT_FALSE(budget.TryReserve(10)) << "overtook the waiting request";
    EXPECT_FALSE(served);
    // Releasing the 60 lets the waiter take its 70; after join that reservation has ended too, so
    // nothing is held.
    first.Release();
    waiter.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(budget.Held(), 0u);

    // A need above the whole budget takes all of it: it runs alone.
    auto alone = budget.Reserve(1000);
    EXPECT_EQ(alone.Bytes(), 100u);
    EXPECT_FALSE(budget.TryReserve(1));
    // After the move there is still one owner of the 100 bytes; assigning an empty reservation
    // releases them.
    platform::MemoryBudget::Reservation moved = std::move(alone);
    EXPECT_EQ(budget.Held(), 100u);
    moved = {};
    EXPECT_EQ(budget.Held(), 0u);
}

TEST(ReadWholeFile, ReadsAndNamesMissingFiles) {
    TempDir dir;
    WriteFileBytes(dir.File("a.bin"), kNew);
    EXPECT_EQ(platform::ReadWholeFile(dir.File("a.bin")), kNew);
    try {
        platform::ReadWholeFile(dir.File("fehlt.jpg"));
        FAIL();
    } catch (const platform::EFOpenError& e) {
        // Unlike the create error, the open error names the path without quotes, followed by the
        // German text for a missing file.
        EXPECT_EQ(
            std::string(e.what()),
            "Datei " + dir.File("fehlt.jpg") +
                " kann nicht geöffnet werden. Das System kann die angegebene Datei nicht finden");
    }
}

TEST(ReadFileStart, FirstBytesOfRegularFilesOnly) {
    TempDir dir;
    WriteFileBytes(dir.File("a.bin"), kNew);
    // At most the asked number of bytes is returned; a shorter file comes back whole.
    EXPECT_EQ(platform::ReadFileStart(dir.File("a.bin"), 2),
              std::vector<std::uint8_t>(kNew.begin(), kNew.begin() + 2));
    EXPECT_EQ(platform::ReadFileStart(dir.File("a.bin"), 1000), kNew);
    EXPECT_THROW(platform::ReadFileStart(dir.File("fehlt.bmp"), 10), platform::EFOpenError);
    EXPECT_THROW(platform::ReadFileStart(dir.Path().string(), 10), platform::EFOpenError);
    // A pipe is not opened (that would wait for a writer) and not read.
    ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);
    EXPECT_TRUE(platform::ReadFileStart(dir.File("pipe.bmp"), 10).empty());
}

TEST(AtomicWrite, ReplacesOnlyWhenCommitted) {
    TempDir dir;
    const std::string dest = dir.File("Bild ä.jpg");
    WriteFileBytes(dest, kOld);
    ::chmod(dest.c_str(), 0640);
    {
        // Opening the stream leaves the destination alone; Write goes to the temporary file.
        platform::TFileCreateStream out(dest);
        out.Write(kNew.data(), kNew.size());
        EXPECT_EQ(ReadFileBytes(dest), kOld) << "visible before commit";
        // Going out of scope without Commit, as an exception would.
    }
    EXPECT_EQ(ReadFileBytes(dest), kOld);
    EXPECT_EQ(FilesIn(dir.Path()), 1u) << "temporary file left behind";

    platform::WriteWholeFile(dest, kNew);
    EXPECT_EQ(ReadFileBytes(dest), kNew);
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The replacement takes over the destination's 0640 mode; the 07777 mask keeps the permission,
    // set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "permission bits not carried over";
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(AtomicWrite, RefusesReadOnlyFilesFoldersAndMissingFolders) {
    TempDir dir;
    const std::string ro = dir.File("ro.jpg");
    WriteFileBytes(ro, kOld);
    ::chmod(ro.c_str(), 0444);
    fs::create_directory(dir.Path() / "ordner.jpg");
    // The three cases are a read-only file, a folder with the name, and a path in a missing
    // folder. Only the message's start is fixed, because the reason after it differs.
    for (const std::string& dest : {ro, dir.File("ordner.jpg"), dir.File("fehlt/x.jpg")}) {
        SCOPED_TRACE(dest);
        try {
            platform::WriteWholeFile(dest, kNew);
            ADD_FAILURE() << "written";
        } catch (const platform::EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(
                          "Datei \"" + dest + "\" kann nicht erstellt werden. ", 0),
                      0u)
                << e.what();
        }
    }
    EXPECT_EQ(ReadFileBytes(ro), kOld);
    // Two entries, ro.jpg and the folder, so no refused write left a temporary file.
    EXPECT_EQ(FilesIn(dir.Path()), 2u);
}

// A file that appears while a picture is written is kept, and the refusal
// says why in German (the rename's EEXIST, not the check before it).
TEST(AtomicWrite, KeepingAFileMadeMeanwhileSaysItExistsInGerman) {
    TempDir dir;
    const std::string dest = dir.File("neu.jpg");
    // Keep forbids replacing an existing destination; here the destination does not exist yet when
    // the stream opens.
    platform::TFileCreateStream out(dest, platform::ExistingFile::Keep);
    out.Write(kNew.data(), kNew.size());
    // The destination appears between Write and Commit.
    WriteFileBytes(dest, kOld);
    try {
        out.Commit();
        ADD_FAILURE() << "replaced";
    } catch (const platform::EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Datei \"" + dest +
                      "\" kann nicht erstellt werden. Eine Datei kann nicht erstellt werden, "
                      "wenn sie bereits vorhanden ist");
    }
    EXPECT_EQ(ReadFileBytes(dest), kOld);
}

TEST(AtomicWrite, ASymbolicLinkReplacesTheFileItPointsTo) {
    TempDir dir;
    fs::create_directory(dir.Path() / "echt");
    const std::string target = dir.File("echt/bild.jpg");
    WriteFileBytes(target, kOld);
    // The link is relative; writing through it must leave it a link and replace the file at its
    // target.
    fs::create_symlink("echt/bild.jpg", dir.Path() / "link.jpg");
    platform::WriteWholeFile(dir.File("link.jpg"), kNew);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.jpg"));
    EXPECT_EQ(ReadFileBytes(target), kNew);
}

TEST(AtomicWrite, DiskFullIsAWriteErrorAndKeepsTheOldFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Writing to /dev/full fails with ENOSPC; a stream on it stands for a full disk.
    TempDir dir;
    const std::string dest = dir.File("x.jpg");
    WriteFileBytes(dest, kOld);
    platform::TFileCreateStream out(dest);
    // Point the temporary file's descriptor at /dev/full.
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    std::string fdPath = "/proc/self/fd/";
    bool redirected = false;
    // Looks through descriptors 3 to 1023 for the one whose /proc link names the temporary file,
    // and puts /dev/full in its place with dup2, so later writes on it fail.
    for (int fd = 3; fd < 1024 && !redirected; ++fd) {
        char link[4096];
        // readlink adds no terminating zero, so only the first n bytes form the name.
        ssize_t n = ::readlink((fdPath + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == out.TemporaryPath()) {
            ::dup2(full, fd);
            redirected = true;
        }
    }
    ::close(full);
    ASSERT_TRUE(redirected);
    // The error may surface at Write or at Commit; either way it must be an EWriteError.
    try {
        out.Write(kNew.data(), kNew.size());
        out.Commit();
        FAIL() << "no error";
    } catch (const platform::EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream-Schreibfehler");
    }
    EXPECT_EQ(ReadFileBytes(dest), kOld);
}
