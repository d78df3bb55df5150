// `launchpack build`: a folder (or an existing ZIP) behind the launcher stub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pack {

struct BuildRequest {
  std::string appDir;   // the folder to pack; empty with zipPath
  std::string zipPath;  // an existing archive to take as it is
  std::string run;      // the program to start, relative to the folder
  std::string output;
  std::string title;
  std::string stubPath;  // empty: the launcher built with the tool
  bool silent = false;
  bool encrypt = false;  // a fresh identifier
  std::string pid;       // a given identifier
  int level = 6;
  unsigned threads = 0;
  bool progressBar = false;
};

struct BuildResult {
  uint64_t markerOffset = 0;
  size_t entries = 0;
  uint64_t size = 0;
  std::string pid;  // the identifier written, when encrypted
};

// Raises PackError (one line, naming the file) when anything is wrong; the output file is then
// left as it was.
BuildResult BuildPackage(const BuildRequest& request);

// The launcher next to the running tool, or where the build puts it. Raises PackError when
// there is none.
std::string FindDefaultStub();

}  // namespace pack
