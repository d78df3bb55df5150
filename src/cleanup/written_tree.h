// What a run wrote below its extraction folder, deleted by the names it was written under before
// the folder is listed at all: the listing pass that follows finds only what the program added
// and whatever could not go.
#pragma once

#include <string>
#include <vector>

namespace cleanup {

// Paths relative to the extraction folder, with backslashes.
struct WrittenTree {
  std::vector<std::string> files;
  std::vector<std::string> folders;  // the folder entries; those above files are implied

  bool Empty() const { return files.empty() && folders.empty(); }
};

// Deletes the tree's files below `folder` on two threads, each taking half in order, then removes
// the tree's folders that are empty now, the deepest first. A file is only deleted through
// folders that are still real folders below `folder`: where the program put a link in a folder's
// place, nothing below it is touched here (the listing pass removes the link itself). Failures
// are left for the listing pass, which resets attributes and reports. With `pump` the calling
// thread's messages are pumped every few milliseconds meanwhile.
void DeleteWrittenTree(const std::string& folder, const WrittenTree& tree, bool pump);

}  // namespace cleanup
