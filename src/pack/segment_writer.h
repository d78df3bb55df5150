// Writes the start of a package: the stub's bytes, filler up to the placement window, then the
// data segment's marker, header length and header text (package/segment.h). The archive follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/output_file.h"

namespace pack {

// Checks the stub and the header against the layout's rules; raises PackError naming `stubPath`
// or the header. Returns the file offset at which the marker will start.
uint64_t PlanSegment(const std::vector<uint8_t>& stub, const std::string& stubPath,
                     const std::string& header);

// Writes stub, filler, marker, header length and header; returns the marker's offset.
uint64_t WriteSegment(OutputFile& out, const std::vector<uint8_t>& stub,
                      const std::string& stubPath, const std::string& header);

}  // namespace pack
