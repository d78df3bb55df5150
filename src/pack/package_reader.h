// Reading a finished package back: where its data segment is and what its header holds, with the
// packer's strictness on top of the launcher's reading (package/segment.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace pack {

struct PackageLayout {
  uint64_t fileSize = 0;
  uint64_t imageSize = 0;  // end of the stub's program image (its last section); 0 when the
                           // stub is no PE file
  uint64_t markerOffset = 0;
  uint32_t headerLength = 0;   // as stored
  std::string header;          // the text the launcher reads (at most 1023 bytes, cut at a zero)
  uint64_t archiveOffset = 0;  // first byte after the header
  // The certificate table (a signature) as the PE headers name it: a file offset and a size; 0
  // when they name none or the stub is no PE file.
  uint64_t certificateOffset = 0, certificateSize = 0;
};

// Finds the data segment as the launcher does. Raises PackError naming `path` when the file
// cannot be read, holds no marker in the window, ends inside the header, or stores a header
// longer than the launcher reads.
PackageLayout ReadPackageLayout(const std::string& path);

// Where the archive that a cached package's Cache key was made over ends. The build hashes from
// the archive's start to the end of the file it writes; signing (osslsigncode, signtool) then
// appends zeros up to a multiple of eight and the certificate table, to the end of the file, and
// names the table in the PE headers. So when the headers name a table that runs to the end of the
// file and starts where the archive as the reader finds it ends (`archiveEnd`: its end record and
// comment), or after zeros up to the next multiple of eight, the key's bytes end at `archiveEnd`.
// Otherwise they end at the end of the file, so that anything else after the archive counts as a
// change. Raises CFileException when the file cannot be read.
uint64_t KeyedArchiveEnd(platform::File& file, const PackageLayout& layout, uint64_t archiveEnd);

}  // namespace pack
