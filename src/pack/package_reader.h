// Reading a finished package back: where its data segment is, what its header says.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

struct PackageLayout {
  uint64_t fileSize = 0;
  uint64_t imageSize = 0;  // end of the stub's program image (its last section); 0 when the
                           // stub is no PE file
  uint64_t markerOffset = 0;
  uint32_t headerLength = 0;   // as stored
  std::string header;          // the text the launcher reads (at most 1023 bytes, cut at a zero)
  uint64_t archiveOffset = 0;  // first byte after the header
};

// Finds the data segment as the launcher does. Raises PackError naming `path` when the file
// cannot be read, holds no marker in the window, or ends inside the header.
PackageLayout ReadPackageLayout(const std::string& path);

// The settings as the launcher reads them (missing elements take the launcher's defaults).
struct HeaderSettings {
  bool parsed = false;  // loaded, with root QB_ZCD
  std::string title;
  std::string run;
  int prog = 1;
  int usePassword = 0;
  bool hasPid = false;
  std::string password;  // derived from pid; never shown
};

HeaderSettings ReadHeaderSettings(const std::string& header);

}  // namespace pack
