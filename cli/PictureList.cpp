#include "cli/PictureList.h"

#include "platform/Errors.h"
#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The folder's own name, also for "fotos/", "." or "../fotos".
std::string FolderName(const std::string& folder) {
    std::error_code ec;
    fs::path full = fs::absolute(folder, ec).lexically_normal();
    if (!full.has_filename()) full = full.parent_path();
    return full.filename().string();
}

class FolderWalk {
public:
    FolderWalk(const NameFilter& wanted, bool recursive, const std::string& outFolder)
        : wanted_(wanted), recursive_(recursive), out_(outFolder) {}

    // Adds the pictures of `folder` (as the user's path spells it), their
    // results going to `subfolder`.
    void Walk(const std::string& folder, const std::string& subfolder,
              std::vector<ListedPicture>& into) {
        std::vector<std::string> files, folders;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code typeError;
            const auto own = it->symlink_status(typeError);
            const auto seen = it->status(typeError);
            if (fs::is_directory(seen)) {
                if (recursive_ && !fs::is_symlink(own) && !IsOutFolder(it->path()))
                    folders.push_back(name);
            } else if (fs::is_regular_file(seen) && wanted_(name)) {
                files.push_back(name);
            }
        }
        if (ec) {
            into.push_back({folder, subfolder,
                            "Der Ordner " + folder + " kann nicht gelesen werden. " +
                                platform::SystemErrorText(ec.value()),
                            ""});
            return;
        }
        // std::string compares as unsigned bytes: the byte order of the names.
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        for (const auto& name : files)
            into.push_back({JoinOnce(folder, name), subfolder, "", ""});
        for (const auto& name : folders)
            Walk(JoinOnce(folder, name), JoinOnce(subfolder, name), into);
    }

    bool IsOutFolder(const fs::path& folder) const {
        std::error_code ec;
        return !out_.empty() && fs::equivalent(folder, out_, ec);
    }

private:
    const NameFilter& wanted_;
    bool recursive_;
    std::string out_;
};

} // namespace

bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions) {
    const std::string ext = LowerAscii(platform::ExtractFileExt(name));
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* e) { return ext == e; });
}

std::string JoinOnce(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == platform::kPathDelimiter) return folder + name;
    return folder + platform::kPathDelimiter + name;
}

PictureList ListPictures(const std::vector<std::string>& arguments, const NameFilter& wanted,
                         bool recursive, const std::string& outFolder) {
    PictureList list;
    FolderWalk walk(wanted, recursive, outFolder);
    for (const auto& argument : arguments) {
        std::error_code ec;
        if (!fs::is_directory(argument, ec)) {
            list.pictures.push_back({argument, "", "", ""});
            continue;
        }
        const std::size_t before = list.pictures.size();
        if (!walk.IsOutFolder(argument)) walk.Walk(argument, FolderName(argument), list.pictures);
        for (std::size_t i = before; i < list.pictures.size(); ++i)
            list.pictures[i].folderArgument = argument;
        if (list.pictures.size() == before) list.emptyFolders.push_back(argument);
    }
    return list;
}

} // namespace cli
