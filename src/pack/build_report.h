// What `build` shows people: the progress line drawn while it packs and the summary it leaves.
// Sizes are in decimal units (1 KB = 1000 bytes, 1 MB = 1000 KB); `inspect --json` keeps the
// exact byte counts.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

// "812 bytes", "4.1 KB", "23.7 MB", "1.24 GB".
std::string HumanSize(uint64_t bytes);

// "0.4 s", "12.3 s", "2:05", "1:02:05".
std::string HumanDuration(double seconds);

// The bar drawn under a terminal: "[####------]  45%  32.1 MB of 71.2 MB  5.3 MB/s  0:07 left".
// The rate and the time left are the average since the start; until half a second has passed
// and some bytes are done, they show as "--" rather than a guess.
std::string ProgressLine(uint64_t done, uint64_t total, double elapsedSeconds);

struct BuildFacts {
  std::string output;        // the package's path, as given
  uint64_t items = 0;        // files packed from a folder, or entries of an archive taken whole
  bool fromArchive = false;  // --zip: `items` counts the archive's entries
  uint64_t inputSize = 0;    // the files' bytes, or the archive's
  uint64_t packageSize = 0;
  bool solid = false;
  bool encrypted = false;
  std::string launcher;  // "x64 launcher", or the --stub file
  double seconds = 0;
};

// "MyApp.exe: 51 files, 71.2 MB -> 23.7 MB (33%), solid, x64 launcher, 12.3 s".
std::string SummaryLine(const BuildFacts& facts);

}  // namespace pack
