// Failing disks, for real, for each writer: a full file system (a file-size
// limit in a child process) and a folder the user may not write (a child that
// gives up root). Each gives its error and leaves the source, any existing
// destination and the folder as they were: no temporary file stays.
#include "JpegTestUtil.h"
#include "PngBuilder.h"
#include "TestData.h"

#include "convert/uConvert.h"
#include "platform/Errors.h"
#include "resize/uFunctions.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct Writer {
    const char* name;
    const char* destination;
    std::function<void(const std::string& source, const std::string& destination)> write;
};

// A PNG photo in a folder of its own, for the conversions out of PNG, whose
// rows go into the file while they are decoded. Made in the parent
// process (SetUp), before any limit.
const std::string& PngSource() {
    static const TempDir dir;
    static const std::string path = [] {
        pngtest::Bytes rows;
        for (int y = 0; y < 48; ++y) {
            rows.push_back(static_cast<std::uint8_t>(y % 5));
            for (int x = 0; x < 64 * 3; ++x)
                rows.push_back(static_cast<std::uint8_t>(x * 7 + y * 13));
        }
        const std::string file = dir.File("foto.png");
        WriteFileBytes(file, pngtest::Png(pngtest::Ihdr(64, 48, 8, 2), rows));
        return file;
    }();
    return path;
}

const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"JPEG", "bild.jpg",
         [](const std::string& s, const std::string& d) {
             convert::ConvertPicture(s, d, convert::pkJpg);
         }},
        {"BMP", "bild.bmp",
         [](const std::string& s, const std::string& d) {
             convert::ConvertPicture(s, d, convert::pkBmp);
         }},
        {"PNG", "bild.png",
         [](const std::string& s, const std::string& d) {
             convert::ConvertPicture(s, d, convert::pkPng);
         }},
        {"PNG zu BMP", "bild.bmp",
         [](const std::string&, const std::string& d) {
             convert::ConvertPicture(PngSource(), d, convert::pkBmp);
         }},
        {"PNG zu JPEG", "bild.jpg",
         [](const std::string&, const std::string& d) {
             convert::ConvertPicture(PngSource(), d, convert::pkJpg);
         }},
        {"Verkleinern", "klein.jpg",
         [](const std::string& s, const std::string& d) {
             resize::ResizeJpegFile(s, d, 48, 36, resize::FixedQuality(false, 90));
         }},
    };
    return writers;
}

// Runs `limit` and then `work` in a child process; gives the message of the
// error `work` raised, or "" when it raised none.
std::string MessageInChild(const std::function<void()>& limit, const std::function<void()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string message;
        try {
            limit();
            work();
        } catch (const std::exception& e) {
            message = e.what();
        }
        (void)!::write(pipe[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended by " << status;
    return message;
}

void FullDisk() {
    // A write past the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256, 256};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

void Unprivileged() {
    if (::getuid() != 0) return; // the folder is read-only for us already
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        throw std::runtime_error("setuid");
}

std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class DiskFailure : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fs::permissions(dir_.Path(), fs::perms(0755));
        fs::create_directory(out_);
        fs::permissions(out_, fs::perms(0755));
        PngSource();
        photo_ = EncodeJpeg(64, 48, TestPattern(64, 48));
        WriteFileBytes(source_, photo_);
        fs::permissions(source_, fs::perms(0644));
    }

    // Whether the destination exists before the write.
    bool existing() const { return GetParam(); }

    void Check(const std::function<void()>& limit, const std::string& expected, bool prefixOnly) {
        for (const Writer& writer : Writers()) {
            SCOPED_TRACE(writer.name);
            const std::string destination = (out_ / writer.destination).string();
            const std::vector<std::uint8_t> old = {'a', 'l', 't'};
            if (existing()) WriteFileBytes(destination, old);
            const std::string message =
                MessageInChild(limit, [&] { writer.write(source_.string(), destination); });
            const std::string wanted =
                expected.empty() ? "Datei \"" + destination + "\" kann nicht erstellt werden. "
                                 : expected;
            if (prefixOnly) {
                EXPECT_EQ(message.rfind(wanted, 0), 0u) << message;
                EXPECT_GT(message.size(), wanted.size()) << "no system error text";
            } else {
                EXPECT_EQ(message, wanted);
            }
            EXPECT_EQ(ReadFileBytes(source_), photo_);
            if (existing()) {
                EXPECT_EQ(ReadFileBytes(destination), old);
                EXPECT_EQ(NamesIn(out_), std::set<std::string>{writer.destination});
                fs::remove(destination);
            } else {
                EXPECT_TRUE(NamesIn(out_).empty());
            }
            EXPECT_EQ(NamesIn(dir_.Path()), (std::set<std::string>{"foto.jpg", "out"}));
        }
    }

    TempDir dir_;
    fs::path out_ = dir_.Path() / "out";
    fs::path source_ = dir_.Path() / "foto.jpg";
    std::vector<std::uint8_t> photo_;
};

} // namespace

TEST_P(DiskFailure, FullFileSystemIsAStreamWriteError) {
    Check(FullDisk, "Stream-Schreibfehler", false);
}

TEST_P(DiskFailure, FolderTheUserMayNotWriteCannotBeCreated) {
    if (::getuid() != 0) fs::permissions(out_, fs::perms(0555));
    Check(Unprivileged, "", true);
}

INSTANTIATE_TEST_SUITE_P(Destination, DiskFailure, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Existing" : "New"; });
