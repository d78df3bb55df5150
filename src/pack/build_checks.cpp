/*
 * Runs the checks `build` makes before it writes anything. Each check either returns the text of
 * the problem it finds, empty when there is none, or throws the error ErrorAbout builds for the
 * path at fault. The name checks look only at the spelling of a path. CheckInputFiles and
 * CheckOutput ask the file system for each path's identity and compare those identities, not
 * spellings. CheckTree and CheckArchive pass entry names through name_check and report only the
 * first problem.
 */
#include "pack/build_checks.h"

#include "extract/name_check.h"
#include "extract/zip_reader.h"
#include "pack/archive_check.h"
#include "pack/pack_error.h"
#include "platform/file.h"
#include "platform/file_identity.h"

namespace pack {

namespace {
// ZIP's end record counts entries in 16 bits.
constexpr size_t kMaxEntries = 65535;

// `follow` chooses whether a link is followed to what it leads to (true) or examined as itself
// (false). Any failure to examine the path throws with the system's message, so callers never see
// a partly filled identity.
platform::FileIdentity Identity(const std::string& path, bool follow) {
  platform::FileIdentity identity;
  if (!platform::GetFileIdentity(path, follow, identity))
    throw ErrorAbout(path,
                     "cannot be examined: " + platform::SystemErrorMessage(platform::LastError()));
  return identity;
}

void CheckInputFile(const std::string& path, const std::string& option) {
  // An empty path means the option was not given, so it passes. Only folders and kOther are
  // refused after links are followed; other kinds pass.
  if (path.empty()) return;
  platform::FileIdentity identity = Identity(path, true);
  if (identity.kind == platform::PathKind::kFolder)
    throw ErrorAbout(path, option + " must name a file, not a folder");
  if (identity.kind == platform::PathKind::kOther)
    throw ErrorAbout(path, option + " must name a regular file (this is a FIFO, socket or device)");
}

// The folder part of `path`, for AbsolutePath: "." for "pkg.exe", "/" for "/pkg.exe" (the root
// separator is kept), "out" for "out/pkg.exe".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The folder above an absolute path; the path itself at a root ("/", "C:\").
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path;
  std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  // A drive root keeps its separator: "C:\app" gives "C:" at slash 2, which becomes "C:\". Given
  // "C:\" again, the result equals the path, and CheckOutput's walk stops there.
  if (parent.size() == 2 && parent[1] == ':') parent += path[slash];
  return parent;
}
// The name after the last separator ('/' or '\\': a package is named for Windows wherever it is
// built).
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device a name opens, in capitals: "CON" for "con.exe", "LPT1" for "Lpt1 .txt".
std::string DeviceOf(const std::string& name) {
  // The device part ends at the first dot or space: "Lpt1 .txt" ends at 4, giving "Lpt1" and then
  // "LPT1". With neither character present, npos keeps the whole name.
  size_t end = name.find_first_of(". ");
  std::string device = name.substr(0, end);
  for (char& c : device)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return device;
}
}  // namespace

std::string DeviceNameProblem(const std::string& path) {
  const std::string name = LastComponent(path);
  if (!name_check::IsDeviceName(name)) return {};
  return "Windows cannot run a file of that name: " + DeviceOf(name) + " is a device";
}

std::string RunNameProblem(const std::string& run) {
  size_t start = 0;
  // `<=` makes every part get checked, including the empty one after a trailing separator:
  // "bin/aux.exe" checks "bin" and then "aux.exe". After the last part, start passes run.size()
  // and the loop ends.
  while (start <= run.size()) {
    size_t end = run.find_first_of("/\\", start);
    if (end == std::string::npos) end = run.size();
    const std::string part = run.substr(start, end - start);
    if (name_check::IsDeviceName(part))
      return "--run " + run + ": Windows cannot run a program of that name: " + DeviceOf(part) +
             " is a device";
    start = end + 1;
  }
  return {};
}

std::string OutputNameProblem(const std::string& output) {
  if (output.empty()) return "-o names no file; name the package to write";
  // Before the checks of the host's own names, so that every host says the same.
  const std::string device = DeviceNameProblem(output);
  if (!device.empty()) return "-o " + output + ": " + device;
  const bool windows = platform::kPathSeparator == '\\';
  const std::string separators = windows ? "/\\" : "/";
  // `back()` is safe because the empty output has already returned. On a non-Windows host a
  // backslash is an ordinary character, so only '/' counts here.
  if (separators.find(output.back()) != std::string::npos)
    return "-o " + output + " ends in a separator; name the package file, not a folder";
  size_t start = output.find_last_of(separators);
  start = start == std::string::npos ? 0 : start + 1;
  // So "C:" gives an empty name and "C:.." gives "..", and both are refused below.
  if (windows && start == 0 && output.size() >= 2 && output[1] == ':') start = 2;  // "C:name"
  const std::string name = output.substr(start);
  if (name.empty() || name == "." || name == "..")
    return "-o " + output + " names a folder; name the package file";
  if (windows) {
    const std::string problem = name_check::ComponentProblem(name);
    if (!problem.empty()) return "-o " + output + ": " + problem;
  }
  return {};
}

