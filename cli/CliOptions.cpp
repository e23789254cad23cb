/*
 * Turns the argument vector of varnelo-cli into an Options value, or throws UsageError with a
 * German message. ParseCommandLine dispatches on the first word to ParseResize or ParseConvert.
 * Each of these builds a map from option name to an OptionSpec, whose lambdas write straight into
 * the Options being built and track repeats. ParseArguments walks the arguments once, applying
 * specs and collecting the rest as files. After that each parser checks the combinations in a
 * fixed order and reads any --files-from list last. The public helpers give the rest of the
 * program the convert modes, preset names, file-name rules and value parsers.
 */
#include "cli/CliOptions.h"

#include "cli/PictureList.h"
#include "formats/heif/HeifImage.h"
#include "formats/webp/WebpImage.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "resize/uFunctions.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

// Only ASCII A to Z are lowered; any other byte, such as the parts of a UTF-8 umlaut, is kept.
// This lets --preset accept "2MP" as "2mp".
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A whole decimal number from lo to hi, digits only (no sign, no blanks).
std::optional<int> ParseNumber(const std::string& text, int lo, int hi) {
    // At most nine digits keeps value * 10 + digit within int: 999999999 is the largest possible
    // value and fits. Empty text is rejected. Leading zeros are accepted, so "007" gives 7.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The range is checked only after every character has been seen as a digit. With lo 1, "0" is
    // rejected even though it parses.
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

// One option of a command: whether it takes a value, and what to do with it.
struct OptionSpec {
    // True when the option consumes a value, either from "--name=value" or from the next argument.
    bool takesValue;
    // Receives the value, or an empty string for a switch. It throws UsageError to reject it.
    std::function<void(const std::string& value)> apply;
};

// A switch that may be given once.
OptionSpec Flag(const std::string& name, bool& target) {
    // The target is captured by reference, so it must outlive the spec map and must start false. A
    // target that is already true would make even the first use count as a repeat.
    return {false, [name, &target](const std::string&) {
                if (target) throw UsageError("Die Option " + name + " ist mehrfach angegeben.");
                target = true;
            }};
}

// An option with a value that may be given once.
OptionSpec ValueOnce(const std::string& name, std::function<void(const std::string&)> apply) {
    // The seen flag lives inside the mutable lambda, so each copy of the spec carries its own
    // flag. The first call passes the value on; any later call throws before apply runs.
    return {true, [name, apply = std::move(apply), seen = false](const std::string& value) mutable {
                if (seen) throw UsageError("Die Option " + name + " ist mehrfach angegeben.");
                seen = true;
                apply(value);
            }};
}

// Where more paths come from: --files-from FILE ("-" standard input), one a
// line or, with --null, NUL-separated.
struct PathList {
    std::optional<std::string> file;
    bool null = false;
};

// What every picture command shares beyond the destination: the list of
// paths, the results' modification time, and how much is said.
void AddRunOptions(std::map<std::string, OptionSpec>& specs, Options& options, PathList& list) {
    // Only the file name is stored here; the list is read later by ReadPathList, after the other
    // checks of the command.
    specs["--files-from"] =
        ValueOnce("--files-from", [&list](const std::string& value) { list.file = value; });
    specs["--null"] = Flag("--null", list.null);
    specs["--keep-mtime"] = Flag("--keep-mtime", options.keepMtime);
    specs["--quiet"] = Flag("--quiet", options.quiet);
}

// Splits the text of a --files-from list into its paths; empty entries
// (blank lines, a closing separator) name nothing.
void AppendPaths(const std::string& text, char separator, std::vector<std::string>& files) {
    // With '\n' as separator, "a\r\n\r\nb" gives "a" (the trailing '\r' is dropped), then "\r"
    // becomes empty and is skipped, then "b". With the NUL separator a '\r' is kept as part of the
    // name.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        std::size_t last = end;
        // A list written on Windows: its lines end in "\r\n".
        if (separator == '\n' && last > begin && text[last - 1] == '\r') --last;
        if (last > begin) files.push_back(text.substr(begin, last - begin));
        // When no separator was found, end equals the text size, so begin moves past the end and
        // the loop stops.
        begin = end + 1;
    }
}

