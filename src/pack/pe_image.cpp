/*
 * Reads what the packer checks in a PE image from its header bytes: machine, subsystem and the
 * names of imported DLLs. Every read goes through ImageView, so a short or damaged file gives
 * nothing instead of reading past the buffer. ReadPeInfo follows the DOS header to the PE
 * signature, file header, optional header, data directories and import descriptors. It returns
 * nothing when the bytes are not PE, and a PeInfo with what it could read when the imports cannot
 * be followed. The rest names machines and subsystems for messages, judges whether a stub can
 * start a program, and lists a manifest's processorArchitecture values.
 */
#include "pack/pe_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

// A bounds-checked little-endian view of the image: a read past the end gives nothing.
class ImageView {
 public:
  ImageView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // Checking offset first and subtracting avoids overflow when offset + n would wrap.
  bool Has(uint64_t offset, uint64_t n) const { return offset <= m_size && n <= m_size - offset; }
  std::optional<uint16_t> U16(uint64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(m_data[offset] | m_data[offset + 1] << 8);
  }
  std::optional<uint32_t> U32(uint64_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(m_data[offset]) | static_cast<uint32_t>(m_data[offset + 1]) << 8 |
           static_cast<uint32_t>(m_data[offset + 2]) << 16 |
           static_cast<uint32_t>(m_data[offset + 3]) << 24;
  }
  // The NUL-terminated text at `offset`, at most `limit` bytes; nothing when it runs off the end.
  std::optional<std::string> Text(uint64_t offset, size_t limit) const {
    if (!Has(offset, 1)) return std::nullopt;
    // The NUL search is bounded by both the limit and the bytes left.
    const size_t available = std::min(limit, static_cast<size_t>(m_size - offset));
    const auto* start = reinterpret_cast<const char*>(m_data + offset);
    const void* end = std::memchr(start, 0, available);
    if (!end) return std::nullopt;
    return std::string(start, static_cast<const char*>(end));
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b, kMagicPe32Plus = 0x20b;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kMaxImports = 256;

// The file offset of a relative virtual address, through the section table.
std::optional<uint64_t> FileOffset(const ImageView& image, uint64_t sections, uint16_t count,
                                   uint32_t rva) {
  // Section headers hold VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16 and
  // PointerToRawData at 20; any unreadable header ends the search with nothing.
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = sections + uint64_t{i} * kSectionHeaderSize;
    auto virtualSize = image.U32(at + 8), virtualAddress = image.U32(at + 12);
    auto rawSize = image.U32(at + 16), rawPointer = image.U32(at + 20);
    if (!virtualSize || !virtualAddress || !rawSize || !rawPointer) return std::nullopt;
    // The larger of the two sizes bounds the match. For VirtualAddress 0x2000, raw pointer 0x600
    // and rva 0x2010, the result is 0x610. That offset may lie past the raw data, but later reads
    // are still checked by ImageView.
    const uint32_t extent = std::max(*virtualSize, *rawSize);
    if (rva >= *virtualAddress && rva - *virtualAddress < extent)
      return uint64_t{*rawPointer} + (rva - *virtualAddress);
  }
  return std::nullopt;
}

}  // namespace

// Any arch other than x64 is named "x86".
const char* ArchName(Arch arch) { return arch == Arch::x64 ? "x64" : "x86"; }

std::optional<Arch> ParseArch(const std::string& text) {
  if (text == "x86") return Arch::x86;
  if (text == "x64") return Arch::x64;
  return std::nullopt;
}

std::optional<Arch> ArchOfMachine(uint16_t machine) {
  if (machine == kMachineI386) return Arch::x86;
  if (machine == kMachineAmd64) return Arch::x64;
  return std::nullopt;
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "x86";
    case kMachineAmd64:
      return "x64";
    case kMachineArm64:
      return "ARM64";
    default: {
      static const char digits[] = "0123456789abcdef";
      std::string hex = "machine 0x";
      // An unknown machine such as 0x01c4 gives "machine 0x01c4".
      for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(machine >> shift) & 0xf];
      return hex;
    }
  }
}

