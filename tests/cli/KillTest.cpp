// varnelo-cli killed with SIGKILL at random moments of a batch: every file is
// afterwards the original or a complete picture, and a later run removes the
// temporary files the killed runs left once they are old enough, and nothing
// else.
#include "JpegTestUtil.h"
#include "LibpngReference.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 50;
constexpr int kKills = 10;
// Further kills while none has yet caught a picture mid-write: on a loaded
// machine the runs' pace varies, and a kill timed on the first run may fall
// before or after every write.
constexpr int kMoreKills = 30;
constexpr int kWidth = 320, kHeight = 240;  // the photos
constexpr int kSmallW = 160, kSmallH = 120; // resized

pid_t Start(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<char*> argv;
    std::string program = VARNELO_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The program's wait status; one still running after five minutes, far
// longer than any run here takes even on a loaded machine under the
// sanitizers, is killed and fails the test.
int Wait(pid_t pid) {
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "varnelo-cli still running after five minutes";
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// VARNELO_KILL_SEED replays a run whose seed a failure named; otherwise a
// fresh one.
unsigned Seed() {
    if (const char* given = std::getenv("VARNELO_KILL_SEED"); given && *given)
        return static_cast<unsigned>(std::stoul(given));
    std::random_device device;
    return device();
}

bool IsTemporaryName(const std::string& name) {
    static const std::regex pattern(R"(\..+\.varnelo-[0-9a-f]{8})");
    return std::regex_match(name, pattern);
}

std::set<std::string> TemporaryFilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (IsTemporaryName(e.path().filename().string()))
            names.insert(e.path().filename().string());
    return names;
}

void AgeMinutes(const fs::path& path, int minutes) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A resized picture decodes fully (libjpeg) to the target size and ends with
// its end marker, so nothing of it is missing.
bool CompleteResizedJpeg(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes.back() != 0xD9) return false;
    try {
        DecodedJpeg d = DecodeJpeg(bytes);
        return d.width == kSmallW && d.height == kSmallH;
    } catch (const std::exception&) {
        return false;
    }
}

// libpng reads the whole picture without an error.
bool CompletePng(const std::vector<std::uint8_t>& bytes) {
    const auto image = pngtest::DecodeWithLibpng(bytes);
    return image && image->width == kWidth && image->height == kHeight;
}

std::string Name(int i) {
    return "foto-" + std::to_string(100 + i) + ".jpg";
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        photo_ = EncodeJpeg(kWidth, kHeight, TestPattern(kWidth, kHeight));
        fs::create_directory(photos_);
        fs::create_directory(out_);
        RestorePhotos();
        seed_ = Seed();
        random_.seed(seed_);
        std::cout << "VARNELO_KILL_SEED=" << seed_ << "\n";
    }

    void RestorePhotos() {
        for (int i = 0; i < kPictures; ++i)
            WriteFileBytes(photos_ / Name(i), photo_);
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (int i = 0; i < kPictures; ++i)
            files.push_back(Name(i));
        return files;
    }

    // Runs the command once to its end in a folder of its own and gives how long it took.
    Clock::duration TimeOneRun(const std::vector<std::string>& args) {
        const auto start = Clock::now();
        EXPECT_EQ(Wait(Start(args, photos_)), 0);
        return Clock::now() - start;
    }

    // Starts the command and kills it after a random part of `full`.
    void KillAtRandom(const std::vector<std::string>& args, Clock::duration full) {
        std::uniform_int_distribution<long> pick(
            0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
        const pid_t pid = Start(args, photos_);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(pick(random_)));
        ::kill(pid, SIGKILL);
        Wait(pid);
    }

    // Ages the leftovers past ten minutes beside look-alikes of the same age,
    // runs `args` once more and checks only the leftovers went.
    void CheckLaterRunSweeps(const fs::path& folder, const std::vector<std::string>& args,
                             std::size_t& leftovers) {
        const std::set<std::string> left = TemporaryFilesIn(folder);
        leftovers += left.size();
        for (const auto& name : left)
            AgeMinutes(folder / name, 11);
        const std::vector<std::string> decoys = {"notiz.txt", ".foto-100.jpg.varnelo-1234567",
                                                 "foto-100.jpg.varnelo-12345678",
                                                 ".foto-100.jpg.varnelo-12345678.alt"};
        for (const auto& name : decoys) {
            WriteFileBytes(folder / name, {'x'});
            AgeMinutes(folder / name, 60);
        }
        ASSERT_EQ(Wait(Start(args, photos_)), 0);
        EXPECT_TRUE(TemporaryFilesIn(folder).empty());
        for (const auto& name : decoys)
            EXPECT_TRUE(fs::exists(folder / name)) << name << " removed";
    }

    TempDir dir_;
    fs::path photos_ = dir_.Path() / "fotos";
    fs::path out_ = dir_.Path() / "out";
    std::vector<std::uint8_t> photo_;
    unsigned seed_ = 0;
    std::mt19937 random_;
};

} // namespace

