// What `build` checks before it writes anything, so that it never destroys an input and never
// says 0 for a package that `verify`, `extract` or the launcher would refuse.
#pragma once

#include <string>
#include <vector>

#include "pack/packer.h"
#include "pack/source_tree.h"

namespace pack {

// Why -o names no file a package can be written to (empty, a folder's spelling such as "dir/"
// or "..", a name Windows cannot create when run there), or empty text. Looks at the text only.
std::string OutputNameProblem(const std::string& output);

// Why Windows cannot run a file at `path` because its name (the last component) is a device's
// (con.exe, NUL, Lpt1.txt, "aux." ...), or empty text. Looks at the text only.
std::string DeviceNameProblem(const std::string& path);

// Why --run names a program Windows cannot start because one of its components is a device's
// name, or empty text.
std::string RunNameProblem(const std::string& run);

// --stub and --zip must be regular files (after following links): nothing that could block.
void CheckInputFiles(const BuildRequest& request);

// The scanned folder: every name passes name_check, and the entries fit in one archive.
void CheckTree(const std::string& appDir, const std::vector<SourceItem>& items);

// An archive to be taken as it is: every name passes name_check and every entry reads back
// through the launcher's reader without a fault.
void CheckArchive(const std::string& zipPath);

// The output must not be an input (the stub, the archive, a file packed; compared by identity,
// not by spelling), must not lie inside the application folder, and must be a regular file
// when it exists.
void CheckOutput(const BuildRequest& request, const std::string& stubPath,
                 const std::vector<SourceItem>& items);

}  // namespace pack
