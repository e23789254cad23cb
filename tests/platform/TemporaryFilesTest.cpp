// The temporary files of the atomic writer: locked while written, checked
// against the destination again before the rename, and the ones a killed run
// left behind removed by a later run, and nothing else.
#include "TestData.h"

#include "platform/Errors.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<std::uint8_t> kNew = {'n', 'e', 'w', '!'};

std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Sets the file's times `seconds` into the past (the link itself for a link).
void Age(const fs::path& path, long seconds) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// A child process holding an flock on `path` until it is ended.
class LockHolder {
public:
    explicit LockHolder(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(path.c_str(), O_RDONLY);
            char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = '0';
        locked_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

constexpr long kOld11Minutes = 11 * 60;

} // namespace

TEST(TemporaryFiles, WriterHoldsALockOnItsTemporaryFile) {
    TempDir dir;
    platform::TFileCreateStream out(dir.File("bild.jpg"));
    out.Write(kNew.data(), kNew.size());
    int other = ::open(out.TemporaryPath().c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "temporary file not locked by its writer";
    ::close(other);
}

TEST(TemporaryFiles, OnlyAbandonedFilesOfExactlyThePatternAreRemoved) {
    TempDir dir;
    const std::string abandoned = ".bild.jpg.varnelo-0123abcd";
    const std::string young = ".bild.jpg.varnelo-89ef0123";
    const std::string locked = ".foto.png.varnelo-deadbeef";
    const std::string umlaut = ".Bild ä.bmp.varnelo-00000000";
    // Near misses: every one of them must stay, however old.
    const std::vector<std::string> others = {
        "bild.jpg",
        "bild.jpg.varnelo-0123abcd",      // no leading dot
        ".bild.jpg.varnelo-0123abc",      // seven digits
        ".bild.jpg.varnelo-0123abcde",    // nine digits
        ".bild.jpg.varnelo-0123ABCD",     // upper case
        ".bild.jpg.varnelo-0123abcg",     // not hexadecimal
        ".bild.jpg.varnelo-0123abcd.bak", // something after it
        "..varnelo-0123abcd",             // no name
        ".bild.jpg-varnelo-0123abcd",     // another separator
        ".varnelo-0123abcd",
    };
    for (const auto& name : others) {
        WriteFileBytes(dir.Path() / name, kOld);
        Age(dir.Path() / name, kOld11Minutes);
    }
    for (const auto& name : {abandoned, young, locked, umlaut})
        WriteFileBytes(dir.Path() / name, kOld);
    Age(dir.Path() / abandoned, kOld11Minutes);
    Age(dir.Path() / umlaut, kOld11Minutes);
    Age(dir.Path() / young, 9 * 60);
    Age(dir.Path() / locked, 3600);
    // A folder and a symbolic link of the pattern are not temporary files.
    const std::string folder = ".ordner.varnelo-11111111";
    const std::string link = ".link.jpg.varnelo-22222222";
    fs::create_directory(dir.Path() / folder);
    Age(dir.Path() / folder, kOld11Minutes);
    fs::create_symlink("bild.jpg", dir.Path() / link);
    Age(dir.Path() / link, kOld11Minutes);

    LockHolder holder(dir.Path() / locked);
    ASSERT_TRUE(holder.Locked());

    // The first write into the folder sweeps it.
    platform::WriteWholeFile(dir.File("neu.jpg"), kNew);

    std::set<std::string> expected(others.begin(), others.end());
    expected.insert({young, locked, folder, link, "neu.jpg"});
    EXPECT_EQ(NamesIn(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(dir.Path() / "bild.jpg"), kOld);
}

TEST(TemporaryFiles, ReleasedLockAndAgeLetTheNextSweepRemoveIt) {
    TempDir dir;
    const fs::path name = dir.Path() / ".bild.jpg.varnelo-0123abcd";
    WriteFileBytes(name, kOld);
    Age(name, kOld11Minutes);
    {
        LockHolder holder(name);
        ASSERT_TRUE(holder.Locked());
        platform::RemoveAbandonedTemporaryFiles(dir.Path().string() + "/");
        EXPECT_TRUE(fs::exists(name)) << "removed while its writer lives";
    }
    platform::RemoveAbandonedTemporaryFiles(dir.Path().string() + "/");
    EXPECT_FALSE(fs::exists(name));
}

TEST(TemporaryFiles, DestinationMadeReadOnlyMeanwhileIsRefusedAtTheRename) {
    TempDir dir;
    const std::string dest = dir.File("bild.jpg");
    WriteFileBytes(dest, kOld);
    platform::TFileCreateStream out(dest);
    out.Write(kNew.data(), kNew.size());
    ::chmod(dest.c_str(), 0444);
    try {
        out.Commit();
        FAIL() << "replaced a read-only file";
    } catch (const platform::EFCreateError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Datei \"" + dest + "\" kann nicht erstellt werden. ", 0),
            0u)
            << e.what();
    }
    EXPECT_EQ(ReadFileBytes(dest), kOld);
    EXPECT_FALSE(fs::exists(out.TemporaryPath()));
}

// Under a DeferredFolderSync the folders written into wait for one sync each,
// which its end (or SyncDeferredFolders) gives them; without one every
// commit syncs its folder at once and nothing waits.
TEST(TemporaryFiles, FolderSyncIsDeferredOncePerFolderWhileAsked) {
    TempDir one, two;
    const std::string first = one.Path().string() + "/", second = two.Path().string() + "/";
    platform::WriteWholeFile(one.File("a.jpg"), kNew);
    EXPECT_TRUE(platform::FoldersAwaitingSync().empty());
    {
        platform::DeferredFolderSync deferred;
        platform::WriteWholeFile(one.File("a.jpg"), kNew);
        platform::WriteWholeFile(one.File("b.jpg"), kNew);
        platform::WriteWholeFile(two.File("c.jpg"), kNew);
        const std::vector<std::string> awaiting = platform::FoldersAwaitingSync();
        EXPECT_EQ(std::set<std::string>(awaiting.begin(), awaiting.end()),
                  (std::set<std::string>{first, second}));
        EXPECT_EQ(awaiting.size(), 2u);
        platform::SyncDeferredFolders();
        EXPECT_TRUE(platform::FoldersAwaitingSync().empty());
        platform::WriteWholeFile(two.File("d.jpg"), kNew);
        EXPECT_EQ(platform::FoldersAwaitingSync(), std::vector<std::string>{second});
    }
    EXPECT_TRUE(platform::FoldersAwaitingSync().empty());
    platform::WriteWholeFile(two.File("e.jpg"), kNew);
    EXPECT_TRUE(platform::FoldersAwaitingSync().empty());
    EXPECT_EQ(ReadFileBytes(two.Path() / "d.jpg"), kNew);
}
