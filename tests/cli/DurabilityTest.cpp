// What no output shows: varnelo-cli, run under the sync log (SyncLog.c,
// preloaded), syncs each temporary file before its rename and each folder
// once after its last rename, before it reports; a folder whose sync fails
// fails its pictures.
#include "DurableWrites.h"
#include "JpegTestUtil.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void MakeJpeg(const fs::path& path, int width = 60, int height = 40) {
    fs::create_directories(path.parent_path());
    testsupport::WriteFileBytes(
        path, testsupport::EncodeJpeg(width, height, testsupport::TestPattern(width, height), 75));
}

// varnelo-cli in `cwd`, preloaded with the sync log, its standard error
// appended to the same log.
class LoggedRun {
public:
    // Extra NAME=value settings for the sync log are appended after the log's own settings. The
    // child is forked inside the constructor, so it is already running when the constructor
    // returns, and callers can poll the log straight away.
    LoggedRun(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log,
              const std::vector<std::string>& shimSettings = {}) {
        std::vector<std::string> env;
        // Any inherited LD_PRELOAD or ASAN_OPTIONS entry is dropped here, so each appears only
        // once, with the value set below.
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("LD_PRELOAD=") &&
                !std::string(*e).starts_with("ASAN_OPTIONS="))
                env.push_back(*e);
        env.push_back(std::string("LD_PRELOAD=") + VARNELO_SYNC_LOG_SHIM);
        env.push_back("VARNELO_SYNC_LOG=" + log.string());
        // The sanitizer's run-time need not be the first library here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Any options the test runs with are kept, and verify_asan_link_order=0 is appended after
        // a colon. For example, ASAN_OPTIONS=detect_leaks=0 becomes
        // detect_leaks=0:verify_asan_link_order=0.
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
        env.insert(env.end(), shimSettings.begin(), shimSettings.end());
        std::vector<std::string> all{VARNELO_CLI};
        all.insert(all.end(), args.begin(), args.end());
        // argv and envp point into the strings of all and env. Those vectors must stay unchanged
        // until execve, and they are built before fork so the child need not build them.
        std::vector<char*> argv, envp;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // If fork fails, pid_ stays negative and the destructor skips the kill.
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child, standard error goes to the sync log in append mode, and standard
            // output is discarded. Any failure here exits with 127 without starting the program.
            int err = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            int out = ::open("/dev/null", O_WRONLY);
            if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0 ||
                ::chdir(cwd.c_str()) != 0)
                ::_exit(127);
            // The signal mask and the SIGINT disposition survive execve, so both are reset here.
            // Otherwise a SIGINT that the test process blocked or ignored would keep the
            // interrupted case from ending by that signal.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGINT, SIG_DFL);
            ::execve(VARNELO_CLI, argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // A run that is never waited on, for example after an ASSERT returns early, is killed and
    // reaped, so no child outlives the test.
    ~LoggedRun() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Only sends the signal; Wait must still be called to collect the status.
    void Signal(int sig) { ::kill(pid_, sig); }
    // The raw wait status.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marking the child as reaped stops the destructor from signalling a pid that may since
        // have been reused.
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The whole log is reread on every pass, so the text may appear anywhere in it. The loop body runs
// at least once, so even a zero patience checks the log one time.
bool LogContains(const fs::path& log, const std::string& text, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do {
        auto bytes = testsupport::ReadFileBytes(log);
        if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The destinations are relative to the test folder and are canonicalised before they are compared
// with the set of renamed paths.
struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> destinations; // all written, or (interrupted) some
    // When set, SIGINT is sent after the first progress text, and the run must end by that signal
    // with only some destinations renamed.
    bool interrupted = false;
};

class Durability : public ::testing::Test {
protected:
    // Each test gets four small JPEGs at three folder depths and an empty out folder. The log
    // lives in a separate scratch folder, so it is never among the program's inputs or outputs.
    void SetUp() override {
        for (const char* name : {"a.jpg", "b.jpg", "fotos/c.jpg", "fotos/tief/d.jpg"})
            MakeJpeg(dir.Path() / name);
        fs::create_directories(dir.Path() / "out");
        // Only the path is set; the log file is created by the child's open or by the shim.
        log = scratch.Path() / "sync.log";
    }
    TempDir dir, scratch;
    fs::path log;
};

// The cases run one after another in the same folder. The log is removed before each run, so each
// check sees only the entries of that run.
TEST_F(Durability, EachFileIsSyncedBeforeItsRenameAndEachFolderOnceBeforeTheSummary) {
    // Many large pictures for the interrupted run, so that it is stopped
    // while there is still work left.
    std::vector<std::string> interruptedArgs{"resize", "--size", "2400x1600", "--jobs",
                                             "2",      "--out",  "out"};
    std::vector<std::string> interruptedDestinations;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "viele/p" + std::to_string(i) + ".jpg";
        // Only p0 is encoded; p1 to p29 are byte copies of it. The run therefore upscales thirty
        // 600x400 pictures to 2400x1600 with two jobs.
        if (i == 0)
            MakeJpeg(dir.Path() / name, 600, 400);
        else
            fs::copy_file(dir.Path() / "viele/p0.jpg", dir.Path() / name);
        interruptedArgs.push_back(name);
        interruptedDestinations.push_back("out/p" + std::to_string(i) + ".jpg");
    }
    // A BMP in place beforehand, which --replace replaces.
    const std::vector<RunCase> cases = {
        {"out",
         {"resize", "--size", "20x15", "--jobs", "1", "--out", "out", "a.jpg", "b.jpg"},
         {"out/a.jpg", "out/b.jpg"}},
        {"overwrite",
         {"resize", "--size", "20x15", "--jobs", "1", "--overwrite", "a.jpg", "fotos/c.jpg"},
         {"a.jpg", "fotos/c.jpg"}},
        {"jobs 2, two folders",
         {"resize", "--size", "20x15", "--jobs", "2", "--recursive", "--out", "out", "fotos"},
         {"out/fotos/c.jpg", "out/fotos/tief/d.jpg"}},
        {"convert --replace",
         {"convert", "jpg2bmp", "--replace", "--out", "out", "a.jpg", "b.jpg"},
         {"out/a.bmp", "out/b.bmp"}},
        {"first Ctrl-C", interruptedArgs, interruptedDestinations, true},
    };
    // This is written before any case runs, so the convert --replace case must replace an existing
    // out/a.bmp of three bytes, while out/b.bmp is new.
    testsupport::WriteFileBytes(dir.Path() / "out/a.bmp", {'a', 'l', 't'});
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        LoggedRun run(c.args, dir.Path(), log);
        if (c.interrupted) {
            // The run waits up to 60 s for the first "[1/" text in the log before sending SIGINT,
            // so the interrupt comes after work has begun.
            ASSERT_TRUE(LogContains(log, "[1/", std::chrono::seconds(60)));
            run.Signal(SIGINT);
        }
        const int status = run.Wait();
        if (c.interrupted)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // The second argument is the summary prefix the log must contain: "Abgebrochen:" for the
        // interrupted run and "Fertig:" otherwise. The returned set holds the renamed
        // destinations.
        const std::set<fs::path> renamed = testsupport::ExpectDurableWrites(
            testsupport::ReadSyncLog(log), c.interrupted ? "Abgebrochen:" : "Fertig:");
        std::set<fs::path> expected;
        // weakly_canonical makes both sides absolute, resolved paths, so the comparison does not
        // depend on how the temporary folder is spelled.
        for (const std::string& d : c.destinations)
            expected.insert(fs::weakly_canonical(dir.Path() / d));
        if (c.interrupted) {
            EXPECT_FALSE(renamed.empty());
            // Fewer than 30 renames shows that SIGINT stopped the batch early. std::includes needs
            // both ranges sorted, which std::set provides.
            EXPECT_LT(renamed.size(), expected.size()) << "stopped before the end";
            EXPECT_TRUE(
                std::includes(expected.begin(), expected.end(), renamed.begin(), renamed.end()));
        } else {
            EXPECT_EQ(renamed, expected);
        }
    }
}

