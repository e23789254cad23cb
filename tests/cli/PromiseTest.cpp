// The promise of every run, stated once over layouts a user meets and every
// way of choosing where the results go: exactly the files the run reports as
// written change, each is a complete picture of the source it claims, nothing
// else changes (no file is replaced that the options do not ask to replace),
// a file reached twice is worked once, and the summary's count is true.
// --jobs 2 gives the files of --jobs 1.
#include "JpegTestUtil.h"
#include "LibpngReference.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<int, 3>;

struct Run {
    int status = -1;
    std::string err;
};

// varnelo-cli in `cwd`, standard input empty, standard error kept.
Run RunCli(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& scratch) {
    const fs::path errFile = scratch / "stderr.txt";
    std::vector<std::string> all{VARNELO_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(VARNELO_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Run run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes err = ReadFileBytes(errFile);
    run.err.assign(err.begin(), err.end());
    return run;
}

// --- what is on disk ----------------------------------------------------------

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const Identity&) const = default;
};

struct FileState {
    Identity id;
    Bytes bytes; // a symbolic link: its target
};

// Every file and link below `root` by its path relative to it.
std::map<std::string, FileState> Snapshot(const fs::path& root) {
    std::map<std::string, FileState> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        FileState state{{st.st_dev, st.st_ino}, {}};
        if (S_ISLNK(st.st_mode)) {
            const std::string target = fs::read_symlink(e.path()).string();
            state.bytes.assign(target.begin(), target.end());
        } else {
            state.bytes = ReadFileBytes(e.path());
        }
        files[fs::relative(e.path(), root).string()] = std::move(state);
    }
    return files;
}

