// Path helpers. File names are UTF-8; the separator on this platform is "/".
#pragma once

#include <string>

namespace platform {

inline constexpr char kPathDelimiter = '/';

// The text after the last separator.
std::string ExtractFileName(const std::string& path);
// Everything up to and including the last separator ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// The part from the last "." on, when no separator follows it; "" otherwise.
std::string ExtractFileExt(const std::string& path);
// The path with its extension replaced by `ext` (which brings its own ".").
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// A folder and a file name joined with one separator. The separator is added
// even when the folder already ends in one, as the resize run expects.
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace platform