void ReadPathList(const PathList& list, std::istream& input, std::vector<std::string>& files) {
    // Without --files-from nothing is read; --null alone is a usage error found only here, after
    // the command's other checks.
    if (!list.file) {
        if (list.null) throw UsageError("Die Option --null gilt nur mit --files-from.");
        return;
    }
    std::string text;
    if (*list.file == "-") {
        // Standard input redirected from a folder reads as nothing at all.
        struct stat st {};
        // The folder check runs only when the stream is std::cin itself; any other stream passed
        // as input is read as it is.
        if (&input == &std::cin && ::fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
            throw UsageError("Die Liste \"-\" für --files-from (die Standardeingabe) ist ein "
                             "Ordner, keine Datei.");
        text.assign(std::istreambuf_iterator<char>(input), {});
        // Only the bad bit counts as a read error; reaching end of input while reading is the
        // normal way to stop.
        if (input.bad())
            throw UsageError("Die Liste \"-\" für --files-from (die Standardeingabe) kann nicht "
                             "gelesen werden.");
    } else {
        // A folder opens like a file here, and reading it would abort.
        std::error_code ec;
        // With an error code, a missing or unreadable path reports false here and then fails to
        // open in the ifstream below.
        if (std::filesystem::is_directory(*list.file, ec))
            throw UsageError("Die Liste \"" + *list.file + "\" für --files-from ist ein Ordner, " +
                             "keine Datei.");
        std::ifstream stream(*list.file, std::ios::binary);
        if (stream) text.assign(std::istreambuf_iterator<char>(stream), {});
        // The list fails when it cannot be opened, when the stream is bad, or when it stopped with
        // the fail bit before reaching end of file.
        if (!stream || stream.bad() || (!stream.eof() && stream.fail()))
            throw UsageError("Die Liste \"" + *list.file + "\" für --files-from kann nicht " +
                             "gelesen werden. " +
                             platform::WithFullStop(platform::SystemErrorText(errno)));
    }
    AppendPaths(text, list.null ? '\0' : '\n', files);
}

// The options every picture command shares: where the pictures go.
void AddDestinationOptions(std::map<std::string, OptionSpec>& specs, Destination& destination,
                           bool& overwriteSeen, bool& outSeen) {
    // The seen flags are kept outside the lambdas so that CheckDestination can test which
    // destinations were given. The referenced objects must live until parsing and checking are
    // done.
    specs["--overwrite"] = {false, [&](const std::string&) {
                                if (overwriteSeen)
                                    throw UsageError(
                                        "Die Option --overwrite ist mehrfach angegeben.");
                                overwriteSeen = true;
                                destination.overwrite = true;
                            }};
    specs["--out"] = {true, [&](const std::string& value) {
                          if (outSeen) throw UsageError("Die Option --out ist mehrfach angegeben.");
                          outSeen = true;
                          destination.folder = value;
                      }};
}

// What resize and convert share beyond the destination: how many pictures at
// once, and whether folders are walked down.
void AddBatchOptions(std::map<std::string, OptionSpec>& specs, Options& options) {
    // The default is stored when the spec is added, so a later --jobs replaces it and no --jobs
    // leaves the core count.
    options.jobs = DefaultJobs();
    specs["--jobs"] = {true, [&options, seen = false](const std::string& value) mutable {
                           if (seen) throw UsageError("Die Option --jobs ist mehrfach angegeben.");
                           seen = true;
                           auto jobs = ParseNumber(value, 1, kMaxJobs);
                           if (!jobs)
                               throw UsageError("Ungültige Anzahl für --jobs: \"" + value +
                                                "\" (erlaubt: 1 bis " + std::to_string(kMaxJobs) +
                                                ").");
                           options.jobs = *jobs;
                       }};
    specs["--recursive"] = {false, [&options](const std::string&) {
                                if (options.recursive)
                                    throw UsageError(
                                        "Die Option --recursive ist mehrfach angegeben.");
                                options.recursive = true;
                            }};
}

// An empty folder (as from "--out=") is reported as missing. Errors while testing the path count
// as not existing or not a folder.
void CheckFolder(const Destination& destination) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (destination.folder.empty() || !fs::exists(destination.folder, ec))
        throw UsageError("Der Zielordner \"" + destination.folder + "\" existiert nicht.");
    if (!fs::is_directory(destination.folder, ec))
        throw UsageError("Der Zielordner \"" + destination.folder +
                         "\" ist kein Ordner, sondern eine Datei.");
}