void CheckInputFiles(const BuildRequest& request) {
  CheckInputFile(request.stubPath, "--stub");
  CheckInputFile(request.zipPath, "--zip");
}

void CheckTree(const std::string& appDir, const std::vector<SourceItem>& items) {
  // The count is checked before any name, so an oversized tree fails on its size alone.
  if (items.size() > kMaxEntries)
    throw ErrorAbout(appDir, "holds " + std::to_string(items.size()) +
                                 " files and folders; a package holds at most " +
                                 std::to_string(kMaxEntries));
  std::vector<name_check::Entry> names;
  names.reserve(items.size());
  // Names are built in the items' order, so a problem's index points back to the item whose path
  // the error names.
  for (const SourceItem& item : items) names.push_back({item.name, item.isFolder});
  std::vector<name_check::Problem> problems = name_check::CheckEntries(names);
  if (!problems.empty()) throw ErrorAbout(items[problems[0].index].path, problems[0].problem);
}

void CheckArchive(const std::string& zipPath) {
  ZipReader reader;
  std::vector<ZipEntryInfo> entries;
  try {
    // Any CException from opening the archive or listing its entries becomes one "not a readable
    // ZIP archive" error.
    reader.OpenArchive(zipPath);
    entries.resize(reader.GetEntryCount());
    for (uint16_t i = 0; i < entries.size(); ++i) reader.GetEntryInfo(entries[i], i);
  } catch (const CException& e) {
    throw ErrorAbout(zipPath, "not a readable ZIP archive: " + e.GetErrorMessage());
  }
  // Names are checked before any entry is tested, so a bad name is reported without decompressing
  // anything.
  std::vector<name_check::Problem> problems = CheckEntryNames(entries);
  if (!problems.empty())
    throw ErrorAbout(
        zipPath, "entry " + entries[problems[0].index].m_szFileName + ": " + problems[0].problem);
  // Entries are tested in order, and the first one that fails stops the check.
  for (uint16_t i = 0; i < entries.size(); ++i) {
    try {
      reader.TestEntry(i);
    } catch (const CException& e) {
      throw ErrorAbout(zipPath, "entry " + entries[i].m_szFileName + ": " + e.GetErrorMessage());
    }
  }
}

void CheckOutput(const BuildRequest& request, const std::string& stubPath,
                 const std::vector<SourceItem>& items) {
  const std::string& output = request.output;
  // Links are not followed here, so a link named by -o is seen as kLink rather than as the file it
  // leads to.
  platform::FileIdentity target = Identity(output, false);
  switch (target.kind) {
    case platform::PathKind::kMissing:
    case platform::PathKind::kFile:
      break;
    case platform::PathKind::kFolder:
      throw ErrorAbout(output, "-o names a folder; name the package file");
    case platform::PathKind::kLink:
      throw ErrorAbout(output,
                       "-o names a link, which the package would replace; name the file "
                       "itself");
    case platform::PathKind::kOther:
      throw ErrorAbout(output, "-o names a FIFO, socket or device; name a regular file");
  }

  // Only an existing file can be one of the inputs. Each input is examined with its links
  // followed, so another spelling of the stub, or a link to it, still matches by identity.
  if (target.kind == platform::PathKind::kFile) {
    auto refuse = [&](const std::string& input, const std::string& what) {
      if (platform::SameFile(target, Identity(input, true)))
        throw ErrorAbout(
            output, "-o names " + what + " (" + input + "), which the package would overwrite");
    };
    refuse(stubPath, "the stub");
    if (!request.zipPath.empty()) refuse(request.zipPath, "the --zip archive");
    for (const SourceItem& item : items)
      if (!item.isFolder) refuse(item.path, "a file to be packed");
  }

  if (!request.appDir.empty()) {
    platform::FileIdentity app = Identity(request.appDir, true);
    std::string folder = platform::AbsolutePath(FolderOf(output));
    // Walks from the output's folder up to the root, comparing each folder's identity with the
    // application folder's: "/a/b" gives "/a" and then "/", where ParentOf returns its argument
    // and the walk ends.
    for (std::string at = folder; !at.empty();) {
      if (platform::SameFile(app, Identity(at, true)))
        throw ErrorAbout(output, "-o lies inside the application folder " + request.appDir +
                                     "; the next build would pack this package");
      std::string parent = ParentOf(at);
      at = parent == at ? std::string() : parent;
    }
  }
}

}  // namespace pack
