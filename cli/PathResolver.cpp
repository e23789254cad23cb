/*
 * Turns paths into link-free absolute ones, caching a tree of nodes: node 0 is the root, each node
 * holds its parent, name and whether it exists, and children_ maps (parent, name) to a node.
 * FileOf starts at the root or the current folder and Walk steps through each component. Step
 * answers from the cache or stats the entry without following links; a link's target is
 * canonicalised and interned. PathOf rebuilds the string by walking up the parents.
 */
#include "cli/PathResolver.h"

#include "platform/LongPaths.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

PathResolver::PathResolver() {
    // The root is its own parent, so ".." at "/" stays at "/".
    nodes_.push_back({0, "", true});
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) cwd_ = Intern(cwd.string());
}

std::string PathResolver::FileOf(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    return PathOf(Walk(absolute ? 0 : cwd_, path));
}

std::size_t PathResolver::Walk(std::size_t at, const std::string& path) {
    std::size_t start = 0;
    // The <= steps the part after the last slash too: "a/b" steps "a" then "b", and a trailing
    // slash gives an empty name that Step skips.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        at = Step(at, path.substr(start, end - start));
        start = end + 1;
    }
    return at;
}

std::size_t PathResolver::Intern(const std::string& canonical) {
    std::size_t at = 0;
    std::size_t start = 0;
    while (start <= canonical.size()) {
        std::size_t end = canonical.find('/', start);
        if (end == std::string::npos) end = canonical.size();
        const std::string name = canonical.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // Nodes interned from a canonical path are marked existing without a stat.
        auto [it, fresh] = children_.try_emplace({at, name}, nodes_.size());
        if (fresh) nodes_.push_back({at, name, true});
        at = it->second;
    }
    return at;
}

std::size_t PathResolver::Step(std::size_t at, const std::string& name) {
    if (name.empty() || name == ".") return at;
    // A link was already replaced by its target node, so "link/.." reaches the target's parent.
    if (name == "..") return nodes_[at].parent;
    if (auto known = children_.find({at, name}); known != children_.end()) return known->second;
    std::size_t node = nodes_.size();
    bool exists = false;
    // Below a missing node nothing is stat'd, and the child is recorded as missing too.
    if (nodes_[at].exists) {
        const std::string path = PathOf(at) + (at == 0 ? "" : "/") + name;
        platform::PathAt file(path);
        struct stat st;
        if (file.Error() == 0 && ::fstatat(file.Folder(), file.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            exists = true;
            if (S_ISLNK(st.st_mode)) {
                // Rare: resolved in full, links in links and all.
                std::error_code ec;
                const auto target = std::filesystem::weakly_canonical(path, ec);
                if (!ec) {
                    node = Intern(target.string());
                    // A dangling link's target is marked missing, so later steps under it skip the
                    // stat.
                    if (!std::filesystem::exists(target, ec)) nodes_[node].exists = false;
                    children_.emplace(std::make_pair(at, name), node);
                    return node;
                }
            }
        } else if (file.Error() == 0 && errno != ENOENT && errno != ENOTDIR) {
            exists = true; // there, but not to be looked at: taken as written
        }
    }
    children_.emplace(std::make_pair(at, name), node);
    // node was taken as nodes_.size() before this push, so the cache entry points at this new
    // node.
    nodes_.push_back({at, name, exists});
    return node;
}

std::string PathResolver::PathOf(std::size_t node) const {
    if (node == 0) return "/";
    std::vector<const std::string*> names;
    std::size_t length = 0;
    for (std::size_t at = node; at != 0; at = nodes_[at].parent) {
        names.push_back(&nodes_[at].name);
        length += nodes_[at].name.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += '/' + **it;
    return path;
}

} // namespace cli