// --out and --suffix may go together; --overwrite goes with neither, and at least one of the three
// is required.
void CheckDestination(const Destination& destination, bool overwriteSeen, bool outSeen) {
    const bool suffixSeen = !destination.suffix.empty();
    if (overwriteSeen && outSeen)
        throw UsageError("--overwrite und --out schließen einander aus; bitte nur eines angeben.");
    if (overwriteSeen && suffixSeen)
        throw UsageError("--suffix und --overwrite schließen einander aus: mit --suffix "
                         "bleiben die Originale stehen.");
    if (!overwriteSeen && !outSeen && !suffixSeen)
        throw UsageError("Bitte --overwrite, --out ORDNER oder --suffix TEXT angeben.");
    if (outSeen) CheckFolder(destination);
}

// Without a suffix the results would go over their sources under the same
// names: a --out that is a folder argument or a file argument's folder
// would quietly be --overwrite.
void CheckOutIsNoSourceFolder(const Options& options) {
    namespace fs = std::filesystem;
    const Destination& d = options.destination;
    // The check applies only to --out without --suffix and without --overwrite; the other
    // combinations return at once.
    if (d.overwrite || d.folder.empty() || !d.suffix.empty()) return;
    for (const std::string& file : options.files) {
        std::error_code ec;
        // A folder argument is compared as it is, and a file argument through its parent.
        // "Foto.jpg" has an empty parent, taken as ".". So "--out . Foto.jpg" is rejected.
        // equivalent with an error code gives false when either path does not exist.
        fs::path folder =
            fs::is_directory(file, ec) ? fs::path(file) : fs::path(file).parent_path();
        if (folder.empty()) folder = ".";
        if (fs::equivalent(folder, d.folder, ec))
            throw UsageError("Der Zielordner \"" + d.folder + "\" ist der Ordner von \"" + file +
                             "\": die Originale würden ersetzt. Zum Ersetzen bitte --overwrite "
                             "angeben, für Kopien daneben --suffix TEXT.");
    }
}

// Gives the mode names joined with ", " in table order, for the usage messages.
std::string ModeNames() {
    std::string names;
    for (const ConvertMode& m : ConvertModes())
        names += (names.empty() ? "" : ", ") + std::string(m.name);
    return names;
}

// A file whose name begins with "-" is read as an option; the hint says how
// to give it.
UsageError UnknownOption(const std::string& arg) {
    // The hint is added when the argument contains '.' or '/', or names an existing path.
    // "-Foto.jpg" gets it; "--frobnicate" does not.
    std::string message = "Unbekannte Option: " + arg;
    std::error_code ec;
    if (arg.find_first_of("./") != std::string::npos || std::filesystem::exists(arg, ec))
        message += "\nDateinamen, die mit - beginnen, bitte nach -- angeben: -- " + arg;
    return UsageError(message);
}

// Walks the arguments of one command: options (also as --name=value) in any
// order among the files, and "--" before files whose names start with "-".
void ParseArguments(const std::vector<std::string>& args, std::size_t first,
                    const std::map<std::string, OptionSpec>& specs,
                    std::vector<std::string>& files) {
    bool optionsEnded = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything after "--", a lone "-", and every argument not starting with '-' is taken as a
        // file, in the order given.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Only arguments beginning with "--" are split, at the first '=': "--suffix=a=b" gives the
        // value "a=b". A short option such as "-h=x" is looked up whole and is unknown.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto known = specs.find(name);
        if (known == specs.end()) throw UnknownOption(arg);
        if (known->second.takesValue) {
            // A separate value is taken as it stands, even when it starts with '-': "--out
            // --quiet" sets the folder to "--quiet".
            if (!value) {
                if (i + 1 >= args.size())
                    throw UsageError("Die Option " + name + " braucht einen Wert.");
                value = args[++i];
            }
        } else if (value) {
            throw UsageError("Die Option " + name + " nimmt keinen Wert.");
        }
        known->second.apply(value.value_or(""));
    }
}

// --help and --version after a command answer as they do before one; the
// first of them asked wins, and the other arguments are not looked at further.
void AddInfoOptions(std::map<std::string, OptionSpec>& specs, std::optional<Command>& asked) {
    // The answer is only recorded; ParseArguments still applies the remaining arguments. The
    // caller returns before its checks of size, destination and list.
    specs["--help"] = {false, [&](const std::string&) {
                           if (!asked) asked = Command::Help;
                       }};
    // The copy shares no state with --help; both lambdas write the same referenced optional.
    specs["-h"] = specs["--help"];
    specs["--version"] = {false, [&](const std::string&) {
                              if (!asked) asked = Command::Version;
                          }};
}

