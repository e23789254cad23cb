// Paths turned into the files they reach, for comparing them: "out/a.jpg"
// and "./out/../out/a.jpg" are one file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// Each folder is looked at once and the names under it joined to it, so a
// picture deep in a tree costs one look at its own name, not one for every
// folder above it. Symbolic links are followed; from the first name that does
// not exist on, the path is taken as written (".." then goes up a name). The
// file system is assumed not to change while one resolver is in use.
class PathResolver {
public:
    PathResolver();
    // The absolute path of the file `path` reaches.
    std::string FileOf(const std::string& path);

private:
    struct Node {
        std::size_t parent;
        std::string name;
        bool exists;
    };
    std::size_t Step(std::size_t at, const std::string& name);
    std::size_t Intern(const std::string& canonical); // a resolved absolute path
    std::size_t Walk(std::size_t at, const std::string& path);
    std::string PathOf(std::size_t node) const;

    std::vector<Node> nodes_;                                    // [0] is the root
    std::map<std::pair<std::size_t, std::string>, std::size_t> children_; // by folder and name
    std::size_t cwd_ = 0;
};

} // namespace cli
