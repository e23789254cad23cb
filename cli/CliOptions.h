// The command line of varnelo-cli: one parser for every command, so that a
// command added later shares the destination options and the file list.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that cannot be run. The message is one German line (a hint
// may follow on a second); the program prints it with a pointer to --help and
// exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Resize, Convert };

// Where the pictures go: over their sources, or into a folder under their
// own file names; with a suffix, under their names with the suffix, beside
// their sources or into the folder.
struct Destination {
    bool overwrite = false;
    std::string folder; // used when !overwrite; an existing folder, or "" beside the sources
    std::string suffix; // "_klein": "a.jpg" becomes "a_klein.jpg"
};

struct ResizeSettings {
    int width = 0, height = 0;  // for a landscape picture; 1 to kMaxSide
    bool qualityOption = false; // without --quality: off, quality 90
    int quality = 90;
    bool fit = false;           // --fit: the proportions kept within width x height
    bool smooth = false;        // --smooth: filtered instead of nearest neighbour
    bool shrinkOnly = false;    // --shrink-only: a picture within the target keeps its size
    std::uint64_t maxBytes = 0; // --max-bytes: 0 for no limit
    bool keepDate = false;      // --keep-date: the dates in a minimal EXIF block
    bool replace = false;       // --replace: with --suffix, an existing file is replaced
};

// The most pictures worked on at once that --jobs accepts.
inline constexpr int kMaxJobs = 64;
// Pictures at once without --jobs: as many as the machine has cores, at
// most kMaxJobs.
int DefaultJobs();

// One conversion mode: its name on the command line, the target kind of
// the conversion routine and the extension the destinations get.
struct ConvertMode {
    const char* name;      // "jpg2bmp"
    unsigned kind;         // convert::PictureKind
    const char* extension; // ".bmp"
    const char* caption;   // "JPG -> BMP"
};

// The six modes of the converter's menu, in its order, then the three each
// that read HEIF photos, AVIF and WebP pictures.
const std::vector<ConvertMode>& ConvertModes();

struct ConvertSettings {
    const ConvertMode* mode = nullptr;
    bool replace = false; // an existing destination is replaced only with --replace
};

struct Options {
    Command command = Command::Help;
    std::string helpTopic; // for Help: "" or the command asked about
    ResizeSettings resize;
    ConvertSettings convert;
    Destination destination;
    std::vector<std::string> files; // as given, in order; files or folders
    int jobs = 1;                   // pictures at once; without --jobs the number of cores
    bool recursive = false;         // folders with their sub-folders
    bool keepMtime = false;         // results take their source's modification time
    bool quiet = false;             // no progress, no success summary
};

// Parses the arguments after the program name; the paths of --files-from
// (read from `input` for "-") follow those of the command line. Throws
// UsageError for anything that cannot be run, before any picture is touched:
// unknown commands, modes and options, missing or bad values, a --out that
// names no existing folder, no file, for resize neither of --overwrite, --out
// and --suffix, --overwrite with --out or --suffix, a --out that is a source
// folder without --suffix; for convert no --out.
Options ParseCommandLine(const std::vector<std::string>& args, std::istream& input);

// "900K", "2M", "1500000": bytes, K and M being 1024 and 1024 * 1024; throws
// UsageError otherwise.
std::uint64_t ParseByteSize(const std::string& text);

// The largest side a JPEG file holds.
inline constexpr int kMaxSide = 65500;

// "WIDTHxHEIGHT" with two decimal whole numbers from 1 to kMaxSide; throws
// UsageError otherwise.
void ParseSize(const std::string& text, int& width, int& height);

// The preset names of --preset, in the order of resize::kSizePresets.
const std::vector<std::string>& PresetNames();

// Whether a file name is of the pictures a folder argument stands for: for
// resize JPEG, HEIF, AVIF and WebP files, for convert those of the mode's source format.
bool IsSourcePicture(const Options& options, const std::string& name);

// The file name `name` with `suffix` before a ".jpg" that replaces its
// extension ("IMG_1.JPG", "_klein": "IMG_1_klein.jpg").
std::string SuffixedName(const std::string& name, const std::string& suffix);

// Whether a file name's part before its extension ends in `suffix`.
bool EndsInSuffix(const std::string& name, const std::string& suffix);

// The destination of a conversion: the folder joined with the source's file
// name, its extension replaced from the last "." by the mode's.
std::string ConvertedName(const std::string& folder, const std::string& source,
                          const ConvertMode& mode);

} // namespace cli
