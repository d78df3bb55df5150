// Reading a finished package back: where its data segment is and what its header holds, with the
// packer's strictness on top of the launcher's reading (package/segment.h).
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
// cannot be read, holds no marker in the window, ends inside the header, or stores a header
// longer than the launcher reads.
PackageLayout ReadPackageLayout(const std::string& path);

}  // namespace pack
