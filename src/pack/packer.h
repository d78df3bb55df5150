// `launchpack build`: a folder (or an existing ZIP) behind the launcher stub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/identity.h"

namespace pack {

// --level not given: each kind of package takes its own default.
constexpr int kDefaultLevel = -1;
constexpr int kZipDefaultLevel = 6;

struct BuildRequest {
  std::string appDir;   // the folder to pack; empty with zipPath
  std::string zipPath;  // an existing archive to take as it is
  std::string run;      // the program to start, relative to the folder
  std::string output;
  std::string title;
  std::string stubPath;       // empty: the launcher carried by the tool, for `arch`
  std::string arch = "auto";  // x86, x64, or auto: from the --run program's PE header
  bool silent = false;
  bool console = false;  // the carried console launcher in place of the GUI one
  bool encrypt = false;  // a fresh identifier
  std::string pid;       // a given identifier
  int level = kDefaultLevel;
  unsigned threads = 0;
  bool progressBar = false;
  // How the program learns the launcher's path: arg (today's last argument), env or both.
  std::string sourceIn = "arg";
  // A cached package: extracted once per content and reused (the CacheApp and Cache settings).
  bool cache = false;
  std::string appId;  // the app's folder name; empty: made from the title or the output's name
  // A solid package: every file in one zstd stream (solid_writer.h), else a ZIP archive.
  // `level` is then zstd's, 1-22, and -1 (not given) takes the default for each kind of package.
  // The command line asks for solid unless told otherwise or given what needs a ZIP archive
  // (main.cpp); a request asks for ZIP unless it says solid.
  bool solid = false;
  // Solid: the code of x86/x64 programs through the branch filter. Off by default: on the
  // real-app benchmark's DLLs it made the stream 0.6-1.7% larger, not smaller.
  bool branchFilter = false;
  bool addressFilter = true;
  unsigned lanes = 2;  // solid: the stream's lanes, 1 to 4 (solid_writer.h)
  // The icon, version information and elevation the package shows (identity.h).
  IdentityRequest identity;
};

struct BuildResult {
  uint64_t markerOffset = 0;
  size_t entries = 0;      // the archive's, folders included
  size_t files = 0;        // the files packed from a folder (none with --zip)
  uint64_t inputSize = 0;  // their bytes, or the --zip archive's
  uint64_t size = 0;
  std::string pid;                    // the identifier written, when encrypted
  std::string stub;                   // which launcher: "x64 launcher", or the --stub file
  std::string cacheApp, cacheKey;     // a cached package's app id and content key
  std::vector<std::string> warnings;  // lines for the user; the package was written all the same
  uint64_t solidTotal = 0, solidStream = 0;  // a solid package's bytes of files and stream
};

// Raises PackError (one line, naming the file) when anything is wrong; the output file is then
// left as it was.
BuildResult BuildPackage(const BuildRequest& request);

}  // namespace pack
