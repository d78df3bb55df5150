// The resources of a Windows program, read from any PE image and written back into the
// launcher's own: a portable reader and writer, since the packer also runs where no system call
// edits resources.
//
// The resource section is a tree three directories deep (type, name, language); every offset in
// it counts from the section's start, except the data entries' own, which are image addresses:
//
//   directory    Characteristics, TimeDateStamp (u32 each), Major/MinorVersion (u16 each),
//                NumberOfNamedEntries, NumberOfIdEntries (u16 each), then the entries
//   entry        Name (u32: high bit set, the offset of a name; else the id)
//                OffsetToData (u32: high bit set, the offset of a directory one level down;
//                else, at the language level, the offset of a data entry)
//   name         Length (u16, in UTF-16 code units), then the code units, no terminator
//   data entry   OffsetToData (u32, an RVA), Size, CodePage, Reserved (u32 each)
//
// Named entries come before numbered ones, names in order (case-insensitively), ids in rising
// order: the system looks them up by halving, so the writer keeps that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

// A resource section or image that cannot be read or rewritten safely; the message is one line.
class ResourceError : public std::runtime_error {
 public:
  explicit ResourceError(const std::string& message) : std::runtime_error(message) {}
};

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;

// An entry's name: a number, or a text in UTF-16 code units.
struct ResourceName {
  bool isText = false;
  uint16_t id = 0;
  std::u16string text;

  static ResourceName Id(uint16_t id) {
    ResourceName name;
    name.id = id;
    return name;
  }
  bool IsId(uint16_t value) const { return !isText && id == value; }
  bool operator==(const ResourceName& other) const {
    return isText == other.isText && id == other.id && text == other.text;
  }
};

struct Resource {
  ResourceName type;
  ResourceName name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// Resources in the order the tree lists them, which is the order the system searches.
using ResourceList = std::vector<Resource>;

// Bounds of what the reader accepts from any file.
constexpr size_t kMaxResourceSection = 64u << 20;  // bytes read of a program's resource section
constexpr size_t kMaxResources = 16384;            // entries in all directories together
// Bytes kept of all resources together, data and names: each resource carries its own copy of
// its type's name and of its name, and each name counts once more as it is read.
constexpr size_t kMaxResourceBytes = 64u << 20;

// Where a PE image keeps its resources: the section that holds them, as the headers say.
struct ResourcePlace {
  uint32_t sectionRva = 0;
  uint64_t fileOffset = 0;  // of the section's raw data
  uint32_t rawSize = 0;     // raw data of the section in the file
  uint32_t directoryRva = 0;
};

// Reads the headers of a PE image (at least its headers and section table) and finds its
// resources: nothing when the image has none; ResourceError when it is no PE image or the
// resource directory lies outside every section.
std::optional<ResourcePlace> FindResources(const uint8_t* head, size_t size);

// The resources of a section whose raw bytes are `section` (as far as the file holds them),
// loaded at `place.sectionRva`. Every offset, count and size is checked: a loop in the tree,
// anything past the section's end, or more entries or bytes than the bounds above give
// ResourceError.
ResourceList ParseResourceSection(const uint8_t* section, size_t size, const ResourcePlace& place);

// The resources of the image in `image` (headers and sections, as in a file); empty when it
// has none.
ResourceList ReadResources(const uint8_t* image, size_t size);

// The resources of the program at `path`, reading its headers and resource section only.
// ResourceError (naming nothing) when it cannot be read or is no PE program.
ResourceList ReadResourcesOfFile(const std::string& path);

// The resource section holding `resources` when it is loaded at `sectionRva`.
std::vector<uint8_t> BuildResourceSection(const ResourceList& resources, uint32_t sectionRva);

// The first resource of the type `type` in the list; nothing when there is none.
const Resource* FindFirst(const ResourceList& resources, uint16_t type);

// Rewrites the resource section of the program image `image` to hold `resources`, as its last
// section, keeping the file and section alignment, and updates the image size, the resource
// directory and the checksum. ResourceError, and `image` untouched, for an image it cannot
// rewrite safely: no resource section, one followed by a section other than the base
// relocations, sections out of order or overlapping, data after the last section, headers or a
// directory of other data inside the sections that move, or a certificate.
void ReplaceResources(std::vector<uint8_t>& image, const ResourceList& resources);

// The offset of the CheckSum field of a PE image, from its headers; nothing for other files.
std::optional<uint64_t> ChecksumOffset(const uint8_t* head, size_t size);

}  // namespace pack