// The folder's sync fails (EIO): its pictures are in place but not reported
// as written; the pictures of the other folder are.
TEST_F(Durability, AFailedFolderSyncFailsThePicturesOfThatFolder) {
    // canonical requires out to exist, which SetUp ensures. The same resolved path is given to the
    // shim and is expected in the messages.
    const fs::path failing = fs::canonical(dir.Path() / "out");
    // a.jpg and b.jpg are written into out itself, while the pictures of fotos go into out/fotos.
    // Only two of the four pictures therefore share the failing folder.
    LoggedRun run({"resize", "--size", "20x15", "--jobs", "2", "--recursive", "--out", "out",
                   "a.jpg", "b.jpg", "fotos"},
                  dir.Path(), log, {"VARNELO_SYNC_FAIL_FOLDER=" + failing.string()});
    const int status = run.Wait();
    // Exit status 1 together with the summary "2 von 4" shows that the two pictures count as
    // failures while the run still finishes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    auto bytes = testsupport::ReadFileBytes(log);
    const std::string err(bytes.begin(), bytes.end());
    EXPECT_NE(err.find("Fertig: 2 von 4 Bildern geschrieben."), std::string::npos) << err;
    for (const char* name : {"a.jpg", "b.jpg"})
        // Both by their full paths.
        EXPECT_NE(err.find("\"" + fs::weakly_canonical(dir.Path() / name).string() +
                           "\": Datei \"" + (failing / name).string() +
                           "\" ist geschrieben, ihr Ordner konnte aber nicht auf dem "
                           "Datenträger gesichert werden; nach einem Stromausfall kann sie "
                           "fehlen. Ein-/Ausgabefehler.\n"),
                  std::string::npos)
            << err;
    // No error text of the form "fotos/c.jpg: " may appear for the picture whose folder synced.
    EXPECT_EQ(err.find("fotos/c.jpg: "), std::string::npos) << "the other folder is synced";
}