// A fresh Options is returned, so everything else parsed for the command is dropped.
Options InfoAnswer(Command asked, const std::string& topic) {
    Options answer;
    answer.command = asked;
    if (asked == Command::Help) answer.helpTopic = topic;
    return answer;
}

// The checks after parsing run in this order: size, destination, --replace, reading the list, no
// files, and the source-folder test. The list is read from input only once the options themselves
// are valid. The source-folder test also sees the paths from the list.
Options ParseResize(const std::vector<std::string>& args, std::istream& input) {
    Options options;
    options.command = Command::Resize;
    bool sizeSeen = false, qualitySeen = false, overwriteSeen = false, outSeen = false;
    PathList list;

    std::map<std::string, OptionSpec> specs;
    AddDestinationOptions(specs, options.destination, overwriteSeen, outSeen);
    AddBatchOptions(specs, options);
    AddRunOptions(specs, options, list);
    specs["--shrink-only"] = Flag("--shrink-only", options.resize.shrinkOnly);
    specs["--keep-date"] = Flag("--keep-date", options.resize.keepDate);
    specs["--replace"] = Flag("--replace", options.resize.replace);
    specs["--max-bytes"] = ValueOnce("--max-bytes", [&](const std::string& value) {
        options.resize.maxBytes = ParseByteSize(value);
    });
    specs["--suffix"] = ValueOnce("--suffix", [&](const std::string& value) {
        if (value.empty() || value.find(platform::kPathDelimiter) != std::string::npos)
            throw UsageError("Ungültiger Text für --suffix: \"" + value + "\" (nicht leer, ohne " +
                             platform::kPathDelimiter + ").");
        options.destination.suffix = value;
    });
    specs["--fit"] = {false, [&](const std::string&) {
                          if (options.resize.fit)
                              throw UsageError("Die Option --fit ist mehrfach angegeben.");
                          options.resize.fit = true;
                      }};
    specs["--smooth"] = {false, [&](const std::string&) {
                             if (options.resize.smooth)
                                 throw UsageError("Die Option --smooth ist mehrfach angegeben.");
                             options.resize.smooth = true;
                         }};
    // --preset and --size share this one flag, so giving either a second time, or both, is
    // rejected.
    auto sizeOnce = [&] {
        if (sizeSeen)
            throw UsageError("Bitte die Größe nur einmal angeben (--preset oder --size).");
        sizeSeen = true;
    };
    specs["--preset"] = {true, [&](const std::string& value) {
                             sizeOnce();
                             const auto& names = PresetNames();
                             for (std::size_t i = 0; i < names.size(); ++i) {
                                 // Only the value is lowered; the stored names are already
                                 // lowercase.
                                 if (LowerAscii(value) == names[i]) {
                                     options.resize.width = resize::kSizePresets[i].width;
                                     options.resize.height = resize::kSizePresets[i].height;
                                     return;
                                 }
                             }
                             throw UsageError("Unbekannte Größe für --preset: \"" + value +
                                              "\" (erlaubt: vga, 1mp, 2mp, 3mp, 4mp).");
                         }};
    specs["--size"] = {true, [&](const std::string& value) {
                           sizeOnce();
                           ParseSize(value, options.resize.width, options.resize.height);
                       }};
    specs["--quality"] = {true, [&](const std::string& value) {
                              if (qualitySeen)
                                  throw UsageError("Die Option --quality ist mehrfach angegeben.");
                              qualitySeen = true;
                              auto quality = ParseNumber(value, 0, 100);
                              if (!quality)
                                  throw UsageError("Ungültige Qualität für --quality: \"" + value +
                                                   "\" (erlaubt: 0 bis 100).");
                              // Records that the quality was chosen, apart from its value, which
                              // always has a default.
                              options.resize.qualityOption = true;
                              options.resize.quality = *quality;
                          }};
    std::optional<Command> asked;
    AddInfoOptions(specs, asked);

    // Index 0 is the command word "resize", so parsing starts at 1.
    ParseArguments(args, 1, specs, options.files);
    if (asked) return InfoAnswer(*asked, "resize");
    if (!sizeSeen)
        throw UsageError("Bitte eine Größe angeben: --preset NAME oder --size BREITExHÖHE.");
    CheckDestination(options.destination, overwriteSeen, outSeen);
    // Without --suffix there is nothing it could ask for: --overwrite and
    // --out replace by their nature.
    if (options.resize.replace && options.destination.suffix.empty())
        throw UsageError("Die Option --replace gilt für resize nur mit --suffix: sie lässt die "
                         "Kopien vorhandene Dateien ihres Namens ersetzen.");
    ReadPathList(list, input, options.files);
    if (options.files.empty()) throw UsageError("Keine Bilddatei angegeben.");
    CheckOutIsNoSourceFolder(options);
    return options;
}

