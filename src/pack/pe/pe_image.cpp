/*
 * Reads the facts the packer checks in a Windows program: the machine and subsystem from the PE
 * headers, the DLL names from the import table, and the processorArchitecture values in manifest
 * text. Every read goes through Image, whose readers fail instead of reading past the buffer, so
 * ReadPeInfo reads a group of fields and then tests Ok once. FileOffset turns import RVAs into
 * file offsets through the section table. ReadPeFile passes ReadPeInfo only the first
 * kPeHeadBytes, so an import table lying further in leaves importsReadable false.
 */
#include "pack/pe/pe_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "bytes/byte_order.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

// The image read from any offset through a bytes::ByteReader. A reader placed beyond the end
// has failed already, so an offset taken from the image is checked by the reads made at it.
class Image {
 public:
  // Image does not own the bytes; the buffer must outlive Image and every reader made from it.
  Image(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bytes::ByteReader At(uint64_t offset) const {
    // An offset equal to m_size still gives a working reader with nothing left, so only the reads
    // made at it fail.
    if (offset > m_size) {
      bytes::ByteReader beyond(m_data, 0);
      beyond.Skip(1);
      return beyond;
    }
    bytes::ByteReader reader(m_data, m_size);
    reader.Seek(static_cast<size_t>(offset));
    return reader;
  }
  // The NUL-terminated text at `offset`, at most `limit` bytes; nothing when it runs off the end.
  std::optional<std::string> Text(uint64_t offset, size_t limit) const {
    bytes::ByteReader reader = At(offset);
    // The limit also bounds the NUL search: 256 bytes with no NUL among them give nothing, never a
    // longer name.
    const size_t available = std::min(limit, reader.Remaining());
    // Bytes is asked only for a nonzero count; at the very end of the image start stays null and
    // the result is nothing.
    const uint8_t* start = available > 0 ? reader.Bytes(available) : nullptr;
    if (!start) return std::nullopt;
    const void* end = std::memchr(start, 0, available);
    if (!end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(start), static_cast<const char*>(end));
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

constexpr uint16_t kDosSignature = 0x5a4d;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b, kMagicPe32Plus = 0x20b;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kMaxImports = 256;

// The file offset of a relative virtual address, through the section table.
std::optional<uint64_t> FileOffset(const Image& image, uint64_t sections, uint16_t count,
                                   uint32_t rva) {
  for (uint16_t i = 0; i < count; ++i) {
    // The +8 steps over the 8-byte section name to VirtualSize, which VirtualAddress,
    // SizeOfRawData and PointerToRawData follow.
    bytes::ByteReader section = image.At(sections + uint64_t{i} * kSectionHeaderSize + 8);
    const uint32_t virtualSize = section.U32(), virtualAddress = section.U32();
    const uint32_t rawSize = section.U32(), rawPointer = section.U32();
    if (!section.Ok()) return std::nullopt;
    // The larger size is the section's span. For example, VirtualAddress 0x2000 with sizes 0x100
    // and 0x200 maps RVA 0x21f0 to rawPointer + 0x1f0. Reads at the result are still checked by
    // Image.
    const uint32_t extent = std::max(virtualSize, rawSize);
    if (rva >= virtualAddress && rva - virtualAddress < extent)
      return uint64_t{rawPointer} + (rva - virtualAddress);
  }
  return std::nullopt;
}

}  // namespace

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
      // Four hex digits, high nibble first: 0x01c0 gives "machine 0x01c0".
      for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(machine >> shift) & 0xf];
      return hex;
    }
  }
}

std::optional<PeInfo> ReadPeInfo(const uint8_t* data, size_t size) {
  const Image image(data, size);
  bytes::ByteReader dos = image.At(0);
  const uint16_t dosSignature = dos.U16();
  // e_lfanew; a short buffer fails either read, and the one Ok test below covers both.
  dos.Seek(0x3c);
  const uint32_t peOffset = dos.U32();
  if (!dos.Ok() || dosSignature != kDosSignature) return std::nullopt;
  // The signature, the file header and the optional header up to its Subsystem field.
  bytes::ByteReader pe = image.At(peOffset);
  const uint32_t signature = pe.U32();
  const uint16_t machine = pe.U16();
  const uint16_t sectionCount = pe.U16();
  pe.Skip(12);  // time stamp, symbol table, symbol count
  const uint16_t optionalSize = pe.U16();
  pe.Skip(2);  // characteristics
  const uint16_t magic = pe.U16();
  // 66 bytes past Magic puts the reader at optional header +68, the Subsystem field.
  pe.Skip(66);
  const uint16_t subsystem = pe.U16();
  if (!pe.Ok() || signature != kPeSignature) return std::nullopt;
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return std::nullopt;

  PeInfo info;
  info.machine = machine;
  info.subsystem = subsystem;
  // 24 bytes is the 4-byte signature plus the 20-byte file header.
  const uint64_t optional = uint64_t{peOffset} + 24;
  const uint64_t directories = optional + (magic == kMagicPe32 ? 96 : 112);
  const uint64_t sections = optional + optionalSize;
  // The second data directory (8 bytes each: RVA, size) is the import table.
  bytes::ByteReader importDirectory = image.At(directories + 8);
  const uint32_t importRva = importDirectory.U32();
  // An unreadable directory leaves importsReadable false; an RVA of 0 means no imports, readable
  // and empty.
  if (!importDirectory.Ok() || importRva == 0) {
    info.importsReadable = importDirectory.Ok();
    return info;
  }
  auto descriptors = FileOffset(image, sections, sectionCount, importRva);
  if (!descriptors) return info;
  // A descriptor whose Name is 0 ends the table. A failure part way, or reaching kMaxImports
  // without that end, keeps the names found so far with importsReadable false.
  for (size_t i = 0; i < kMaxImports; ++i) {
    bytes::ByteReader descriptor = image.At(*descriptors + i * kImportDescriptorSize + 12);
    const uint32_t nameRva = descriptor.U32();
    if (!descriptor.Ok()) return info;
    if (nameRva == 0) {
      info.importsReadable = true;
      return info;
    }
    auto nameOffset = FileOffset(image, sections, sectionCount, nameRva);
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
    // ReadAt may return fewer bytes than asked for, and the resize keeps only those.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size(), kPeHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    return ReadPeInfo(head.data(), head.size());
  } catch (const CFileException&) {
    return std::nullopt;
  }
}

std::string StartProblem(uint16_t stub, uint16_t program) {
  // A program for the launcher's own machine, or an x86 one, needs nothing beyond what already
  // runs the launcher.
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
  // Each search restarts one past the previous match. A value with no closing quote or longer than
  // 16 characters stops the scan, so later values are dropped.
  for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    const size_t value = at + kKey.size();
    const size_t end = text.find('"', value);
    if (end == std::string_view::npos || end - value > 16) break;
    found.emplace_back(text.substr(value, end - value));
  }
  return found;
}

}  // namespace pack
