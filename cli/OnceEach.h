// Before a run begins: each file is worked once, however often the arguments
// name it, and each destination is written by one picture only, the first in
// the order given, whatever the number of jobs.
#pragma once

#include "cli/BatchRunner.h"

#include <functional>
#include <string>
#include <vector>

namespace cli {

// A file named more than once: how it is worked, and how else it was named.
struct NamedAgain {
    std::string first;              // as the kept item names it
    std::vector<std::string> again; // as the dropped ones named it, in order
};

// Drops every item whose source is a file (by device and inode) that an
// earlier item already works on; `namedAs` tells how each item was named for
// the note (the same size as `items`). Items that fail anyway (an error set,
// a source that cannot be reached) are all kept.
std::vector<NamedAgain> DropRepeatedSources(std::vector<BatchItem>& items,
                                            const std::vector<std::string>& namedAs);

// The note on a file named more than once, one line.
std::string NamedAgainNote(const NamedAgain& repeat);

// Gives each file written to the first item in order that writes it;
// `written` tells which file an item writes (a HEIF photo's destination with
// ".jpg"). The others fail unbegun with a message naming the picture that
// took it. An item that writes over its own source keeps that name first.
void GiveEachDestinationOnce(std::vector<BatchItem>& items,
                             const std::function<std::string(const BatchItem&)>& written);

} // namespace cli
