// The pictures a command line names: files as given, and folders standing for
// the pictures inside them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct ListedPicture {
    std::string source; // as given, or the folder argument joined with the way down
    // Where its result goes below --out: "" for a file argument; for a picture
    // of a folder argument the folder's own name and the sub-folders below it.
    std::string subfolder;
    // Set when a folder could not be read (`source` is then that folder) or a
    // picture's entry could not be looked at.
    std::string error;
    std::string folderArgument; // the folder argument it was found in; "" for a file argument
};

struct PictureList {
    std::vector<ListedPicture> pictures;
    std::vector<std::string> emptyFolders; // folder arguments that held no picture
};

// Whether a file name (without its folder) is one of the pictures wanted.
using NameFilter = std::function<bool(const std::string& name)>;

// Each argument that names a folder is replaced by the pictures directly
// inside it whose names `wanted` accepts, in byte order of their names; with
// `recursive`, each folder's pictures are followed by those of its
// sub-folders, again in byte order. Hidden entries (names beginning with
// "."), symbolic links to folders and the folder `outFolder` are passed over.
// Every other argument stays as it is.
PictureList ListPictures(const std::vector<std::string>& arguments, const NameFilter& wanted,
                         bool recursive, const std::string& outFolder);

// Whether `name` ends in one of `extensions` (".jpg"), in any letter case.
bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions);

// `folder` and `name` joined with one separator.
std::string JoinOnce(const std::string& folder, const std::string& name);

} // namespace cli