// The mean colour of a complete picture, nullopt for anything else (a JPEG
// cut short decodes with a warning).
std::optional<Colour> MeanColour(const fs::path& path) {
    const Bytes bytes = ReadFileBytes(path);
    std::vector<std::uint8_t> rgb;
    int channels = 3;
    if (path.extension() == ".png") {
        auto png = pngtest::DecodeWithLibpng(bytes, nullptr, true);
        if (!png || png->bitDepth != 8 || png->channels < 3) return std::nullopt;
        channels = png->channels;
        for (auto& row : png->rows)
            rgb.insert(rgb.end(), row.begin(), row.end());
    } else {
        try {
            auto jpeg = testsupport::DecodeJpeg(bytes);
            if (jpeg.warnings) return std::nullopt;
            rgb = std::move(jpeg.rgb);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (rgb.empty()) return std::nullopt;
    std::array<long, 3> sum{};
    for (std::size_t i = 0; i + 2 < rgb.size(); i += static_cast<std::size_t>(channels))
        for (int c = 0; c < 3; ++c)
            sum[c] += rgb[i + static_cast<std::size_t>(c)];
    const long pixels = static_cast<long>(rgb.size() / static_cast<std::size_t>(channels));
    return Colour{int(sum[0] / pixels), int(sum[1] / pixels), int(sum[2] / pixels)};
}

// --- the table ----------------------------------------------------------------

// Which files that were there before a run may change, by the options.
enum class MayReplace {
    Nothing,      // --suffix, convert without --replace
    Sources,      // --overwrite: the originals named
    OutFolder,    // --out without --suffix (resize), convert --replace
    SuffixedNames // --suffix --replace: the copies' names
};

struct OptionSet {
    const char* name;
    // "OUT" stands for the layout's target folder, "MODE" for its conversion.
    std::vector<std::string> args;
    MayReplace mayReplace;
};

const std::vector<OptionSet>& OptionSets() {
    static const std::vector<OptionSet> sets{
        {"overwrite", {"resize", "--size", "16x12", "--overwrite"}, MayReplace::Sources},
        {"out", {"resize", "--size", "16x12", "--out", "OUT"}, MayReplace::OutFolder},
        {"suffix", {"resize", "--size", "16x12", "--suffix", "_k"}, MayReplace::Nothing},
        {"suffix-replace",
         {"resize", "--size", "16x12", "--suffix", "_k", "--replace"},
         MayReplace::SuffixedNames},
        {"out-suffix", {"resize", "--size", "16x12", "--out", "OUT", "--suffix", "_k"},
         MayReplace::Nothing},
        {"convert", {"convert", "MODE", "--out", "OUT"}, MayReplace::Nothing},
        {"convert-replace", {"convert", "MODE", "--replace", "--out", "OUT"},
         MayReplace::OutFolder},
    };
    return sets;
}

struct Layout {
    const char* name;
    // Makes the files below the folder; gives the colour of each source by
    // its path (a link or a second name of a file has its file's colour).
    std::function<void(const fs::path& root, std::map<std::string, Colour>& colours)> make;
    std::vector<std::string> args;
    std::string out; // the target folder of --out
    std::string convertMode = "jpg2png";
};

void Solid(const fs::path& path, Colour colour, std::map<std::string, Colour>& colours,
           const fs::path& root) {
    fs::create_directories(path.parent_path());
    constexpr int w = 24, h = 18;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < w * h; ++i)
        rgb.insert(rgb.end(), {std::uint8_t(colour[0]), std::uint8_t(colour[1]),
                               std::uint8_t(colour[2])});
    testsupport::WriteFileBytes(path, testsupport::EncodeJpeg(w, h, rgb, 95));
    colours[fs::relative(path, root).string()] = colour;
}

constexpr Colour kRed{220, 30, 30}, kGreen{30, 200, 40}, kBlue{30, 40, 220},
    kYellow{230, 220, 30}, kGrey{128, 128, 128};

const std::vector<Layout>& JpegLayouts() {
    static const std::vector<Layout> layouts{
        {"originals beside earlier copies and an unrelated A_k.jpg",
         [](const fs::path& root, auto& colours) {
             Solid(root / "fotos/A.jpg", kRed, colours, root);
             Solid(root / "fotos/B.jpg", kGreen, colours, root);
             Solid(root / "fotos/A_k.jpg", kBlue, colours, root); // another photo
             Solid(root / "out/fotos/A.jpg", kYellow, colours, root);
             Solid(root / "out/fotos/B.png", kGrey, colours, root); // stands for a picture
         },
         {"fotos"},
         "out"},
        {"one photo by path, folder, .., symbolic link and hard link",
         [](const fs::path& root, auto& colours) {
             Solid(root / "dup/a.jpg", kRed, colours, root);
             fs::create_directories(root / "other");
             fs::create_hard_link(root / "dup/a.jpg", root / "other/hard.jpg");
             fs::create_symlink("dup/a.jpg", root / "link.jpg");
             fs::create_directories(root / "out");
         },
         {"dup/a.jpg", "dup", "dup/../dup/a.jpg", "link.jpg", "other/hard.jpg"},
         "out"},
        {"two photos of one name from two folders",
         [](const fs::path& root, auto& colours) {
             Solid(root / "a/x.jpg", kRed, colours, root);
             Solid(root / "b/x.jpg", kGreen, colours, root);
             fs::create_directories(root / "out");
         },
         {"a/x.jpg", "b/x.jpg"},
         "out"},
        {"a list naming photos again",
         [](const fs::path& root, auto& colours) {
             Solid(root / "a.jpg", kRed, colours, root);
             Solid(root / "b.jpg", kGreen, colours, root);
             Solid(root / "c.jpg", kBlue, colours, root);
             const std::string list = "a.jpg\nb.jpg\na.jpg\nc.jpg\n./b.jpg\n";
             std::ofstream(root / "liste.txt", std::ios::binary) << list;
             fs::create_directories(root / "out");
         },
         {"--files-from", "liste.txt"},
         "out"},
        {"the target folder is the originals' own",
         [](const fs::path& root, auto& colours) {
             Solid(root / "fotos/a.jpg", kRed, colours, root);
             Solid(root / "fotos/b.png", kGreen, colours, root); // an unrelated picture
         },
         {"fotos/a.jpg"},
         "fotos"},
    };
    return layouts;
}

// A source's identity (its file), from its path as the run names it.
std::optional<Identity> IdentityOf(const fs::path& root, const std::string& path,
                                   const std::map<std::string, FileState>& before) {
    std::error_code ec;
    const fs::path file = fs::canonical(fs::path(path).is_absolute() ? fs::path(path) : root / path, ec);
    if (ec) return std::nullopt;
    auto it = before.find(fs::relative(file, fs::canonical(root)).string());
    if (it == before.end()) return std::nullopt;
    return it->second.id;
}

struct Outcome {
    int status = -1;
    std::map<std::string, Bytes> changed; // relative path: the bytes now
};

// Runs one option set over one layout and checks the promise; gives what
// changed, for comparing the jobs.
Outcome CheckPromise(const Layout& layout, const OptionSet& options, int jobs, bool knownColours) {
    TempDir dir, scratch;
    const fs::path root = fs::canonical(dir.Path());
    std::map<std::string, Colour> colours;
    layout.make(root, colours);
    const auto before = Snapshot(root);

    std::vector<std::string> args;
    for (const auto& a : options.args)
        args.push_back(a == "OUT" ? layout.out : a == "MODE" ? layout.convertMode : a);
    args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    args.insert(args.end(), layout.args.begin(), layout.args.end());
    const Run run = RunCli(args, root, scratch.Path());
    const auto after = Snapshot(root);

    Outcome outcome;
    outcome.status = run.status;
    for (const auto& [path, state] : before)
        EXPECT_TRUE(after.contains(path)) << path << " is gone\n" << run.err;
    std::set<std::string> changed;
    for (const auto& [path, state] : after) {
        auto was = before.find(path);
        if (was == before.end() || was->second.id != state.id || was->second.bytes != state.bytes) {
            changed.insert(path);
            outcome.changed[path] = state.bytes;
        }
    }
    if (run.status == 2) {
        EXPECT_TRUE(changed.empty()) << "a refused command line wrote something\n" << run.err;
        EXPECT_EQ(run.err.find("Fertig"), std::string::npos) << run.err;
        return outcome;
    }
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;

    // What the run reports: the pictures begun, the failed ones, the count.
    std::set<Identity> begun, failed;
    std::size_t progressLines = 0;
    static const std::regex progress(R"(^\[\d+/\d+\] (.*)$)");
    static const std::regex failure(R"re(^"(/[^"]*)": .*$)re");
    std::smatch m;
    bool inFailures = false;
    std::size_t count = 0;
    bool counted = false;
    for (std::size_t at = 0; at < run.err.size();) {
        const std::size_t end = std::min(run.err.find('\n', at), run.err.size());
        const std::string line = run.err.substr(at, end - at);
        at = end + 1;
        if (line == "Fehlerhafte Bilder:") inFailures = true;
        if (!inFailures && std::regex_match(line, m, progress)) {
            ++progressLines;
            if (auto id = IdentityOf(root, m[1], before)) begun.insert(*id);
        } else if (inFailures && std::regex_match(line, m, failure)) {
            if (auto id = IdentityOf(root, m[1], before)) failed.insert(*id);
        } else if (line.starts_with("Fertig: ")) {
            count = std::stoul(line.substr(8));
            counted = true;
        }
    }
    EXPECT_TRUE(counted) << run.err;
    EXPECT_EQ(changed.size(), count) << "the summary's count is not the files written\n"
                                     << run.err;
    std::set<Identity> written;
    for (const Identity& id : begun)
        if (!failed.contains(id)) written.insert(id);
    EXPECT_EQ(progressLines, begun.size()) << "a file was worked more than once\n" << run.err;

    // Each changed file: allowed to change, complete, of the source it belongs to.
    std::map<Identity, Colour> sourceColour;
    for (const auto& [path, colour] : colours)
        sourceColour[before.at(path).id] = colour;
    std::multiset<Identity> pictured;
    for (const std::string& path : changed) {
        SCOPED_TRACE(path);
        if (auto was = before.find(path); was != before.end()) {
            const bool underOut = path.starts_with(layout.out + "/");
            const std::string stem = fs::path(path).stem().string();
            bool allowed = false;
            switch (options.mayReplace) {
            case MayReplace::Nothing:
                break;
            case MayReplace::Sources:
                allowed = written.contains(was->second.id);
                break;
            case MayReplace::OutFolder:
                allowed = underOut;
                break;
            case MayReplace::SuffixedNames:
                allowed = stem.ends_with("_k");
                break;
            }
            EXPECT_TRUE(allowed) << "replaced without being asked to\n" << run.err;
        }
        const auto colour = MeanColour(root / path);
        EXPECT_TRUE(colour) << "not a complete picture";
        if (!colour || !knownColours) continue;
        std::optional<Identity> nearest;
        int best = 1 << 30;
        for (const auto& [id, c] : sourceColour) {
            int d = 0;
            for (int i = 0; i < 3; ++i)
                d += std::abs(c[i] - (*colour)[i]);
            if (d < best) best = d, nearest = id;
        }
        EXPECT_TRUE(nearest && best < 40) << "of no source";
        if (nearest && best < 40) pictured.insert(*nearest);
    }
    if (knownColours) {
        EXPECT_EQ(pictured, std::multiset<Identity>(written.begin(), written.end()))
            << "the pictures written are not those reported\n"
            << run.err;
    }
    return outcome;
}

void CheckEveryOptionSet(const Layout& layout, bool knownColours) {
    for (const OptionSet& options : OptionSets()) {
        SCOPED_TRACE(std::string(layout.name) + ", " + options.name);
        Outcome one, two;
        {
            SCOPED_TRACE("--jobs 1");
            one = CheckPromise(layout, options, 1, knownColours);
        }
        {
            SCOPED_TRACE("--jobs 2");
            two = CheckPromise(layout, options, 2, knownColours);
        }
        EXPECT_EQ(one.status, two.status);
        EXPECT_TRUE(one.changed == two.changed) << "--jobs 2 wrote other files than --jobs 1";
    }
}

TEST(Promise, EveryLayoutAndEveryDestination) {
    for (const Layout& layout : JpegLayouts())
        CheckEveryOptionSet(layout, true);
}

// IMG.HEIC beside IMG.heic: both make IMG.jpg (IMG.png).
TEST(Promise, HeifPhotosOfOneNameInTwoCases) {
    REQUIRE_TESTDATA("heic");
    const fs::path heic = testsupport::TestDataDir() / "heic";
    const Layout layout{"IMG.HEIC beside IMG.heic",
                        [&heic](const fs::path& root, auto&) {
                            fs::copy_file(heic / "RGB_8__29x100.heif", root / "IMG.HEIC");
                            fs::copy_file(heic / "L_8__29x100.heif", root / "IMG.heic");
                            fs::create_directories(root / "out");
                        },
                        {"IMG.HEIC", "IMG.heic"},
                        "out"};
    CheckEveryOptionSet(layout, false);
}

// AVIF and WebP pictures of browsers and messengers, and PNG pictures: read
// only, so never replaced, each made into a JPEG of its own beside it or in
// the target folder, whatever JPEG of that name is there already. One is
// named twice, by the folder and by its path.
TEST(Promise, AvifAndWebpPicturesAreNeverReplaced) {
    REQUIRE_TOOL("convert", "imagemagick");
    REQUIRE_TOOL("heif-enc", "libheif-examples");
    REQUIRE_TOOL("cwebp", "webp");
    struct Format {
        const char* ext;
        const char* encode; // from in.png to out
        const char* mode;
    } formats[] = {{"avif", "heif-enc -A -q 90 in.png -o out", "avif2png"},
                   {"webp", "cwebp -quiet -q 90 in.png -o out", "webp2png"},
                   // written band by band into the JPEG, beside the phone's JPEG
                   {"png", "cp in.png out", "png2jpg"}};
    for (const Format& f : formats) {
        auto picture = [f](const fs::path& root, const std::string& name, Colour colour,
                           std::map<std::string, Colour>& colours) {
            const fs::path path = root / name;
            fs::create_directories(path.parent_path());
            std::string cmd = "cd '" + path.parent_path().string() + "' && convert -size 24x18 'xc:rgb(" +
                              std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
                              std::to_string(colour[2]) + ")' PNG24:in.png && " + f.encode +
                              " >/dev/null 2>&1 && mv out '" + path.filename().string() +
                              "' && rm in.png";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            colours[name] = colour;
        };
        const std::string ext = f.ext;
        const Layout layout{
            "an AVIF or WebP picture beside the JPEG of its name, one named twice",
            [&](const fs::path& root, auto& colours) {
                picture(root, "fotos/IMG." + ext, kRed, colours);
                picture(root, "fotos/B." + ext, kGreen, colours);
                Solid(root / "fotos/IMG.jpg", kBlue, colours, root); // the phone's own
                Solid(root / "out/fotos/B.jpg", kYellow, colours, root);
            },
            {"fotos", "fotos/B." + ext},
            "out",
            f.mode};
        CheckEveryOptionSet(layout, true);
    }
}

} // namespace