// The first non-option word is the mode and the rest are files. The destination is always --out,
// and the folder must exist.
Options ParseConvert(const std::vector<std::string>& args, std::istream& input) {
    Options options;
    options.command = Command::Convert;
    bool outSeen = false, replaceSeen = false;
    PathList list;

    std::map<std::string, OptionSpec> specs;
    specs["--out"] = {true, [&](const std::string& value) {
                          if (outSeen) throw UsageError("Die Option --out ist mehrfach angegeben.");
                          outSeen = true;
                          options.destination.folder = value;
                      }};
    AddBatchOptions(specs, options);
    AddRunOptions(specs, options, list);
    specs["--replace"] = {false, [&](const std::string&) {
                              if (replaceSeen)
                                  throw UsageError("Die Option --replace ist mehrfach angegeben.");
                              replaceSeen = true;
                              options.convert.replace = true;
                          }};
    // --smooth is given its own message instead of being reported as an unknown option.
    specs["--smooth"] = {false, [](const std::string&) {
                             throw UsageError("Die Option --smooth gilt nur für resize.");
                         }};
    std::optional<Command> asked;
    AddInfoOptions(specs, asked);

    std::vector<std::string> words;
    ParseArguments(args, 1, specs, words);
    if (asked) return InfoAnswer(*asked, "convert");
    if (words.empty()) throw UsageError("Bitte einen Modus angeben: " + ModeNames() + ".");
    for (const ConvertMode& m : ConvertModes())
        if (words[0] == m.name) options.convert.mode = &m;
    if (!options.convert.mode)
        throw UsageError("Unbekannter Modus: \"" + words[0] + "\" (erlaubt: " + ModeNames() + ").");
    if (!outSeen) throw UsageError("Bitte --out ORDNER angeben.");
    CheckFolder(options.destination);
    // The mode word is dropped; the remaining words are the pictures, ahead of any paths from the
    // list.
    options.files.assign(words.begin() + 1, words.end());
    ReadPathList(list, input, options.files);
    if (options.files.empty()) throw UsageError("Keine Bilddatei angegeben.");
    return options;
}

} // namespace

// hardware_concurrency may return 0, which the clamp turns into 1; values above kMaxJobs are cut
// to it.
int DefaultJobs() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxJobs);
}

const std::vector<ConvertMode>& ConvertModes() {
    static const std::vector<ConvertMode> modes{
        {"jpg2bmp", 1, ".bmp", "JPG -> BMP"},   {"png2bmp", 1, ".bmp", "PNG -> BMP"},
        {"bmp2jpg", 3, ".jpg", "BMP -> JPG"},   {"png2jpg", 3, ".jpg", "PNG -> JPG"},
        {"bmp2png", 2, ".png", "BMP -> PNG"},   {"jpg2png", 2, ".png", "JPG -> PNG"},
        {"heic2jpg", 3, ".jpg", "HEIC -> JPG"}, {"heic2png", 2, ".png", "HEIC -> PNG"},
        {"heic2bmp", 1, ".bmp", "HEIC -> BMP"}, {"avif2jpg", 3, ".jpg", "AVIF -> JPG"},
        {"avif2png", 2, ".png", "AVIF -> PNG"}, {"avif2bmp", 1, ".bmp", "AVIF -> BMP"},
        {"webp2jpg", 3, ".jpg", "WEBP -> JPG"}, {"webp2png", 2, ".png", "WEBP -> PNG"},
        {"webp2bmp", 1, ".bmp", "WEBP -> BMP"}};
    return modes;
}