TEST_F(KillTest, ResizeOverwriteLeavesOriginalsOrCompletePictures) {
    std::vector<std::string> args = {
        "resize", "--size", std::to_string(kSmallW) + "x" + std::to_string(kSmallH), "--overwrite"};
    for (const auto& f : Files())
        args.push_back(f);
    SCOPED_TRACE("VARNELO_KILL_SEED=" + std::to_string(seed_) + " replays this run");
    const auto full = TimeOneRun(args);
    for (int round = 0;
         round < kKills || (TemporaryFilesIn(photos_).empty() && round < kKills + kMoreKills);
         ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RestorePhotos();
        KillAtRandom(args, full);
        int resized = 0;
        for (const auto& f : Files()) {
            const auto bytes = ReadFileBytes(photos_ / f);
            if (bytes == photo_) continue;
            EXPECT_TRUE(CompleteResizedJpeg(bytes)) << f << " neither original nor complete";
            ++resized;
        }
        std::cout << "round " << round << ": " << resized << " resized, "
                  << TemporaryFilesIn(photos_).size() << " temporary files so far\n";
    }
    std::size_t leftovers = 0;
    CheckLaterRunSweeps(photos_, args, leftovers);
    EXPECT_GT(leftovers, 0u) << "no kill caught a picture mid-write";
    for (const auto& f : Files())
        EXPECT_TRUE(CompleteResizedJpeg(ReadFileBytes(photos_ / f))) << f;
}

TEST_F(KillTest, ConvertLeavesNothingOrCompletePictures) {
    std::vector<std::string> args = {"convert", "jpg2png", "--out", out_.string(), "--replace"};
    for (const auto& f : Files())
        args.push_back(f);
    SCOPED_TRACE("VARNELO_KILL_SEED=" + std::to_string(seed_) + " replays this run");
    const auto full = TimeOneRun(args);
    for (const auto& e : fs::directory_iterator(out_))
        fs::remove(e.path());
    for (int round = 0;
         round < kKills || (TemporaryFilesIn(out_).empty() && round < kKills + kMoreKills);
         ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KillAtRandom(args, full);
        int written = 0;
        for (const auto& e : fs::directory_iterator(out_)) {
            const std::string name = e.path().filename().string();
            if (IsTemporaryName(name)) continue;
            EXPECT_TRUE(CompletePng(ReadFileBytes(e.path()))) << name << " incomplete";
            ++written;
        }
        std::cout << "round " << round << ": " << written << " pictures, "
                  << TemporaryFilesIn(out_).size() << " temporary files so far\n";
    }
    for (const auto& f : Files())
        EXPECT_EQ(ReadFileBytes(photos_ / f), photo_) << "source changed";
    std::size_t leftovers = 0;
    CheckLaterRunSweeps(out_, args, leftovers);
    EXPECT_GT(leftovers, 0u) << "no kill caught a picture mid-write";
}
