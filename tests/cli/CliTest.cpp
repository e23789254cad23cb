// varnelo-cli run as a user runs it: a separate process, on small pictures
// made here, judged by its exit status, its messages and the files it left.
#include "BmpBuilder.h"
#include "IccSegments.h"
#include "JpegTestUtil.h"
#include "PngBuilder.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so the child runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::DecodedJpeg;
using testsupport::DecodeJpeg;
using testsupport::EncodeJpeg;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::TestPattern;
using Clock = std::chrono::steady_clock;

// --- JPEG pictures, straight over libjpeg -----------------------------------

void MakeJpeg(const fs::path& path, int width, int height) {
    // Every source is written at quality 75. The tests tell the output quality apart from this by
    // the first quantizer entry.
    testsupport::WriteFileBytes(path, EncodeJpeg(width, height, TestPattern(width, height), 75));
}

// What the tests check of a written JPEG: its size, and the first entry of its first quantization
// table, which tells the encoding quality apart.
struct JpegFacts {
    int width = 0, height = 0;
    int firstLuminanceQuant = 0; // 3 at quality 90, 16 at quality 50
};

// Decodes the whole file; nullopt unless it is a complete, clean JPEG (a
// file cut short decodes with a warning: it counts as incomplete).
std::optional<JpegFacts> ReadJpeg(const fs::path& path) {
    try {
        const DecodedJpeg jpeg = DecodeJpeg(ReadFileBytes(path));
        // A decode with warnings counts as a failure. So does one without any quantization table,
        // because quantTables[0] is read next.
        if (jpeg.warnings || jpeg.quantTables.empty()) return std::nullopt;
        return JpegFacts{jpeg.width, jpeg.height, jpeg.quantTables[0][0]};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// --- running the program -----------------------------------------------------

struct ProgramRun {
    int status = -1; // exit status, or -1 when ended by a signal
    // The terminating signal number, or 0 when the program exited normally.
    int signal = 0;
    // out is read from the stdout file after the process has ended. err is everything read from
    // the stderr pipe.
    std::string out, err;
};

// Owns one running child: its pid and the read end of its stderr pipe. Construct it, optionally
// call WaitForError and Signal, then call Finish, which reaps the child. If Finish is never
// called, the destructor kills and reaps the child, so a failed assertion leaves no process
// running.
class Spawned {
public:
    // Starts varnelo-cli in `cwd`; its stdout goes to a file, its stderr to a
    // pipe that the test reads (so it is not a terminal).
    Spawned(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& outFile,
            const fs::path& inFile = "/dev/null") {
        // fds[0] stays with the test for reading. fds[1] becomes the child's stderr, and the
        // parent closes it after the spawn, so the pipe reaches end of file once the child has
        // exited.
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Relative arguments such as "--out out" or "wide.jpg" resolve against cwd, as they do for
        // a user typing in that folder.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // stdin defaults to /dev/null, so a program that reads its input sees it empty at once.
        posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Inside the child, the pipe's write end is duplicated onto descriptor 2 and the read end
        // is closed, so the child does not hold the read end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The child starts with no blocked signals and with SIGINT, SIGTERM and SIGHUP at their
        // default action, whatever the test process inherited. The interrupt tests then see only
        // the program's own signal handling.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // argv[0] is the program's path, followed by the test's arguments.
        std::vector<std::string> all{VARNELO_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // data() gives writable char pointers into the strings of all, which outlive the spawn
        // call.
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The action and attribute objects are destroyed right after this call, whether or not the
        // spawn succeeded.
        int rc = posix_spawn(&pid_, VARNELO_CLI, &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        errFd_ = fds[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    ~Spawned() {
        if (errFd_ >= 0) ::close(errFd_);
        if (!reaped_ && pid_ > 0) { // a test that gave up early leaves no program behind
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Reads stderr until `text` has appeared; false when the pipe ends or
    // the program has not written it within the deadline.
    bool WaitForError(const std::string& text) {
        // One deadline covers the whole wait, not each read separately.
        const auto deadline = Clock::now() + kDeadline;
        // err_ keeps everything read so far. A text that spans two reads counts, and so does a
        // text an earlier wait already read. WaitForError("Abbruch:") after WaitForError("[1/")
        // searches the same accumulated output.
        while (err_.find(text) == std::string::npos)
            if (!ReadSome(deadline)) return false;
        return true;
    }
    // Only delivers the signal; the caller uses WaitForError or Finish to see its effect.
    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads stderr to its end and waits for the program. One still running
    // at the deadline is killed (SIGKILL, run.signal says so).
    ProgramRun Finish(const fs::path& outFile) {
        // This deadline covers both draining stderr and the wait for the process below.
        const auto deadline = Clock::now() + kDeadline;
        // Reads until the pipe reaches end of file or the deadline passes. End of file comes once
        // the child, the only other holder of the write end, has exited.
        while (ReadSome(deadline)) {
        }
        int status = 0;
        // Polls every 5 ms instead of blocking, so a child that has closed stderr but still runs
        // is killed at the deadline.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ADD_FAILURE() << "varnelo-cli still running after " << kDeadline.count() << " s";
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Set before the status is examined, so the destructor no longer kills or waits.
        reaped_ = true;
        ProgramRun run;
        // status stays -1 unless the child exited normally. A child killed here at the deadline
        // reports SIGKILL in run.signal.
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        // Read after the child ended, so the stdout file holds all of its output.
        auto bytes = ReadFileBytes(outFile);
        run.out.assign(bytes.begin(), bytes.end());
        run.err = err_;
        return run;
    }

    // Longer than any run here takes, far shorter than the test's timeout.
    static constexpr std::chrono::seconds kDeadline{60};

private:
    // False when the pipe has ended or nothing came before `deadline`.
    bool ReadSome(Clock::time_point deadline) {
        // Milliseconds left before the deadline. poll takes an int timeout. A deadline already
        // past gives zero or less, and the call returns false without polling.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{errFd_, POLLIN, 0};
        // A poll error and a timeout both count as nothing having arrived.
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(errFd_, buffer, sizeof buffer);
        // read returns 0 at end of file, once every write end of the pipe is closed.
        if (n <= 0) return false;
        err_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // -1 until posix_spawn sets it. The destructor only kills a positive pid.
    pid_t pid_ = -1;
    // Set by Finish. The destructor kills and reaps the child only while it is false.
    bool reaped_ = false;
    int errFd_ = -1;
    // All of stderr read so far. Finish copies it into the result.
    std::string err_;
};

// Each test gets two fresh temporary folders. dir holds the pictures and is the program's working
// folder. scratch holds the stdin and stdout files, so that listings of dir show only what the
// test and the program made there.
class CliTest : public ::testing::Test {
protected:
    // Runs the program with `input` as its standard input.
    ProgramRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
        // Both files are rewritten on every call, so a test that runs the program several times
        // reads only the latest run's output.
        fs::path outFile = scratch.Path() / "stdout.txt";
        fs::path inFile = scratch.Path() / "stdin.txt";
        testsupport::WriteFileBytes(inFile, std::vector<std::uint8_t>(input.begin(), input.end()));
        // The Spawned object lives only for this call. Finish reaps the child before the result is
        // returned.
        Spawned program(args, dir.Path(), outFile, inFile);
        return program.Finish(outFile);
    }
    // The absolute path of name inside dir.
    std::string In(const std::string& name) const { return dir.File(name); }

    TempDir dir;     // the pictures and the program's working folder
    TempDir scratch; // the program's captured output
};

// File names only, sorted, so comparisons with expected vectors do not depend on directory order.
// Sub-folders appear as single entries and are not entered.
std::vector<fs::path> Listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// --- behaviour ---------------------------------------------------------------

struct SizeCase {
    std::vector<std::string> sizeArgs;
    // Given for the landscape source. For the portrait one the test expects width and height
    // exchanged: 2mp gives 1600x1200 for wide.jpg and 1200x1600 for tall.jpg.
    int landscapeW, landscapeH; // expected for the landscape source; portrait swaps
};

TEST_F(CliTest, PresetAndTypedSizeTurnForPortraitPictures) {
    const SizeCase cases[] = {
        {{"--preset", "2mp"}, 1600, 1200},
        {{"--preset=vga"}, 640, 480},
        {{"--size", "600x800"}, 600, 800},
    };
    // Both sources are tiny, so every case enlarges them.
    MakeJpeg(In("wide.jpg"), 40, 30);
    MakeJpeg(In("tall.jpg"), 30, 40);
    // Kept to check, after all three cases, that --out mode never writes the source.
    auto wideBefore = ReadFileBytes(In("wide.jpg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeArgs[0]);
        // out is emptied for each case, so each case reads only its own results.
        fs::remove_all(In("out"));
        fs::create_directory(In("out"));
        std::vector<std::string> args{"resize"};
        args.insert(args.end(), c.sizeArgs.begin(), c.sizeArgs.end());
        // Relative paths, as a user types them in the pictures' folder.
        args.insert(args.end(), {"--out", "out", "wide.jpg", "tall.jpg"});
        ProgramRun run = Cli(args);
        // The failing run's stderr is shown with the status.
        EXPECT_EQ(run.status, 0) << run.err;
        auto wide = ReadJpeg(In("out/wide.jpg"));
        auto tall = ReadJpeg(In("out/tall.jpg"));
        ASSERT_TRUE(wide && tall);
        EXPECT_EQ(wide->width, c.landscapeW);
        EXPECT_EQ(wide->height, c.landscapeH);
        EXPECT_EQ(tall->width, c.landscapeH);
        EXPECT_EQ(tall->height, c.landscapeW);
        EXPECT_EQ(wide->firstLuminanceQuant, 3) << "quality 90 without --quality";
        // Not a terminal: one plain line per picture, in the order given.
        EXPECT_NE(run.err.find("[1/2] wide.jpg\n[2/2] tall.jpg\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Fertig: 2 Bilder geschrieben."), std::string::npos) << run.err;
        // A clean run prints no failure section.
        EXPECT_EQ(run.err.find("Fehlerhafte Bilder:"), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(In("wide.jpg")), wideBefore) << "a source written in --out mode";
}

TEST_F(CliTest, OverwriteReplacesTheSourceAtTheGivenQuality) {
    MakeJpeg(In("photo.jpg"), 64, 48);
    // An absolute source path this time, unlike the relative names of the first test.
    ProgramRun run =
        Cli({"resize", "--size", "32x24", "--quality", "50", "--overwrite", In("photo.jpg")});
    EXPECT_EQ(run.status, 0) << run.err;
    auto photo = ReadJpeg(In("photo.jpg"));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width, 32);
    EXPECT_EQ(photo->height, 24);
    // The source was written at quality 75, so a first quantizer of 16 shows the output was
    // encoded at the requested 50.
    EXPECT_EQ(photo->firstLuminanceQuant, 16) << "the standard table is quality 50";
    // Only photo.jpg is in dir afterwards, so no temporary file of the write is left beside it.
    EXPECT_EQ(Listing(dir.Path()), std::vector<fs::path>{"photo.jpg"}) << "no temporary file left";
}

// Four sources, two failing in different ways: b.jpg holds text, not a JPEG, and missing.jpg does
// not exist. Status 1 marks a run that finished with failures.
TEST_F(CliTest, FailingPictureIsListedAndTheOthersAreWritten) {
    MakeJpeg(In("a.jpg"), 20, 10);
    testsupport::WriteFileBytes(In("b.jpg"), {'n', 'o', ' ', 'j', 'p', 'e', 'g'});
    MakeJpeg(In("c.jpg"), 20, 10);
    fs::create_directory(In("out"));
    ProgramRun run = Cli(
        {"resize", "--preset", "vga", "--out", "out", "a.jpg", "b.jpg", "missing.jpg", "c.jpg"});
    EXPECT_EQ(run.status, 1);
    // The expected messages name each failed source by dir's canonical path. That path differs
    // from dir.Path() when the temporary folder lies behind a symbolic link.
    std::string bad = fs::canonical(dir.Path()).string();
    // The summary counts the pictures written against all four named. The failures follow in the
    // order given, each with its quoted full path and a German cause.
    EXPECT_NE(run.err.find("Fertig: 2 von 4 Bildern geschrieben.\n\nFehlerhafte Bilder:\n\"" + bad +
                           "/b.jpg\": JPEG-Fehler #53 (keine JPEG-Datei).\n\"" + bad +
                           "/missing.jpg\": Datei \"" + bad +
                           "/missing.jpg\" kann nicht geöffnet werden. Das System kann die "
                           "angegebene Datei nicht finden.\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadJpeg(In("out/a.jpg")));
    EXPECT_TRUE(ReadJpeg(In("out/c.jpg")));
    // Nothing at all is written for either failure.
    EXPECT_EQ(Listing(In("out")), (std::vector<fs::path>{"a.jpg", "c.jpg"}));
}

TEST_F(CliTest, UsageErrorsTouchNothing) {
    MakeJpeg(In("p.jpg"), 20, 10);
    fs::create_directory(In("out"));
    testsupport::WriteFileBytes(In("plain-file"), {'x'});
    const auto before = ReadFileBytes(In("p.jpg"));
    // Each argument list holds one mistake. The kinds are: an unknown option or subcommand, an
    // unknown preset, a missing value, a size that is zero, too large or malformed, a bad quality,
    // a missing or plain-file destination, no source, conflicting or missing destination choices,
    // duplicated flags, options convert does not take, a bad job count, and an empty command line.
    const std::vector<std::vector<std::string>> cases = {
        {"resize", "--preset", "vga", "--out", "out", "--fast", "p.jpg"},
        {"shrink", "p.jpg"},
        {"resize", "--preset", "5mp", "--overwrite", "p.jpg"},
        {"resize", "--preset", "--overwrite", "p.jpg"},
        {"resize", "--size", "0x600", "--overwrite", "p.jpg"},
        {"resize", "--size", "65536x600", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x", "--overwrite", "p.jpg"},
        {"resize", "--size", "-800x600", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--quality", "101", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--quality", "hoch", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--out", "nowhere", "p.jpg"},
        {"resize", "--size", "800x600", "--out", "plain-file", "p.jpg"},
        {"resize", "--size", "800x600", "--overwrite"},
        {"resize", "--size", "800x600", "--overwrite", "--out", "out", "p.jpg"},
        {"resize", "--size", "800x600", "p.jpg"},
        {"resize", "--overwrite", "p.jpg"},
        {"resize", "--preset", "vga", "--size", "800x600", "--overwrite", "p.jpg"},
        {"convert", "--out", "out", "p.jpg"},
        {"convert", "jpg2gif", "--out", "out", "p.jpg"},
        {"convert", "jpg2bmp", "p.jpg"},
        {"convert", "jpg2bmp", "--overwrite", "p.jpg"},
        {"convert", "jpg2bmp", "--out", "nowhere", "p.jpg"},
        {"convert", "jpg2bmp", "--out", "out"},
        {"resize", "--size", "800x600", "--jobs", "0", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--jobs=65", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--jobs", "zwei", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--fit", "--fit", "--overwrite", "p.jpg"},
        {"convert", "jpg2bmp", "--out", "out", "--fit", "p.jpg"},
        {"convert", "jpg2bmp", "--out", "out", "--smooth", "p.jpg"},
        {"resize", "--size", "800x600", "--smooth", "--smooth", "--overwrite", "p.jpg"},
        {"resize", "--size", "800x600", "--smooth=ja", "--overwrite", "p.jpg"},
        {"convert", "jpg2bmp", "--out", "out", "--jobs", "p.jpg"},
        {},
    };
    // Every case has to end with status 2 before any picture is begun.
    for (const auto& args : cases) {
        std::string line;
        for (auto& a : args)
            line += a + " ";
        // The arguments joined with spaces name the failing case in the test output.
        SCOPED_TRACE(line);
        ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 2);
        // One German line, then the pointer to the help, not the usage.
        auto firstLine = run.err.substr(0, run.err.find('\n'));
        EXPECT_TRUE(firstLine.starts_with("varnelo-cli: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with("\nAlle Optionen zeigt: varnelo-cli --help\n")) << run.err;
        // The full usage text, which starts with "Aufruf:", belongs to --help and is not printed
        // here.
        EXPECT_EQ(run.err.find("Aufruf:"), std::string::npos) << run.err;
        // A progress line would begin with "[1/".
        EXPECT_EQ(run.err.find("[1/"), std::string::npos) << "a picture was begun";
        EXPECT_EQ(ReadFileBytes(In("p.jpg")), before);
        // out starts empty and must stay empty after every case.
        EXPECT_TRUE(fs::is_empty(In("out")));
    }
}

// --smooth goes with the other options of resize: a folder, --fit,
// --quality, --jobs; it filters, so the pictures differ from nearest
// neighbour's.
TEST_F(CliTest, SmoothCombinesWithTheResizeOptions) {
    // The same command runs twice, into smooth and into nearest, differing only in --smooth. With
    // --fit into 20x20, the 80x60 picture scales by a quarter to 20x15, and the 60x80 one to
    // 15x20.
    fs::create_directories(In("pics"));
    MakeJpeg(In("pics/wide.jpg"), 80, 60);
    MakeJpeg(In("pics/tall.jpg"), 60, 80);
    for (const char* out : {"smooth", "nearest"}) {
        fs::create_directory(In(out));
        std::vector<std::string> args{"resize", "--fit", "--size", "20x20", "--quality", "50",
                                      "--jobs", "2",     "--out",  out,     "pics"};
        // Inserted right after the subcommand, so the option order differs between the two runs
        // too.
        if (std::string(out) == "smooth") args.insert(args.begin() + 1, "--smooth");
        ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // A folder argument keeps its own name below --out, so pics/wide.jpg lands at
        // smooth/pics/wide.jpg.
        auto wide = ReadJpeg(In(std::string(out) + "/pics/wide.jpg"));
        auto tall = ReadJpeg(In(std::string(out) + "/pics/tall.jpg"));
        ASSERT_TRUE(wide && tall);
        EXPECT_EQ(wide->width, 20);
        EXPECT_EQ(wide->height, 15);
        EXPECT_EQ(tall->width, 15);
        EXPECT_EQ(tall->height, 20);
        // 16 is the first quantizer at quality 50, the value given by --quality.
        EXPECT_EQ(wide->firstLuminanceQuant, 16);
    }
    // Both outputs have the same size and quality, so bytes that differ show that --smooth changed
    // the pixels.
    EXPECT_NE(ReadFileBytes(In("smooth/pics/wide.jpg")),
              ReadFileBytes(In("nearest/pics/wide.jpg")));

    // --smooth also works with --overwrite. The 80x60 source is halved to 40x30 in place.
    ProgramRun over =
        Cli({"resize", "--smooth", "--size", "40x30", "--overwrite", "pics/wide.jpg"});
    EXPECT_EQ(over.status, 0) << over.err;
    auto wide = ReadJpeg(In("pics/wide.jpg"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 40);
}

// A picture whose colour profile cannot be used is written as untagged,
// with one note on standard error under its progress line; the run still
// counts as successful.
// A JPEG cut short decodes with its rest grey, as the window has always
// done; varnelo-cli says so beside the picture, on every path that reads it.
TEST_F(CliTest, AJpegCutShortIsWrittenWithANoteThatItsRestIsGrey) {
    // The complete picture, ganz.jpg, is cut to its first 3000 bytes to make kurz.jpg. The
    // assertion below makes sure the picture is longer than that, so the cut removes part of the
    // scan.
    MakeJpeg(In("ganz.jpg"), 400, 300);
    auto bytes = ReadFileBytes(In("ganz.jpg"));
    ASSERT_GT(bytes.size(), 3000u);
    bytes.resize(3000);
    testsupport::WriteFileBytes(In("kurz.jpg"), bytes);
    fs::create_directories(In("out"));
    const std::string note =
        "Hinweis: \"kurz.jpg\": die Datei ist unvollständig, der fehlende Teil des Bildes ist "
        "grau.\n";
    // Three ways of reading the pictures: a nearest-neighbour resize, a smooth resize, and a
    // conversion to BMP. Each must succeed with status 0 and print the note right under kurz.jpg's
    // progress line.
    const std::vector<std::vector<std::string>> commands = {
        {"resize", "--preset", "vga", "--out", "out", "kurz.jpg", "ganz.jpg"},
        {"resize", "--size", "100x75", "--smooth", "--out", "out", "kurz.jpg", "ganz.jpg"},
        {"convert", "jpg2bmp", "--replace", "--out", "out", "kurz.jpg", "ganz.jpg"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // A progress line ends with the picture's name, so "] kurz.jpg\n" followed by the note
        // ties the note to that picture.
        EXPECT_NE(run.err.find("] kurz.jpg\n" + note), std::string::npos) << run.err;
        // The complete picture gets no such note.
        EXPECT_EQ(run.err.find("ganz.jpg: die Datei"), std::string::npos) << run.err;
    }
}

TEST_F(CliTest, UnusableColourProfileGivesOneNoteAndSuccess) {
    auto plain = EncodeJpeg(40, 30, TestPattern(40, 30), 75);
    // The first of two profile segments, the second missing.
    const std::uint8_t piece[] = {1, 2, 3, 4};
    // A profile segment holding four bytes, numbered as the first of two.
    const auto segment = testsupport::IccSegment(piece, 1, 2);
    auto bad = plain;
    // Offset 2 is just after the two-byte start-of-image marker, so the segment precedes
    // everything else in the file.
    bad.insert(bad.begin() + 2, segment.begin(), segment.end());
    testsupport::WriteFileBytes(In("bad.jpg"), bad);
    testsupport::WriteFileBytes(In("good.jpg"), plain);
    const std::string note = "Hinweis: \"bad.jpg\": Farbprofil unbrauchbar, als sRGB gelesen.\n";
    // Three ways of reading: resize, smooth resize with two jobs, and conversion to PNG. With two
    // jobs the note must still sit under bad.jpg's own line, not under whichever picture finished
    // first.
    const std::vector<std::vector<std::string>> runs = {
        {"resize", "--size", "20x15", "--out", "out", "bad.jpg", "good.jpg"},
        {"resize", "--smooth", "--jobs", "2", "--size", "20x15", "--out", "out", "bad.jpg",
         "good.jpg"},
        {"convert", "jpg2png", "--replace", "--out", "out", "bad.jpg", "good.jpg"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1]);
        fs::remove_all(In("out"));
        fs::create_directory(In("out"));
        ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // at is the position of the first copy of the note.
        const auto at = run.err.find(note);
        EXPECT_NE(at, std::string::npos) << run.err;
        // Searching from one past the note's start finds any second note.
        EXPECT_EQ(run.err.find("Hinweis", at + 1), std::string::npos) << "one note only";
        // Right under its own picture's line, also with two pictures at once.
        EXPECT_NE(run.err.find("] bad.jpg\n" + note), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Fertig: 2 Bilder geschrieben."), std::string::npos) << run.err;
    }
}

TEST_F(CliTest, HelpAndVersion) {
    // --help writes to standard output with status 0. Every listed part must appear in that text.
    ProgramRun help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Aufruf: varnelo-cli resize",
                             "--preset 2mp",
                             "1600 x 1200",
                             "--quality 0-100",
                             "--overwrite",
                             "--out ORDNER",
                             "Rückgabewert",
                             "varnelo-cli convert MODUS",
                             "jpg2bmp",
                             "png2bmp",
                             "bmp2jpg",
                             "png2jpg",
                             "bmp2png",
                             "jpg2png",
                             "--replace",
                             "--jobs N",
                             "--recursive",
                             "--fit",
                             "--smooth",
                             "DATEI|ORDNER"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // The help of either subcommand is the same text as the general help.
    EXPECT_EQ(Cli({"resize", "--help"}).out, help.out);
    EXPECT_EQ(Cli({"convert", "--help"}).out, help.out);
    ProgramRun version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // VARNELO_VERSION is a string macro joined to the literals at compile time.
    EXPECT_EQ(version.out, "varnelo-cli " VARNELO_VERSION "\n");
    // --version takes what follows and what goes before as --help does; the
    // first of the two asked answers.
    const std::pair<std::vector<std::string>, const std::string*> asked[] = {
        {{"--help", "extra"}, &help.out},
        {{"--version", "extra"}, &version.out},
        {{"resize", "--version"}, &version.out},
        {{"convert", "png2jpg", "--version", "a.png"}, &version.out},
        {{"resize", "--version", "--help"}, &version.out},
        {{"convert", "--help", "--version"}, &help.out},
    };
    // Each pair holds the arguments and the text they must print, either the help or the version.
    // Status must be 0 and stderr empty, whatever else is on the line.
    for (const auto& [args, out] : asked) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, *out);
        EXPECT_EQ(run.err, "");
    }
}

// A damaged picture's message says in German what is wrong, before any
// English text of the PNG codec, on one line; every path in it is absolute
// and quoted.
TEST_F(CliTest, DamagedPicturesAreExplainedInGermanByTheirFullPaths) {
    using pngtest::Chunk;
    using pngtest::Concat;
    // A 2x1 RGB picture at 8 bits per sample. Each row is one filter byte and 6 sample bytes, so
    // the single row is the 7 bytes below.
    const auto ihdr = pngtest::Ihdr(2, 1, 8, 2);
    const pngtest::Bytes rows = {0, 10, 20, 30, 40, 50, 60};
    const auto png = pngtest::Png(ihdr, rows);
    // BMP layouts: one claiming 7 bits per pixel, which the expected message says is not read, and
    // one at 8 bits claiming 256 palette colours that the file ends inside.
    testsupport::BmpLayout deep;
    deep.bpp = 7;
    testsupport::BmpLayout tableless;
    tableless.bpp = 8;
    tableless.clrUsed = 256;
    // Each file is damaged in a different way. gif.png starts like a GIF. crc.png has only the
    // signature and an IHDR chunk rebuilt from the good header's data, whose checksum the expected
    // message calls wrong. kopf.png's header has colour type 5. zlib.png's IDAT is a zlib header
    // followed by bytes that cannot be decompressed. halb.png is the good PNG's first 50 bytes.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"text.bmp",
         {'N', 'o', 't', 'i', 'z', 'e', 'n', ' ', 'z', 'u', 'm', ' ', 'F', 'e', 's', 't'}},
        {"kurz.bmp", {'B', 'M', 1, 2, 3}},
        {"tiefe.bmp", testsupport::Build(deep)},
        {"tabelle.bmp", testsupport::Build(tableless)},
        {"gif.png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
        {"crc.png",
         Concat({pngtest::Signature(), Chunk("IHDR", {ihdr.begin() + 8, ihdr.end() - 4}, true)})},
        {"kopf.png", Concat({pngtest::Signature(), pngtest::Ihdr(2, 1, 8, 5)})},
        {"zlib.png", Concat({pngtest::Signature(), ihdr, Chunk("IDAT", {0x78, 0x9c, 0xff, 0xff}),
                             pngtest::Iend()})},
        {"halb.png", {png.begin(), png.begin() + 50}},
    };
    for (const auto& [name, bytes] : files)
        testsupport::WriteFileBytes(In(name), bytes);
    // The ten names go to one run, starting with fehlt.png, which does not exist.
    std::vector<std::string> args{"convert", "bmp2jpg", "--out", "out", "fehlt.png"};
    for (const auto& file : files)
        args.push_back(file.first);
    fs::create_directory(In("out"));
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, 1);
    const std::string full = fs::canonical(dir.Path()).string();
    // Each expected message is matched as a prefix after a newline and the quoted full path.
    // Several messages therefore stop in the middle of the codec's English text, which only has to
    // begin as shown.
    const std::pair<std::string, std::string> lines[] = {
        {"fehlt.png", "Datei \"" + full +
                          "/fehlt.png\" kann nicht geöffnet werden. Das System kann die angegebene "
                          "Datei nicht finden."},
        {"text.bmp", "Die Datei ist keine BMP-Datei: sie beginnt nicht mit \"BM\" (Bitmap ist "
                     "ungültig)."},
        {"kurz.bmp", "Die Datei ist kürzer als die 14 Bytes des Dateikopfs einer BMP-Datei "
                     "(Stream-Lesefehler)."},
        {"tiefe.bmp",
         "Die BMP-Datei gibt 7 Bit je Bildpunkt an; gelesen werden 1, 4, 8, 16, 24 und "
         "32 (Bitmap ist ungültig)."},
        {"tabelle.bmp", "Die BMP-Datei endet in ihrer Farbtabelle (Stream-Lesefehler)."},
        {"gif.png", "Die Datei ist keine PNG-Datei: ihr fehlt die PNG-Signatur am Anfang (The file "
                    "being readed"},
        {"crc.png", "Die Prüfsumme des Blocks \"IHDR\" stimmt nicht; die Datei ist beschädigt "
                    "(This \"Portable Network Graphics\" image is not valid"},
        {"kopf.png",
         "Der Bildkopf (IHDR) der PNG-Datei nennt eine ungültige Verbindung von Farbtyp "
         "5 und 8 Bit Farbtiefe (The \"Portable"},
        {"zlib.png", "Die komprimierten Bilddaten der PNG-Datei sind beschädigt (Could not "
                     "decompress the image because it contains invalid compressed data. "
                     "Description: data error (-3))."},
        {"halb.png", "Die PNG-Datei endet mitten in ihren Bilddaten; sie ist unvollständig (This"},
    };
    for (const auto& [name, message] : lines)
        EXPECT_NE(run.err.find("\n\"" + full + "/" + name + "\": " + message), std::string::npos)
            << name << "\n"
            << run.err;
    // A carriage return inside a message would let it overwrite its own line on a terminal.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "a message broke its line";
}

// a.jpg and IMG_1.JPEG convert. broken.bmp fails on its header, and notes.txt fails as an unknown
// format. The upper-case .JPEG extension is still taken and is replaced by .bmp in the output.
TEST_F(CliTest, ConvertWritesTheGoodPicturesAndListsTheRest) {
    MakeJpeg(In("a.jpg"), 20, 10);
    MakeJpeg(In("IMG_1.JPEG"), 8, 6);
    testsupport::WriteFileBytes(In("broken.bmp"), {'B', 'M', 1, 2, 3});
    testsupport::WriteFileBytes(In("notes.txt"), {'h', 'i'});
    fs::create_directory(In("out"));
    ProgramRun run = Cli(
        {"convert", "jpg2bmp", "--out", "out", "a.jpg", "broken.bmp", "notes.txt", "IMG_1.JPEG"});
    EXPECT_EQ(run.status, 1);
    const std::string bad = fs::canonical(dir.Path()).string();
    // Progress lines keep the order of the command line, failed pictures included.
    EXPECT_NE(run.err.find("[1/4] a.jpg\n[2/4] broken.bmp\n[3/4] notes.txt\n[4/4] IMG_1.JPEG\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Fertig: 2 von 4 Bildern geschrieben.\n\nFehlerhafte Bilder:\n\"" + bad +
                           "/broken.bmp\": Die Datei ist kürzer als die 14 Bytes des Dateikopfs "
                           "einer BMP-Datei (Stream-Lesefehler).\n\"" +
                           bad + "/notes.txt\": Datei \"" + bad +
                           "/notes.txt\": unbekanntes Bildformat"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Listing(In("out")), (std::vector<fs::path>{"IMG_1.bmp", "a.bmp"}));
    const auto bmp = ReadFileBytes(In("out/a.bmp"));
    // A 54-byte header plus 10 rows of 20 pixels at 3 bytes. Each row is 60 bytes, already a
    // multiple of 4, so there is no row padding.
    ASSERT_EQ(bmp.size(), 54u + 60 * 10);
    EXPECT_EQ(bmp[0], 'B');

    // Back to JPEG beside the photo of the same name: refused without --replace.
    fs::copy_file(In("out/IMG_1.bmp"), In("IMG_1.bmp"));
    const auto photo = ReadFileBytes(In("IMG_1.JPEG"));
    fs::rename(In("IMG_1.JPEG"), In("IMG_1.jpg"));
    run = Cli({"convert", "bmp2jpg", "--out", ".", "IMG_1.bmp"});
    EXPECT_EQ(run.status, 1);
    const std::string full = fs::canonical(dir.Path()).string();
    EXPECT_NE(run.err.find("Die Datei \"" + full +
                           "/IMG_1.jpg\" ist schon vorhanden; das Bild aus \"" + full +
                           "/IMG_1.bmp\" ersetzt sie nur mit --replace.\n"),
              std::string::npos)
        << run.err;
    // The run ends with a hint to repeat the command with --replace.
    EXPECT_TRUE(run.err.ends_with("um sie bewusst zu ersetzen, den Befehl mit --replace "
                                  "wiederholen.\n"))
        << run.err;
    // The refused run left the photo's bytes unchanged.
    EXPECT_EQ(ReadFileBytes(In("IMG_1.jpg")), photo);
    // With --replace the photo is replaced by the 8x6 picture taken from the BMP.
    run = Cli({"convert", "bmp2jpg", "--replace", "--out", ".", "IMG_1.bmp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFileBytes(In("IMG_1.jpg")), photo);
    auto facts = ReadJpeg(In("IMG_1.jpg"));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 8);
}

// --- several pictures at once, folders, --fit ----------------------------------

// Every file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& folder) {
    // Keys are paths relative to folder, so two output folders compare equal when they hold the
    // same files with the same bytes. The map keeps them sorted. Folders themselves are not
    // entries.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path());
    return files;
}

TEST_F(CliTest, TwoJobsGiveTheFilesAndMessagesOfOne) {
    // Pictures of several sizes, failures among them, and two sources with
    // the same destination: the first named takes it, whatever the jobs.
    fs::create_directories(In("a"));
    fs::create_directories(In("b"));
    std::vector<std::string> sources;
    for (int i = 0; i < 8; ++i) {
        std::string name = "p" + std::to_string(i) + ".jpg";
        // Eight pictures of different shapes: p0 is 90x221 and p7 is 349x60.
        MakeJpeg(In(name), 90 + 37 * i, 60 + 23 * (7 - i));
        sources.push_back(name);
    }
    MakeJpeg(In("a/dup.jpg"), 60, 40);
    MakeJpeg(In("b/dup.jpg"), 40, 60);
    testsupport::WriteFileBytes(In("broken.jpg"), {'n', 'o', ' ', 'j', 'p', 'e', 'g'});
    testsupport::WriteFileBytes(In("notes.txt"), {'h', 'i'});
    // After these inserts the 13 sources are p0, p1, a/dup, p2, broken, b/dup, p3, missing, p4 to
    // p7, and notes.txt, as the expected progress lines show.
    sources.insert(sources.begin() + 2, "a/dup.jpg");
    sources.insert(sources.begin() + 4, "broken.jpg");
    sources.insert(sources.begin() + 5, "b/dup.jpg");
    sources.insert(sources.begin() + 7, "missing.jpg");
    sources.push_back("notes.txt");

    struct Case {
        std::vector<std::string> command;
        std::string dup; // the destination both dup.jpg go to
    };
    // Each case is run once with one job and once with two. c.dup is the name both dup.jpg sources
    // map to below --out.
    const Case cases[] = {
        {{"resize", "--size", "120x90", "--fit"}, "dup.jpg"},
        {{"convert", "jpg2png"}, "dup.png"},
        {{"convert", "jpg2bmp", "--replace"}, "dup.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        ProgramRun runs[2];
        for (int jobs : {1, 2}) {
            std::string out = "out" + std::to_string(jobs);
            fs::remove_all(In(out));
            fs::create_directory(In(out));
            std::vector<std::string> args = c.command;
            args.insert(args.end(), {"--jobs", std::to_string(jobs), "--out", out});
            args.insert(args.end(), sources.begin(), sources.end());
            // runs[0] holds the one-job run and runs[1] the two-job run.
            runs[jobs - 1] = Cli(args);
        }
        EXPECT_EQ(runs[0].status, 1);
        EXPECT_EQ(runs[1].status, runs[0].status);
        // The same text but for the folder's name in a refusal.
        std::string second = runs[1].err;
        // The two-job run names out2/ in its refusal. at + 3 is the '2', so turning it into '1'
        // makes the two texts comparable.
        for (auto at = second.find("out2/"); at != std::string::npos; at = second.find("out2/"))
            second[at + 3] = '1';
        EXPECT_EQ(second, runs[0].err) << "progress, summary and failures in the same order";
        EXPECT_NE(runs[0].err.find("[3/13] a/dup.jpg\n[4/13] p2.jpg\n[5/13] broken.jpg\n"
                                   "[6/13] b/dup.jpg\n[7/13] p3.jpg\n[8/13] missing.jpg\n"),
                  std::string::npos)
            << runs[0].err;
        const std::string full = fs::canonical(dir.Path()).string();
        EXPECT_NE(runs[0].err.find("\"" + full + "/b/dup.jpg\": Die Zieldatei \"" + full +
                                   "/out1/" + c.dup +
                                   "\" bekommt schon das früher genannte Bild \"" + full +
                                   "/a/dup.jpg\"; dieses wurde nicht geschrieben.\n"),
                  std::string::npos)
            << runs[0].err;
        const auto one = Tree(In("out1")), two = Tree(In("out2"));
        // 13 sources minus broken.jpg, missing.jpg, notes.txt and the refused b/dup.jpg leaves 9
        // files.
        EXPECT_EQ(one.size(), 9u);
        EXPECT_TRUE(one == two) << "different files";
        if (c.command[0] == "resize") {
            auto dup = ReadJpeg(In("out2/dup.jpg"));
            ASSERT_TRUE(dup);
            // a/dup.jpg is 60x40. --fit into 120x90 scales it by 2 to 120x80, since a scale of
            // 2.25 would make it 135 wide. The portrait b/dup.jpg would have become 60x90.
            EXPECT_EQ(dup->width, 120) << "the first picture (landscape) takes the name";
            EXPECT_EQ(dup->height, 80);
        }
    }
}

TEST_F(CliTest, FolderArgumentsStandForTheirPicturesAndKeepTheirTree) {
    // fotos/ with pictures, other files, hidden entries, a link to a folder,
    // a sub-tree with a second a.jpg, and the destination folder inside it.
    for (const char* name : {"fotos/a.jpg", "fotos/Z.JPG", "fotos/b.jpeg", "fotos/.versteckt.jpg",
                             "fotos/.alt/x.jpg", "fotos/2023/a.jpg", "fotos/2023/tief/c.jpg"}) {
        fs::create_directories(fs::path(In(name)).parent_path());
        MakeJpeg(In(name), 40, 30);
    }
    testsupport::WriteFileBytes(In("fotos/liesmich.txt"), {'x'});
    // verweis is a link to the sub-folder 2023, relative to fotos.
    fs::create_directory_symlink("2023", In("fotos/verweis"));
    fs::create_directory(In("fotos/klein"));
    MakeJpeg(In("einzeln.jpg"), 40, 30);

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> progress; // the sources in the order worked on
        std::vector<std::string> written;  // below --out
    };
    // Case one: a folder is not entered further, and hidden names, the .txt file, the link and
    // sub-folders are skipped. Its pictures go in byte order, Z before a, then einzeln.jpg.
    // Results keep the folder's name below --out, while a file argument lands at its top. In case
    // three, the folder named is fotos/2023, so its results appear as 2023/.
    const Case cases[] = {
        {{"resize", "--preset", "vga", "--out", "fotos/klein", "fotos", "einzeln.jpg"},
         {"fotos/Z.JPG", "fotos/a.jpg", "fotos/b.jpeg", "einzeln.jpg"},
         {"einzeln.jpg", "fotos/Z.JPG", "fotos/a.jpg", "fotos/b.jpeg"}},
        // Again with sub-folders: the results of the first run below the
        // destination folder are passed over, not worked on again.
        {{"resize", "--preset", "vga", "--out", "fotos/klein", "--recursive", "fotos/"},
         {"fotos/Z.JPG", "fotos/a.jpg", "fotos/b.jpeg", "fotos/2023/a.jpg",
          "fotos/2023/tief/c.jpg"},
         {"einzeln.jpg", "fotos/2023/a.jpg", "fotos/2023/tief/c.jpg", "fotos/Z.JPG", "fotos/a.jpg",
          "fotos/b.jpeg"}},
        {{"convert", "jpg2png", "--out", "fotos/klein", "--recursive", "fotos/2023"},
         {"fotos/2023/a.jpg", "fotos/2023/tief/c.jpg"},
         {"2023/a.png", "2023/tief/c.png", "einzeln.jpg", "fotos/2023/a.jpg",
          "fotos/2023/tief/c.jpg", "fotos/Z.JPG", "fotos/a.jpg", "fotos/b.jpeg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string expected;
        for (std::size_t i = 0; i < c.progress.size(); ++i)
            expected += "[" + std::to_string(i + 1) + "/" + std::to_string(c.progress.size()) +
                        "] " + c.progress[i] + "\n";
        // Progress lines come first, before notes and the summary.
        EXPECT_TRUE(run.err.starts_with(expected)) << run.err;
        std::vector<std::string> written;
        // The written names are read from the map's keys, already sorted.
        for (const auto& [name, bytes] : Tree(In("fotos/klein")))
            written.push_back(name);
        EXPECT_EQ(written, c.written);
    }
    // The two a.jpg are each resized into their own place.
    EXPECT_NE(ReadFileBytes(In("fotos/klein/fotos/a.jpg")), std::vector<std::uint8_t>{});
    EXPECT_TRUE(ReadJpeg(In("fotos/klein/fotos/2023/a.jpg")));

    // With --overwrite the pictures of a folder are written over themselves;
    // an empty folder is named and is no failure.
    const auto hidden = ReadFileBytes(In("fotos/.alt/x.jpg"));
    fs::create_directory(In("leer"));
    // An empty folder among the arguments only adds a note; the run still succeeds.
    ProgramRun run = Cli({"resize", "--size", "20x15", "--overwrite", "fotos/2023", "leer"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Im Ordner \"leer\" ist kein passendes Bild."), std::string::npos);
    EXPECT_EQ(ReadJpeg(In("fotos/2023/a.jpg"))->width, 20);
    EXPECT_EQ(ReadJpeg(In("fotos/2023/tief/c.jpg"))->width, 40) << "not recursive";
    EXPECT_EQ(ReadFileBytes(In("fotos/.alt/x.jpg")), hidden);
}

// Folders far below the path limit of the kernel (4,096 bytes), walked and
// read by descriptor: the test cannot name them in one path either.
class DeepTree {
public:
    // root_ is an O_PATH descriptor, usable only as the base of the *at calls below, never for
    // reading.
    explicit DeepTree(const fs::path& root) : root_(::open(root.c_str(), O_PATH | O_DIRECTORY)) {}
    ~DeepTree() { ::close(root_); }
    // The folder `levels` names below the root, as a descriptor (closed by the caller).
    int Open(const std::vector<std::string>& names, std::size_t levels, bool make = false) const {
        // A duplicate, because the walk closes each step's descriptor, and the first one would
        // otherwise be root_.
        int at = ::dup(root_);
        // Stops as soon as an openat fails, and returns that -1 to the caller.
        for (std::size_t i = 0; i < levels && at >= 0; ++i) {
            // With make, each level is created before it is opened. A failing mkdirat, for a
            // folder that already exists, is ignored, and openat decides.
            if (make) ::mkdirat(at, names[i].c_str(), 0777);
            const int next = ::openat(at, names[i].c_str(), O_PATH | O_DIRECTORY);
            ::close(at);
            at = next;
        }
        return at;
    }
    static void Write(int folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // folder is the descriptor from Open, so the full path never has to fit in one string.
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // An ASSERT here returns from Write only, not from the test, so the caller's later steps
        // still run.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    // Returns an empty vector when the file cannot be opened. Otherwise reads to end of file in 64
    // KiB pieces.
    static std::vector<std::uint8_t> Read(int folder, const std::string& name) {
        std::vector<std::uint8_t> bytes;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY);
        if (fd < 0) return bytes;
        std::uint8_t buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        ::close(fd);
        return bytes;
    }

private:
    int root_;
};

TEST_F(CliTest, TreesPastThePathLimitAreWorkedToTheirLastPicture) {
    // 200 folders of 21 bytes: the deepest paths are over 4,400 bytes long.
    // A picture in each, and a broken one near the bottom.
    constexpr std::size_t kLevels = 200, kBroken = 190;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kLevels; ++i) {
        char name[32];
        // Names run long_folder_name_x000 to long_folder_name_x199. The %03zu keeps each one 21
        // characters long.
        std::snprintf(name, sizeof name, "long_folder_name_x%03zu", i);
        names.push_back(name);
    }
    fs::create_directory(In("tief"));
    DeepTree source(In("tief"));
    const auto picture = EncodeJpeg(40, 30, TestPattern(40, 30), 75);
    // Level 1 is names[0] below tief. Each level holds one good picture, p<level>.jpg. Level 190
    // also holds kaputt.jpg, which is only three bytes: the start-of-image marker and one more
    // 0xFF.
    for (std::size_t level = 1; level <= kLevels; ++level) {
        const int folder = source.Open(names, level, true);
        ASSERT_GE(folder, 0) << level;
        DeepTree::Write(folder, "p" + std::to_string(level) + ".jpg", picture);
        if (level == kBroken) DeepTree::Write(folder, "kaputt.jpg", {0xFF, 0xD8, 0xFF});
        ::close(folder);
    }
    // The broken picture's path as the run must print it. It is built as a string because the
    // kernel cannot resolve a path this long.
    std::string brokenPath = In("tief");
    for (std::size_t i = 0; i < kBroken; ++i)
        brokenPath += "/" + names[i];
    brokenPath += "/kaputt.jpg";
    // Confirms the premise: the path the program reports is past the 4,096-byte limit.
    ASSERT_GT(brokenPath.size(), 4096u);

    struct Case {
        std::vector<std::string> args;
        std::string written; // the name each picture gets
    };
    const Case cases[] = {
        {{"resize", "--size", "20x15", "--recursive", "--out", "klein", "tief"}, ".jpg"},
        {{"convert", "jpg2png", "--recursive", "--out", "klein", "tief"}, ".png"},
        {{"resize", "--size", "20x15", "--recursive", "--overwrite", "tief"}, ".jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 3]);
        fs::remove_all(In("klein"));
        fs::create_directory(In("klein"));
        const ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.status, 1);
        // Every picture found is counted, and the one that fails is named.
        EXPECT_NE(run.err.find("[201/201] "), std::string::npos);
        EXPECT_NE(
            run.err.find("Fertig: 200 von 201 Bildern geschrieben.\n\nFehlerhafte Bilder:\n\"" +
                         brokenPath + "\": "),
            std::string::npos)
            << run.err.substr(run.err.find("Fertig"), 200);
        // In the third case the second-to-last argument is --overwrite. In the other two it is
        // klein.
        const bool overwrite = c.args[c.args.size() - 2] == "--overwrite";
        // With --out the whole tree is rebuilt below klein/tief. With --overwrite it is checked in
        // place.
        DeepTree written(overwrite ? In("tief") : In("klein/tief"));
        for (std::size_t level = 1; level <= kLevels; ++level) {
            const int folder = written.Open(names, level);
            ASSERT_GE(folder, 0) << "no folder at level " << level;
            const std::string stem = "p" + std::to_string(level);
            const auto bytes = DeepTree::Read(folder, stem + c.written);
            ::close(folder);
            if (c.written == ".png") {
                // The second byte of the PNG signature is 'P'.
                EXPECT_TRUE(bytes.size() > 8 && bytes[1] == 'P') << level;
            } else {
                ASSERT_FALSE(bytes.empty()) << level;
                // Every level's picture was resized to 20 wide, the deepest ones included.
                EXPECT_EQ(DecodeJpeg(bytes).width, 20) << level;
            }
        }
    }
}

// --- passing photos on: the options beyond the window's ----------------------

TEST_F(CliTest, UsageErrorsSayWhatIsWrong) {
    MakeJpeg(In("p.jpg"), 20, 10);
    fs::create_directories(In("fotos"));
    MakeJpeg(In("fotos/a.jpg"), 20, 10);
    testsupport::WriteFileBytes(In("plain-file"), {'x'});
    const std::string ownFolder = "ist der Ordner von";
    // Each case pairs a wrong command with a piece of the German message it must contain. An --out
    // folder that is the folder of a source is refused in three forms: "." for p.jpg, fotos/ for
    // the folder fotos, and fotos for fotos/a.jpg. Sizes are refused above 65500.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"resize", "--preset", "vga", "--out", "plain-file", "p.jpg"},
         "Der Zielordner \"plain-file\" ist kein Ordner, sondern eine Datei."},
        {{"resize", "--preset", "vga", "--overwrite", "-Urlaub.jpg"},
         "Unbekannte Option: -Urlaub.jpg\nDateinamen, die mit - beginnen, bitte nach -- "
         "angeben: -- -Urlaub.jpg\n"},
        {{"resize", "--preset", "vga", "--overwrite", "--suffix", "_k", "p.jpg"},
         "--suffix und --overwrite schließen einander aus"},
        {{"resize", "--preset", "vga", "--suffix", "", "p.jpg"}, "Ungültiger Text für --suffix"},
        {{"resize", "--preset", "vga", "--suffix", "a/b", "p.jpg"}, "Ungültiger Text für --suffix"},
        {{"resize", "--preset", "vga", "p.jpg"}, "--overwrite, --out ORDNER oder --suffix TEXT"},
        {{"resize", "--preset", "vga", "--out", ".", "p.jpg"}, "\".\" " + ownFolder + " \"p.jpg\""},
        {{"resize", "--preset", "vga", "--out", "fotos/", "fotos"}, ownFolder},
        {{"resize", "--preset", "vga", "--out", "fotos", "fotos/a.jpg"}, ownFolder},
        {{"resize", "--preset", "vga", "--overwrite", "--max-bytes", "0", "p.jpg"}, "--max-bytes"},
        {{"resize", "--preset", "vga", "--overwrite", "--max-bytes", "5G", "p.jpg"}, "--max-bytes"},
        {{"resize", "--preset", "vga", "--overwrite", "--max-bytes=-5K", "p.jpg"}, "--max-bytes"},
        {{"resize", "--preset", "vga", "--overwrite", "--null", "p.jpg"}, "--null"},
        {{"resize", "--preset", "vga", "--overwrite", "--files-from", "fehlt.txt"}, "fehlt.txt"},
        {{"resize", "--preset", "vga", "--overwrite", "--files-from", "fotos"},
         "Die Liste \"fotos\" für --files-from ist ein Ordner, keine Datei."},
        {{"resize", "--preset", "vga", "--overwrite", "--quiet", "--quiet", "p.jpg"},
         "Die Option --quiet ist mehrfach angegeben."},
        {{"convert", "jpg2bmp", "--out", "fotos", "--keep-date", "p.jpg"},
         "Unbekannte Option: --keep-date\n"},
        {{"resize", "--size", "800x", "--overwrite", "p.jpg"}, "BREITExHÖHE"},
        // A JPEG holds no side above 65500: refused before any picture fails on it.
        {{"resize", "--size", "65501x600", "--overwrite", "p.jpg"}, "je 1 bis 65500"},
        {{"resize", "--size", "600x65501", "--overwrite", "p.jpg"}, "je 1 bis 65500"},
        {{"resize", "--preset", "vga", "--overwrite", "--replace", "p.jpg"},
         "--replace gilt für resize nur mit --suffix"},
        {{"resize", "--preset", "vga", "--out", "fotos", "--replace", "p.jpg"},
         "--replace gilt für resize nur mit --suffix"},
    };
    const auto before = ReadFileBytes(In("p.jpg"));
    for (const auto& [args, message] : cases) {
        std::string line;
        for (auto& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("varnelo-cli: ")) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("\nAlle Optionen zeigt: varnelo-cli --help\n")) << run.err;
    }
    // After all the cases, the source and the fotos folder are as they were.
    EXPECT_EQ(ReadFileBytes(In("p.jpg")), before);
    EXPECT_EQ(Listing(In("fotos")), std::vector<fs::path>{"a.jpg"});

    // A preset in capitals is a preset.
    ProgramRun run = Cli({"resize", "--preset", "VgA", "--overwrite", "p.jpg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadJpeg(In("p.jpg"))->width, 640);
}

// No argument gave a picture: status 2 and a message; a folder without
// pictures among others stays a note.
TEST_F(CliTest, ARunWithoutAnyPictureEndsWithStatusTwo) {
    fs::create_directories(In("leer"));
    fs::create_directories(In("texte"));
    testsupport::WriteFileBytes(In("texte/notiz.txt"), {'x'});
    fs::create_directories(In("fotos"));
    MakeJpeg(In("fotos/a.jpg"), 20, 10);
    // leer is empty and texte holds only a .txt file, so no argument names a picture. The run ends
    // with status 2 and prints no summary.
    ProgramRun run = Cli({"resize", "--preset", "vga", "--overwrite", "leer", "texte"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Keines der Argumente nennt ein passendes Bild; es wurde nichts "
                           "geschrieben.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Fertig"), std::string::npos) << run.err;
    // A folder holding only text ends a convert run with status 2 as well.
    run = Cli({"convert", "png2jpg", "--out", "fotos", "texte"});
    EXPECT_EQ(run.status, 2) << run.err;

    // With a folder of pictures among the arguments, the empty one stays a note and the summary
    // uses the singular.
    run = Cli({"resize", "--preset", "vga", "--overwrite", "leer", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Im Ordner \"leer\" ist kein passendes Bild."), std::string::npos);
    EXPECT_NE(run.err.find("Fertig: 1 Bild geschrieben."), std::string::npos) << run.err;
}

TEST_F(CliTest, SuffixWritesCopiesAndNeverReplacesAnOriginal) {
    fs::create_directories(In("fotos/tag2"));
    MakeJpeg(In("fotos/a.jpg"), 40, 30);
    MakeJpeg(In("fotos/B.JPEG"), 40, 30);
    MakeJpeg(In("fotos/tag2/c.jpg"), 40, 30);
    const auto originals = Tree(In("fotos"));

    // --suffix writes each copy beside its original, with the text before a .jpg extension: B.JPEG
    // gives B_klein.jpg. Every original's bytes stay the same.
    ProgramRun run =
        Cli({"resize", "--preset", "vga", "--recursive", "--suffix", "_klein", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto after = Tree(In("fotos"));
    for (const auto& [name, bytes] : originals)
        EXPECT_EQ(after[name], bytes) << name << " replaced";
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B.JPEG", "B_klein.jpg", "a.jpg", "a_klein.jpg",
                                               "tag2/c.jpg", "tag2/c_klein.jpg"}));
    EXPECT_EQ(ReadJpeg(In("fotos/tag2/c_klein.jpg"))->width, 640);

    // Again: the copies are passed over, not shrunk again, and are replaced
    // only when asked.
    run = Cli({"resize", "--size", "20x15", "--recursive", "--suffix", "_klein", "fotos"});
    // The second run's copies already exist, so each is refused without --replace, giving status 1
    // and an unchanged tree.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Tree(In("fotos")) == after) << "a copy replaced without --replace";
    run = Cli(
        {"resize", "--size", "20x15", "--recursive", "--suffix", "_klein", "--replace", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Six files: three originals and three replaced copies. There is no a_klein_klein.jpg, so the
    // copies were not worked on as sources.
    EXPECT_EQ(Tree(In("fotos")).size(), 6u);
    EXPECT_NE(run.err.find("Fertig: 3 Bilder geschrieben."), std::string::npos) << run.err;

    // Into --out, the folder of the originals included, under the suffixed name.
    fs::create_directories(In("klein"));
    run = Cli(
        {"resize", "--preset", "vga", "--suffix", "-k", "--out", "klein", "fotos", "--out=fotos"});
    // --out given twice is a usage error, status 2.
    EXPECT_EQ(run.status, 2) << "--out twice";
    run = Cli({"resize", "--preset", "vga", "--suffix", "-k", "--out", "klein", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --recursive, only the top of fotos is taken, and there the _klein copies count as
    // sources too. Each gets -k, and tag2 is not entered.
    EXPECT_EQ(Listing(In("klein/fotos")),
              (std::vector<fs::path>{"B-k.jpg", "B_klein-k.jpg", "a-k.jpg", "a_klein-k.jpg"}));
    // --out may name the originals' own folder when a suffix makes the names differ.
    run = Cli({"resize", "--preset", "vga", "--suffix", "-k", "--out", "fotos", "fotos/a.jpg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadJpeg(In("fotos/a-k.jpg")));

    // A copy whose name is that of another original named in the run is refused.
    const auto original = ReadFileBytes(In("fotos/a-k.jpg"));
    // a.jpg's copy would be a-k.jpg, which is itself a source of this run. That copy is refused,
    // giving status 1, while a-k.jpg's own copy, a-k-k.jpg, is written.
    run = Cli({"resize", "--preset", "vga", "--suffix", "-k", "fotos/a.jpg", "fotos/a-k.jpg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ist selbst ein Original dieses Laufs; sie wird nicht ersetzt."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFileBytes(In("fotos/a-k.jpg")), original);
    EXPECT_TRUE(ReadJpeg(In("fotos/a-k-k.jpg")));
}

TEST_F(CliTest, FilesFromTakesEveryNameAsTheCommandLineWould) {
    const std::vector<std::string> names = {"mit Leer.jpg", "-strich.jpg", "zeilen\numbruch.jpg"};
    for (const auto& name : names)
        MakeJpeg(In(name), 40, 30);
    fs::create_directories(In("out"));
    testsupport::WriteFileBytes(In("liste.txt"), {});
    // The list file holds only the first two names; the name with a newline cannot be listed one
    // per line.
    const std::string lines = "mit Leer.jpg\n-strich.jpg\n";
    testsupport::WriteFileBytes(In("liste.txt"),
                                std::vector<std::uint8_t>(lines.begin(), lines.end()));
    std::string nul;
    // Each name ends in a NUL, the form --null reads.
    for (const auto& name : names)
        nul += name + '\0';

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<fs::path> written;
    };
    // With --null the name containing a newline comes through. Names from a list need no "--" even
    // when they begin with "-". In the last case, -strich.jpg comes from the command line after
    // "--" and the list adds the other name.
    const Case cases[] = {
        {{"--files-from", "liste.txt"}, "", {"-strich.jpg", "mit Leer.jpg"}},
        {{"--files-from", "-", "--null"},
         nul,
         {"-strich.jpg", "mit Leer.jpg", "zeilen\numbruch.jpg"}},
        // Windows line ends.
        {{"--files-from", "-"}, "mit Leer.jpg\r\n-strich.jpg\r\n", {"-strich.jpg", "mit Leer.jpg"}},
        // The list follows the command line's files.
        {{"--files-from=-", "--", "-strich.jpg"},
         "mit Leer.jpg\n",
         {"-strich.jpg", "mit Leer.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::remove_all(In("out"));
        fs::create_directories(In("out"));
        std::vector<std::string> args{"resize", "--size", "20x15", "--out", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = Cli(args, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Listing(In("out")), c.written);
        for (const auto& name : c.written)
            EXPECT_EQ(ReadJpeg(In("out") / name)->width, 20) << name;
    }
    ProgramRun run =
        Cli({"convert", "jpg2png", "--out", "out", "--files-from", "-", "--null"}, nul);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(In("out/zeilen\numbruch.png")));
    // The progress line shows the newline in the name as a backslash and an n, so each picture
    // keeps one line.
    EXPECT_NE(run.err.find("[1/3] mit Leer.jpg\n[2/3] -strich.jpg\n[3/3] zeilen\\numbruch.jpg\n"),
              std::string::npos)
        << run.err;

    // Standard input redirected from a folder is a usage error, not an empty list.
    const std::string command = std::string("cd '") + dir.Path().string() + "' && '" + VARNELO_CLI +
                                "' resize --preset vga --out out --files-from - < . 2>err.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const auto err = testsupport::ReadFileBytes(In("err.txt"));
    EXPECT_NE(std::string(err.begin(), err.end()).find("ist ein Ordner"), std::string::npos);
}

TEST_F(CliTest, QuietRunsKeepTheFailuresAndTheStatusAndTimesAreKept) {
    MakeJpeg(In("a.jpg"), 40, 30);
    MakeJpeg(In("b.jpg"), 40, 30);
    testsupport::WriteFileBytes(In("leer.jpg"), {});
    // 400 days back, so a kept time is told apart from a fresh one.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(In("a.jpg"), when);
    fs::create_directories(In("out"));
    ProgramRun run = Cli({"resize", "--preset", "vga", "--quiet", "--keep-mtime", "--out", "out",
                          "a.jpg", "leer.jpg"});
    // --quiet drops the progress and the summary but keeps the failure list and status 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Fehlerhafte Bilder:\n\"" + fs::canonical(dir.Path()).string() +
                           "/leer.jpg\": JPEG-Fehler #42 (leere Datei).\n");
    // --keep-mtime gives the result its source's time of last change.
    EXPECT_EQ(fs::last_write_time(In("out/a.jpg")), when);

    // Over the original too; and a clean quiet run says nothing at all.
    run = Cli({"convert", "jpg2bmp", "--quiet", "--keep-mtime", "--out", "out", "a.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fs::last_write_time(In("out/a.bmp")), when);
    // a.jpg keeps its old time through --overwrite. b.jpg's time was never set back, so its
    // rewrite must not match the old time.
    run = Cli({"resize", "--size", "20x15", "--keep-mtime", "--overwrite", "a.jpg", "b.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadJpeg(In("a.jpg"))->width, 20);
    EXPECT_EQ(fs::last_write_time(In("a.jpg")), when);
    EXPECT_NE(fs::last_write_time(In("b.jpg")), when);
}

TEST_F(CliTest, MaxBytesNamesTheQualitiesAndRefusesWhatCannotFit) {
    MakeJpeg(In("a.jpg"), 400, 300);
    MakeJpeg(In("b.jpg"), 200, 150);
    fs::create_directories(In("out"));
    // At quality 90: the larger picture is over the limit, the smaller one within.
    ProgramRun full = Cli({"resize", "--size", "400x300", "--out", "out", "a.jpg", "b.jpg"});
    ASSERT_EQ(full.status, 0) << full.err;
    // The mean of the two sizes at quality 90. It lies between them, so a.jpg is over the limit
    // and b.jpg within it.
    const auto limit = (fs::file_size(In("out/a.jpg")) + fs::file_size(In("out/b.jpg"))) / 2;
    ASSERT_GT(fs::file_size(In("out/b.jpg")), 0u);
    ASSERT_LT(fs::file_size(In("out/b.jpg")) / 2, limit);

    // --fit with --shrink-only keeps b.jpg at 200x150 instead of enlarging it to 400x300.
    // --max-bytes lowers the quality of any picture over the limit, and the summary names the
    // lowest quality used.
    ProgramRun run = Cli({"resize", "--size", "400x300", "--fit", "--shrink-only", "--max-bytes",
                          std::to_string(limit), "--out", "out", "a.jpg", "b.jpg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(fs::file_size(In("out/a.jpg")), limit);
    EXPECT_LE(fs::file_size(In("out/b.jpg")), limit);
    EXPECT_EQ(ReadJpeg(In("out/b.jpg"))->width, 200) << "--shrink-only";
    // Without --fit no side grows either: only the longer side is shrunk.
    MakeJpeg(In("flach.jpg"), 1000, 300);
    MakeJpeg(In("hoch.jpg"), 300, 1000);
    ProgramRun kept = Cli(
        {"resize", "--preset", "vga", "--shrink-only", "--out", "out", "flach.jpg", "hoch.jpg"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    const auto flat = ReadJpeg(In("out/flach.jpg")), tall = ReadJpeg(In("out/hoch.jpg"));
    ASSERT_TRUE(flat && tall);
    EXPECT_EQ(std::pair(flat->width, flat->height), std::pair(640, 300));
    EXPECT_EQ(std::pair(tall->width, tall->height), std::pair(300, 640));
    // run still holds the --max-bytes run from above. The kept run's summary is not checked.
    const auto summary = run.err.find("Fertig: 2 Bilder geschrieben (Qualität ");
    ASSERT_NE(summary, std::string::npos) << run.err;
    int lowest = 0;
    // sscanf returns 1 only when the literal text before %d matched byte for byte and a number was
    // read.
    EXPECT_EQ(std::sscanf(run.err.c_str() + summary,
                          "Fertig: 2 Bilder geschrieben (Qualität %d bis 90).", &lowest),
              1)
        << run.err;
    // Below 90, so at least one picture was written at a lower quality.
    EXPECT_LT(lowest, 90);

    fs::remove(In("out/a.jpg"));
    // 1K means 1024 bytes, as the expected message says. Even at quality 20 the 400x300 picture is
    // larger, so it is not written and the run ends with status 1.
    run = Cli({"resize", "--size", "400x300", "--max-bytes", "1K", "--out", "out", "a.jpg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a.jpg\": Auch mit Qualität 20 wird das Bild "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" Bytes groß, mehr als die erlaubten 1024 Bytes; es wurde nicht "
                           "geschrieben.\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(In("out/a.jpg")));
}

TEST_F(CliTest, ErrorsNameTheDestinationInFullAndTheJpegCauseInWords) {
    MakeJpeg(In("a.jpg"), 40, 30);
    // A JPEG whose frame header marker has been overwritten: its scan comes first.
    auto damaged = EncodeJpeg(40, 30, TestPattern(40, 30), 75);
    // The first 0xFF 0xC0 pair is taken as the baseline frame header marker and turned into 0xFF
    // 0xE5, an application marker. Decoders then skip the frame header and reach the scan before
    // it.
    for (std::size_t i = 0; i + 1 < damaged.size(); ++i)
        if (damaged[i] == 0xFF && damaged[i + 1] == 0xC0) {
            damaged[i + 1] = 0xE5;
            break;
        }
    testsupport::WriteFileBytes(In("kaputt.jpg"), damaged);
    fs::create_directories(In("ro"));
    MakeJpeg(In("ro/a.jpg"), 4, 3);
    // The destination ro/a.jpg is made read-only, so resizing a.jpg into ro cannot create it. The
    // message names the destination by its full path.
    fs::permissions(In("ro/a.jpg"), fs::perms::owner_read | fs::perms::group_read);
    ProgramRun run = Cli({"resize", "--preset", "vga", "--out", "ro", "a.jpg", "kaputt.jpg"});
    EXPECT_EQ(run.status, 1);
    const std::string full = fs::canonical(dir.Path()).string();
    EXPECT_NE(run.err.find("\"" + full + "/a.jpg\": Datei \"" + full +
                           "/ro/a.jpg\" kann nicht erstellt "
                           "werden."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\"" + full + "/kaputt.jpg\": JPEG-Fehler #62 (beschädigte Daten).\n"),
              std::string::npos)
        << run.err;
}

// --- interruption --------------------------------------------------------------

TEST_F(CliTest, HeifPhotosBecomeJpegsBesideThemAndNeverReplaceAnotherFile) {
    // The test is skipped unless the heic test data is present.
    REQUIRE_TESTDATA("heic");
    const fs::path heif = testsupport::TestDataDir() / "heic" / "RGB_8__29x100.heif";
    fs::create_directories(In("fotos"));
    // The same portrait picture under three extensions, in upper and lower case.
    for (const char* name : {"A.HEIC", "B.heif", "C.hif"})
        fs::copy_file(heif, fs::path(In("fotos")) / name);
    const std::vector<std::uint8_t> keep{'k', 'e', 'e', 'p'};
    // C.jpg takes C.hif's destination, so that one is refused.
    testsupport::WriteFileBytes(In("fotos/C.jpg"), keep); // the phone's own export, say
    const auto original = ReadFileBytes(In("fotos/A.HEIC"));

    // --overwrite on HEIF photos writes a JPEG beside each one. The 40x30 size turns to 30x40 for
    // the portrait picture.
    ProgramRun run = Cli({"resize", "--size", "40x30", "--overwrite", "fotos"});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const char* name : {"A", "B"}) {
        const DecodedJpeg jpeg =
            DecodeJpeg(ReadFileBytes(In("fotos/" + std::string(name) + ".jpg")));
        EXPECT_EQ(jpeg.width, 30) << name << ": portrait, the size turned";
        EXPECT_EQ(jpeg.height, 40) << name;
    }
    EXPECT_EQ(ReadFileBytes(In("fotos/C.jpg")), keep);
    EXPECT_EQ(ReadFileBytes(In("fotos/A.HEIC")), original) << "the original is never replaced";
    // The destination by its full path, as every creation error names it.
    EXPECT_NE(run.err.find("C.hif\": Datei \"" + In("fotos/C.jpg") +
                           "\" kann nicht erstellt werden. Eine Datei "
                           "dieses Namens ist schon vorhanden."),
              std::string::npos)
        << run.err;
    // Six files: the three originals, A.jpg, B.jpg, and the kept C.jpg.
    EXPECT_EQ(Listing(In("fotos")).size(), 6u);

    // Into a folder: under today's rules, the name with ".jpg".
    fs::create_directories(In("out"));
    run = Cli({"resize", "--preset", "vga", "--out", "out", "fotos/A.HEIC"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(In("out")), std::vector<fs::path>{"A.jpg"});

    // heic2png takes all three spellings from the folder and writes them below out/fotos.
    run = Cli({"convert", "heic2png", "--out", "out", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"A.png", "B.png", "C.png"})
        EXPECT_TRUE(fs::exists(In("out/fotos/") + name)) << name;
}

TEST_F(CliTest, AvifAndWebpPicturesAreResizedAndConvertedLikeHeifPhotos) {
    // The test is skipped unless all four tools are installed.
    REQUIRE_TOOL("cwebp", "webp");
    REQUIRE_TOOL("img2webp", "webp");
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("convert", "imagemagick");
    fs::create_directories(In("fotos"));
    MakeJpeg(In("quelle.jpg"), 40, 30);
    // Makes a WebP with a mixed-case extension, an AVIF, and a two-frame animated WebP from the
    // JPEG and a plain blue PNG. quelle.jpg and blau.png lie outside fotos.
    const std::string make = "cwebp -quiet -q 80 '" + In("quelle.jpg") + "' -o '" +
                             In("fotos/W.WebP") + "' && heif-enc --avif -q 60 '" +
                             In("quelle.jpg") + "' -o '" + In("fotos/A.avif") +
                             "' >/dev/null 2>&1 && convert -size 40x30 xc:blue '" + In("blau.png") +
                             "' && img2webp -lossy '" + In("quelle.jpg") + "' '" + In("blau.png") +
                             "' -o '" + In("fotos/anim.webp") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto original = ReadFileBytes(In("fotos/W.WebP"));

    // Without --fit the size is taken as given: the 40x30 sources become 20x16, where fitting
    // would give 20x15.
    ProgramRun run = Cli({"resize", "--size", "20x16", "--overwrite", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"A", "W", "anim"}) {
        const DecodedJpeg jpeg =
            DecodeJpeg(ReadFileBytes(In("fotos/" + std::string(name) + ".jpg")));
        EXPECT_EQ(jpeg.width, 20) << name;
        EXPECT_EQ(jpeg.height, 16) << name;
    }
    EXPECT_EQ(ReadFileBytes(In("fotos/W.WebP")), original) << "the original is never replaced";
    EXPECT_NE(run.err.find("Hinweis: \"fotos/anim.webp\""
                           ": animiertes WebP-Bild, nur das erste von 2 Einzelbildern "
                           "übernommen.\n"),
              std::string::npos)
        << run.err;

    // Each conversion mode takes its own kind from the folder, and only that.
    fs::create_directories(In("out"));
    run = Cli({"convert", "avif2png", "--out", "out", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    // avif2png takes only A.avif from fotos. Neither the WebP files nor the JPEGs just written
    // there are taken.
    EXPECT_EQ(Listing(In("out/fotos")), std::vector<fs::path>{"A.png"});
    run = Cli({"convert", "webp2bmp", "--out", "out", "fotos"});
    EXPECT_EQ(run.status, 0) << run.err;
    // webp2bmp adds both WebP files, the animated one from its first frame.
    EXPECT_EQ(Listing(In("out/fotos")), (std::vector<fs::path>{"A.png", "W.bmp", "anim.bmp"}));
}

// Run with one picture at a time and with two: every picture in hand is
// finished or dropped whole.
class CliInterruptTest : public CliTest, public ::testing::WithParamInterface<int> {
protected:
    // Thirty copies of one 600x400 picture, p0.jpg to p29.jpg.
    static constexpr int kPictures = 30;

    void SetUp() override {
        fs::create_directory(In("out"));
        MakeJpeg(In("p0.jpg"), 600, 400);
        for (int i = 1; i < kPictures; ++i)
            fs::copy_file(In("p0.jpg"), In("p" + std::to_string(i) + ".jpg"));
    }
    std::vector<std::string> Args() {
        // Large results, so a picture takes a while to encode and write.
        std::vector<std::string> args{
            "resize", "--size", "3000x2000", "--out", "out", "--jobs", std::to_string(GetParam())};
        // GetParam() is the job count, 1 or 2.
        for (int i = 0; i < kPictures; ++i)
            args.push_back("p" + std::to_string(i) + ".jpg");
        return args;
    }
    // Every destination is absent or a complete picture, and nothing else is
    // in the folder. Gives how many were written.
    int CheckDestinations() {
        // Files that fail the checks are still counted, so the caller's bounds include them.
        int written = 0;
        for (const auto& name : Listing(In("out"))) {
            SCOPED_TRACE(name.string());
            EXPECT_TRUE(name.string().starts_with("p") && name.extension() == ".jpg")
                << "left behind";
            auto facts = ReadJpeg(In("out") / name);
            EXPECT_TRUE(facts) << "incomplete";
            if (facts) {
                EXPECT_EQ(facts->width, 3000);
            }
            ++written;
        }
        return written;
    }
};

TEST_P(CliInterruptTest, FirstSignalFinishesThePicturesInHandAndStops) {
    fs::path outFile = scratch.Path() / "stdout.txt";
    Spawned program(Args(), dir.Path(), outFile);
    // Returns once the first progress line is out, so a picture is in hand when SIGINT arrives.
    ASSERT_TRUE(program.WaitForError("[1/"));
    program.Signal(SIGINT);
    ProgramRun run = program.Finish(outFile);
    EXPECT_EQ(run.signal, SIGINT) << "ends by the signal, for the calling shell";
    int written = CheckDestinations();
    EXPECT_GE(written, 1) << "the picture in hand is finished";
    // Fewer than 30 means the run stopped before the end.
    EXPECT_LT(written, kPictures) << run.err;
    // The abort message counts the pictures written against the 30 named, and must match the files
    // found.
    EXPECT_NE(run.err.find("Abgebrochen: " + std::to_string(written) + " von 30 Bildern"),
              std::string::npos)
        << run.err;
}

TEST_P(CliInterruptTest, SecondSignalDuringTheWriteRemovesTheTemporaryFiles) {
    // The second signal is sent the moment the picture in hand's temporary
    // file appears, so it lands while that file is being written (or, when
    // the write is quicker than the signal, just after the rename).
    int caughtMidWrite = 0;
    // Up to five attempts, stopping at the first that catches a write midway. When none does, a
    // note is printed and the test still passes.
    for (int attempt = 0; attempt < 5 && caughtMidWrite == 0; ++attempt) {
        SCOPED_TRACE(attempt);
        fs::remove_all(In("out"));
        fs::create_directory(In("out"));
        // The watch is set before the spawn, so no file created in out is missed.
        int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, In("out").c_str(), IN_CREATE), 0);
        fs::path outFile = scratch.Path() / "stdout.txt";
        Spawned program(Args(), dir.Path(), outFile);
        ASSERT_TRUE(program.WaitForError("[1/"));
        program.Signal(SIGTERM);
        // Taken as the first one before the second is sent (two pending
        // signals of one kind would merge into one).
        ASSERT_TRUE(program.WaitForError("Abbruch:"));
        std::string temporary;
        // Aligned so the bytes can be read as inotify_event records.
        alignas(inotify_event) char events[4096];
        const auto deadline = Clock::now() + Spawned::kDeadline;
        while (temporary.empty()) {
            pollfd ready{watch, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            ASSERT_TRUE(left > 0 && ::poll(&ready, 1, static_cast<int>(left)) == 1)
                << "no temporary file appeared";
            ssize_t n = ::read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            // Each record is the fixed header followed by len bytes of name. A name starting with
            // a dot is taken as the temporary file.
            for (char* p = events; p < events + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len && event->name[0] == '.') temporary = event->name;
                p += sizeof(inotify_event) + event->len;
            }
        }
        program.Signal(SIGTERM);
        ProgramRun run = program.Finish(outFile);
        ::close(watch);
        EXPECT_EQ(run.signal, SIGTERM);
        // The destination of the temporary file: absent means the write was
        // abandoned midway, which is the case this test is after.
        std::string destination = temporary.substr(1, temporary.find(".varnelo-") - 1);
        const bool midWrite = !fs::exists(fs::path(In("out")) / destination);
        if (midWrite) ++caughtMidWrite;
        // A loaded machine may let the write in hand finish and the program
        // end by the first signal before the second arrives: then it reports
        // as after one signal. Abandoning a write always says so.
        const bool immediate = run.err.find("Sofort abgebrochen") != std::string::npos;
        const bool endedByFirst = run.err.find("Abgebrochen: ") != std::string::npos;
        if (midWrite) {
            EXPECT_TRUE(immediate) << run.err;
        } else {
            EXPECT_TRUE(immediate || endedByFirst) << run.err;
        }
        // Only pictures in hand at the first signal can have been finished.
        EXPECT_LE(CheckDestinations(), caughtMidWrite ? GetParam() - 1 : GetParam());
    }
    if (caughtMidWrite == 0)
        std::cout << "note: every write here finished before the signal arrived\n";
}

// The two instances are named by their job count, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Jobs, CliInterruptTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param); });

} // namespace