// For convert the source format is the mode name before its '2': "heic2jpg" gives "heic". The mode
// must already be set. Any source prefix not tested above other than "png" is matched against
// ".bmp".
bool IsSourcePicture(const Options& options, const std::string& name) {
    if (options.command == Command::Resize)
        return HasExtension(name, {".jpg", ".jpeg"}) || platform::IsHeifFileName(name) ||
               platform::IsWebpFileName(name);
    const std::string mode = options.convert.mode->name;
    const std::string source = mode.substr(0, mode.find('2'));
    if (source == "jpg") return HasExtension(name, {".jpg", ".jpeg"});
    if (source == "heic") return HasExtension(name, {".heic", ".heif", ".hif"});
    if (source == "avif") return HasExtension(name, {".avif"});
    if (source == "webp") return platform::IsWebpFileName(name);
    return HasExtension(name, {source == "png" ? ".png" : ".bmp"});
}

// Joins the folder with the source's file name, then gives it the mode's extension; the source's
// own folder is not kept.
std::string ConvertedName(const std::string& folder, const std::string& source,
                          const ConvertMode& mode) {
    return platform::ChangeFileExt(platform::JoinPath(folder, platform::ExtractFileName(source)),
                                   mode.extension);
}

// "900K" gives 900 * 1024 = 921600 bytes, and "2m" gives 2097152. The digits must give at least 1,
// and "K" alone leaves no digits and is rejected. The product may not exceed 2^40 = 1099511627776,
// so "999999999M" fails. Only one unit letter is stripped.
std::uint64_t ParseByteSize(const std::string& text) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
    if (unit > 1) digits.pop_back();
    // Up to 1 TiB: far beyond any picture, far from overflowing.
    auto value = ParseNumber(digits, 1, 999999999);
    if (!value || std::uint64_t(*value) * unit > (std::uint64_t{1} << 40))
        throw UsageError("Ungültige Größe für --max-bytes: \"" + text +
                         "\" (erwartet z. B. 900K, 2M oder 1500000).");
    return std::uint64_t(*value) * unit;
}

// The result always ends in ".jpg", whatever the source's extension.
std::string SuffixedName(const std::string& name, const std::string& suffix) {
    return platform::ChangeFileExt(name, "") + suffix + ".jpg";
}

// The extension is left out before comparing, so "Foto_klein.jpg" ends in "_klein". An empty
// suffix never matches.
bool EndsInSuffix(const std::string& name, const std::string& suffix) {
    return !suffix.empty() && platform::ChangeFileExt(name, "").ends_with(suffix);
}

// The order must match resize::kSizePresets, because --preset and the help table pair them by
// index.
const std::vector<std::string>& PresetNames() {
    static const std::vector<std::string> names{"vga", "1mp", "2mp", "3mp", "4mp"};
    return names;
}

// The text is split at the first 'x' or 'X', and each side must be 1 to kMaxSide. "800x600"
// passes; "800x", "x600" and "800x600x2" (whose height "600x2" holds a non-digit) all fail.
void ParseSize(const std::string& text, int& width, int& height) {
    auto x = text.find_first_of("xX");
    std::optional<int> w, h;
    if (x != std::string::npos) {
        w = ParseNumber(text.substr(0, x), 1, kMaxSide);
        h = ParseNumber(text.substr(x + 1), 1, kMaxSide);
    }
    if (!w || !h)
        throw UsageError("Ungültige Größe für --size: \"" + text +
                         "\" (erwartet BREITExHÖHE, je 1 bis " + std::to_string(kMaxSide) +
                         " – mehr fasst eine JPEG-Datei nicht –, z. B. 1600x1200).");
    width = *w;
    height = *h;
}

// --help, -h and --version as the first word return at once and ignore every later argument. Any
// other word starting with '-' is treated as an unknown option, with the file-name hint where it
// applies.
Options ParseCommandLine(const std::vector<std::string>& args, std::istream& input) {
    if (args.empty()) throw UsageError("Kein Befehl angegeben.");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        Options options;
        options.command = Command::Help;
        return options;
    }
    if (command == "--version") {
        Options options;
        options.command = Command::Version;
        return options;
    }
    if (command == "resize") return ParseResize(args, input);
    if (command == "convert") return ParseConvert(args, input);
    if (command.starts_with("-")) throw UnknownOption(command);
    throw UsageError("Unbekannter Befehl: " + command);
}

} // namespace cli
