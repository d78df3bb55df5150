// What the packer needs to know of a Windows program: is it a PE image, for which processor,
// which subsystem, which DLLs it imports and which architecture its manifest names.
//
//   offset 0      "MZ" ... e_lfanew (u32 at 0x3c)
//   e_lfanew      "PE\0\0", then the file header: Machine (u16), NumberOfSections (u16), ...,
//                 SizeOfOptionalHeader (u16 at +20 from the file header)
//   optional hdr  Magic 0x10b (PE32) or 0x20b (PE32+), Subsystem at +68, data directories at
//                 +96 (PE32) or +112 (PE32+): the import table is the second one
//   sections      40 bytes each: VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack {

enum class Arch { x86, x64 };

constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xaa64;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;

const char* ArchName(Arch arch);
// "x86" or "x64"; nothing for any other text.
std::optional<Arch> ParseArch(const std::string& text);
// The architecture whose launcher can start programs for `machine`, if any.
std::optional<Arch> ArchOfMachine(uint16_t machine);
// A readable name for a PE machine value ("x86", "x64", "ARM64", or its hex value).
std::string MachineName(uint16_t machine);

struct PeInfo {
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  std::vector<std::string> imports;  // DLL names as the import table spells them
  bool importsReadable = false;      // false: the import table lies outside the image
};

// Reads the headers (and, given the whole image, the import table) of a PE image; nothing when
// `data` is not one. Every offset read from the image is checked against `size`.
std::optional<PeInfo> ReadPeInfo(const uint8_t* data, size_t size);
// The headers of the PE program at `path` (imports only where they lie near the start), or
// nothing when it is not a PE program or cannot be read.
std::optional<PeInfo> ReadPeFile(const std::string& path);
// The headers can be read from this many bytes at the start of any real program.
constexpr size_t kPeHeadBytes = 64 * 1024;
// Why a launcher for `stub` may fail to start a program for `program`, or empty text when it
// can start it wherever the launcher itself runs.
std::string StartProblem(uint16_t stub, uint16_t program);
const char* SubsystemName(uint16_t subsystem);
// The processorArchitecture values named in an embedded application manifest, in order.
std::vector<std::string> ManifestArchitectures(const uint8_t* data, size_t size);

}  // namespace pack
