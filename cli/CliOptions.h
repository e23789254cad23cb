// The command line of varnelo-cli: one parser for every command, so that a
// command added later shares the destination options and the file list.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that cannot be run. The message is one German line; the
// program prints it with the usage and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Resize, Convert };

// Where the pictures go: over their sources, or into a folder under their
// own file names.
struct Destination {
    bool overwrite = false;
    std::string folder; // used when !overwrite; an existing folder
};

struct ResizeSettings {
    int width = 0, height = 0;  // for a landscape picture; 1 to 65535
    bool qualityOption = false; // without --quality: off, quality 90
    int quality = 90;
    bool fit = false;    // --fit: the proportions kept within width x height
    bool smooth = false; // --smooth: filtered instead of nearest neighbour
};

// The most pictures worked on at once that --jobs accepts.
inline constexpr int kMaxJobs = 64;

// One conversion mode: its name on the command line, the target kind of
// the conversion routine and the extension the destinations get.
struct ConvertMode {
    const char* name;      // "jpg2bmp"
    unsigned kind;         // convert::PictureKind
    const char* extension; // ".bmp"
    const char* caption;   // "JPG -> BMP"
};

// The six modes of the converter's menu, in its order, then the three that
// read HEIF photos.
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
};

// Parses the arguments after the program name. Throws UsageError for
// anything that cannot be run, before any picture is touched: unknown
// commands, modes and options, missing or bad values, a --out that names no
// existing folder, no file, both or neither of --overwrite and --out for
// resize, no --out for convert.
Options ParseCommandLine(const std::vector<std::string>& args);

// "WIDTHxHEIGHT" with two decimal whole numbers from 1 to 65535; throws
// UsageError otherwise.
void ParseSize(const std::string& text, int& width, int& height);

// The preset names of --preset, in the order of resize::kSizePresets.
const std::vector<std::string>& PresetNames();

// Whether a file name is of the pictures a folder argument stands for: for
// resize JPEG and HEIF files, for convert those of the mode's source format.
bool IsSourcePicture(const Options& options, const std::string& name);

// The destination of a conversion: the folder joined with the source's file
// name, its extension replaced from the last "." by the mode's.
std::string ConvertedName(const std::string& folder, const std::string& source,
                          const ConvertMode& mode);

// Texts for the user.
std::string UsageText();
std::string HelpText(const std::string& topic);
std::string VersionText();

} // namespace cli