// A file that appears beside the HEIF original after every check and
// before the rename (made by the shim inside the fdatasync of the JPEG) is
// kept: the rename refuses to replace it, and the run reports the picture.
TEST_F(Durability, AFileAppearingJustBeforeTheRenameBesideAHeifOriginalIsKept) {
    REQUIRE_TESTDATA("heic");
    fs::create_directories(dir.Path() / "heif");
    fs::copy_file(testsupport::TestDataDir() / "heic" / "RGB_8__29x100.heif",
                  dir.Path() / "heif/p.heic");
    // With --overwrite, the JPEG made from heif/p.heic is p.jpg in the same folder, so the shim is
    // told to create exactly that path.
    const fs::path appearing = fs::canonical(dir.Path() / "heif") / "p.jpg";
    LoggedRun run({"resize", "--size", "40x30", "--overwrite", "heif/p.heic"}, dir.Path(), log,
                  {"VARNELO_SYNC_CREATE=" + appearing.string()});
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const auto kept = testsupport::ReadFileBytes(appearing);
    // The content the shim wrote must survive unchanged.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "fremd") << "the other file is replaced";
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir.Path() / "heif"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Only the original and the shim's file are left, so the temporary JPEG was removed after the
    // refused rename.
    EXPECT_EQ(names, (std::vector<fs::path>{"p.heic", "p.jpg"})) << "no temporary file left";
    const auto bytes = testsupport::ReadFileBytes(log);
    const std::string err(bytes.begin(), bytes.end());
    EXPECT_NE(err.find("@fdatasync"), std::string::npos) << "the shim's hook never ran";
    // No "@rename" entry may appear in this run's log.
    EXPECT_EQ(err.find("@rename"), std::string::npos) << err;
    EXPECT_NE(
        err.find("p.heic\": Datei \"" + appearing.string() + "\" kann nicht erstellt werden."),
        std::string::npos)
        << err;
}

// The shim logs the rename that refuses to replace, as the durable-write
// checks need for writes beside a HEIF original.
TEST_F(Durability, AWriteBesideAHeifOriginalIsSyncedBeforeItsRename) {
    REQUIRE_TESTDATA("heic");
    fs::create_directories(dir.Path() / "heif");
    fs::copy_file(testsupport::TestDataDir() / "heic" / "RGB_8__29x100.heif",
                  dir.Path() / "heif/p.heic");
    // The same input without shim settings: the rename succeeds, the exit status is 0, and
    // heif/p.jpg is the only renamed destination.
    LoggedRun run({"resize", "--size", "40x30", "--overwrite", "heif/p.heic"}, dir.Path(), log);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::ExpectDurableWrites(testsupport::ReadSyncLog(log), "Fertig:"),
              std::set<fs::path>{fs::weakly_canonical(dir.Path() / "heif/p.jpg")});
}

} // namespace
