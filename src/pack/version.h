// Which launchpack this is: the version from the tree's VERSION file and, for a build from a git
// checkout, the commit. The two values are written at build time (cmake/version_info.cmake).
#pragma once

#include <string>

namespace pack {

extern const char* const kVersion;  // "1.0.0"
// The commit the packer was built from ("0123abcd4567", with "-modified" when the checkout had
// changes not committed), empty for a build from a tree without git.
extern const char* const kCommit;

// "launchpack 1.0.0 (commit 0123abcd4567)", or "launchpack 1.0.0" without a commit.
std::string VersionText();

}  // namespace pack