std::optional<PeInfo> ReadPeInfo(const uint8_t* data, size_t size) {
  const ImageView image(data, size);
  if (!image.Has(0, 2) || data[0] != 'M' || data[1] != 'Z') return std::nullopt;
  // The PE header's offset is the u32 at 0x3c.
  auto peOffset = image.U32(0x3c);
  if (!peOffset || image.U32(*peOffset) != kPeSignature) return std::nullopt;
  const uint64_t fileHeader = uint64_t{*peOffset} + 4;
  auto machine = image.U16(fileHeader);
  auto sectionCount = image.U16(fileHeader + 2);
  // SizeOfOptionalHeader sits at +16 in the 20-byte file header, and the optional header follows
  // it.
  auto optionalSize = image.U16(fileHeader + 16);
  const uint64_t optional = fileHeader + 20;
  auto magic = image.U16(optional);
  if (!machine || !sectionCount || !optionalSize || !magic) return std::nullopt;
  if (*magic != kMagicPe32 && *magic != kMagicPe32Plus) return std::nullopt;
  // Subsystem is at 68 in both PE32 and PE32+.
  auto subsystem = image.U16(optional + 68);
  if (!subsystem) return std::nullopt;

  PeInfo info;
  info.machine = *machine;
  info.subsystem = *subsystem;
  // PE32+ has wider 64-bit fields before the directories, so they start at 112 instead of 96. The
  // import directory is the second entry, 8 bytes in.
  const uint64_t directories = optional + (*magic == kMagicPe32 ? 96 : 112);
  const uint64_t sections = optional + *optionalSize;
  auto importRva = image.U32(directories + 8);
  // A zero import RVA means no imports, which counts as readable; an unreadable one does not.
  if (!importRva || *importRva == 0) {
    info.importsReadable = importRva.has_value();
    return info;
  }
  auto descriptors = FileOffset(image, sections, *sectionCount, *importRva);
  if (!descriptors) return info;
  // Each 20-byte descriptor holds its DLL name's RVA at +12, and a zero name ends the list.
  // Reaching 256 descriptors without one returns the names read, without marking the imports
  // readable.
  for (size_t i = 0; i < kMaxImports; ++i) {
    const uint64_t at = *descriptors + i * kImportDescriptorSize;
    auto nameRva = image.U32(at + 12);
    if (!nameRva) return info;
    if (*nameRva == 0) {
      info.importsReadable = true;
      return info;
    }
    auto nameOffset = FileOffset(image, sections, *sectionCount, *nameRva);
    auto name = nameOffset ? image.Text(*nameOffset, 256) : std::nullopt;
    if (!name) return info;
    info.imports.push_back(*name);
  }
  return info;
}

std::optional<PeInfo> ReadPeFile(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path)) return std::nullopt;
  try {
    // Reads at most kPeHeadBytes and shrinks the buffer to what was read, so a short file gives a
    // short buffer instead of trailing zeros.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size(), kPeHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    return ReadPeInfo(head.data(), head.size());
  } catch (const CFileException&) {
    return std::nullopt;
  }
}

std::string StartProblem(uint16_t stub, uint16_t program) {
  // An empty text means no problem: the same machine, or an x86 program.
  if (program == stub || program == kMachineI386) return std::string();
  if (program == kMachineAmd64)
    return "the x86 launcher starts this x64 program on 64-bit Windows only";
  return "the " + MachineName(stub) + " launcher cannot start a program for " +
         MachineName(program);
}

const char* SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case kSubsystemGui:
      return "GUI";
    case kSubsystemConsole:
      return "console";
    default:
      return "other";
  }
}

std::vector<std::string> ManifestArchitectures(const uint8_t* data, size_t size) {
  static const std::string kKey = "processorArchitecture=\"";
  std::vector<std::string> found;
  const auto* begin = reinterpret_cast<const char*>(data);
  const std::string_view text(begin, size);
  // Each search resumes one byte after the last match. A value with no closing quote, or longer
  // than 16 characters, ends the whole scan, keeping the values already found.
  for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    const size_t value = at + kKey.size();
    const size_t end = text.find('"', value);
    if (end == std::string_view::npos || end - value > 16) break;
    found.emplace_back(text.substr(value, end - value));
  }
  return found;
}

}  // namespace pack
