/*
 * Splits a path at its last separator; the extension helpers use the same split, so a dot in a
 * folder name is never taken for an extension.
 */
#include "Paths.h"

namespace platform {

namespace {
std::size_t NameStart(const std::string& path) {
    auto sep = path.find_last_of(kPathDelimiter);
    return sep == std::string::npos ? 0 : sep + 1;
}
} // namespace

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

std::string ExtractFilePath(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileExt(const std::string& path) {
    auto dot = path.find_last_of('.');
    // For "a.b/c" the dot at 1 lies before the name's start at 4, so the result is empty.
    if (dot == std::string::npos || dot < NameStart(path)) return {};
    return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < NameStart(path)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + kPathDelimiter + name;
}

} // namespace platform
