/*
 * Reads the resource tree of a PE image into a flat ResourceList, and writes such a list back as a
 * new resource section in place of the old one. ReadHeaders gathers the header fields both
 * directions need, and PlaceOf finds the section holding the resource directory. TreeReader then
 * walks the three levels (type, name, language) under limits on entries, bytes and revisits.
 * BuildResourceSection lays out directories, data entries, name strings and 8-aligned data from
 * scratch. ReplaceResources puts that section where the old one began, moving a following
 * relocation section ahead of it, then fixes the directories, SizeOfImage, SizeOfInitializedData
 * and the checksum.
 */
#include "pack/pe/resource_tree.h"

#include <algorithm>
#include <set>

#include "bytes/byte_order.h"
#include "pack/pe/checksum.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

constexpr uint16_t kDosSignature = 0x5a4d;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b, kMagicPe32Plus = 0x20b;
constexpr size_t kSectionHeaderSize = 40;
// Indices into the data directory array: resources, certificate table, base relocations.
constexpr uint32_t kDirectoryResources = 2, kDirectorySecurity = 4, kDirectoryRelocations = 5;
// In an entry's name or target field this bit marks an offset to a name string or to a
// subdirectory.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kInitialisedData = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
// Caps the section table ReadHeaders will read; a larger NumberOfSections throws.
constexpr uint16_t kMaxSections = 96;

struct Section {
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0, characteristics = 0;
  // The larger of VirtualSize and SizeOfRawData is the section's span in memory; the 64-bit sum
  // cannot wrap.
  uint64_t VirtualEnd() const { return uint64_t{virtualAddress} + std::max(virtualSize, rawSize); }
  uint64_t RawEnd() const { return uint64_t{rawPointer} + rawSize; }
};

struct Directory {
  uint32_t rva = 0, size = 0;
};

// The fields of the headers that locating and rewriting resources need, with the offsets of
// those the writer changes.
struct Headers {
  uint64_t optional = 0;  // offset of the optional header
  uint16_t magic = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfHeaders = 0;
  // File offsets of SizeOfInitializedData, SizeOfImage and CheckSum, the fields ReplaceResources
  // overwrites.
  uint64_t sizeOfInitialisedDataAt = 0, sizeOfImageAt = 0, checksumAt = 0;
  uint64_t directoriesAt = 0;
  std::vector<Directory> directories;
  uint64_t sectionsAt = 0;
  std::vector<Section> sections;
};

bytes::ByteReader ReaderAt(const uint8_t* data, size_t size, uint64_t offset) {
  bytes::ByteReader reader(data, size);
  // A reader past the end fails on its first read, so callers test Ok once after a group of reads.
  // An offset equal to size gives a reader with nothing left.
  if (offset > size) {
    reader.Seek(size);
    reader.Skip(1);  // fails it: an offset beyond the end reads nothing
  } else {
    reader.Seek(static_cast<size_t>(offset));
  }
  return reader;
}

Headers ReadHeaders(const uint8_t* data, size_t size) {
  bytes::ByteReader dos = ReaderAt(data, size, 0);
  const uint16_t dosSignature = dos.U16();
  dos.Seek(0x3c);
  const uint32_t peOffset = dos.U32();
  if (!dos.Ok() || dosSignature != kDosSignature) throw ResourceError("not a PE program");
  bytes::ByteReader pe = ReaderAt(data, size, peOffset);
  const uint32_t signature = pe.U32();
  pe.Skip(2);  // machine
  const uint16_t sectionCount = pe.U16();
  pe.Skip(12);
  const uint16_t optionalSize = pe.U16();
  pe.Skip(2);
  Headers h;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  h.optional = uint64_t{peOffset} + 24;
  h.magic = pe.U16();
  if (!pe.Ok() || signature != kPeSignature || (h.magic != kMagicPe32 && h.magic != kMagicPe32Plus))
    throw ResourceError("not a PE program");
  const bool plus = h.magic == kMagicPe32Plus;
  // SectionAlignment is at +32 and FileAlignment at +36, SizeOfHeaders at +60, and
  // NumberOfRvaAndSizes at +92 (PE32) or +108 (PE32+).
  bytes::ByteReader opt = ReaderAt(data, size, h.optional + 32);
  h.sectionAlignment = opt.U32();
  h.fileAlignment = opt.U32();
  opt = ReaderAt(data, size, h.optional + 60);
  h.sizeOfHeaders = opt.U32();
  opt = ReaderAt(data, size, h.optional + (plus ? 108 : 92));
  const uint32_t directoryCount = opt.U32();
  if (!opt.Ok()) throw ResourceError("the PE headers end early");
  h.sizeOfInitialisedDataAt = h.optional + 8;
  h.sizeOfImageAt = h.optional + 56;
  h.checksumAt = h.optional + 64;
  h.directoriesAt = h.optional + (plus ? 112 : 96);
  // At most 16 directories are read, and they must fit inside SizeOfOptionalHeader, because the
  // section table starts right after it.
  const uint32_t count = std::min<uint32_t>(directoryCount, 16);
  if (h.directoriesAt + uint64_t{count} * 8 > h.optional + optionalSize)
    throw ResourceError("the data directories run past the optional header");
  bytes::ByteReader dirs = ReaderAt(data, size, h.directoriesAt);
  for (uint32_t i = 0; i < count; ++i) {
    Directory d;
    d.rva = dirs.U32();
    d.size = dirs.U32();
    h.directories.push_back(d);
  }
  if (sectionCount > kMaxSections) throw ResourceError("too many sections");
  h.sectionsAt = h.optional + optionalSize;
  bytes::ByteReader table = ReaderAt(data, size, h.sectionsAt);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    table.Skip(8);  // name
    Section s;
    s.virtualSize = table.U32();
    s.virtualAddress = table.U32();
    s.rawSize = table.U32();
    s.rawPointer = table.U32();
    // Steps over the relocation and line-number pointers and counts (12 bytes) to Characteristics.
    table.Skip(12);
    s.characteristics = table.U32();
    h.sections.push_back(s);
  }
  // A short read anywhere in either table throws here, after both loops, so partial tables never
  // reach a caller.
  if (!dirs.Ok() || !table.Ok()) throw ResourceError("the PE headers end early");
  return h;
}

Directory DirectoryOf(const Headers& h, uint32_t index) {
  // An index past NumberOfRvaAndSizes reads as an empty directory, RVA 0 and size 0.
  return index < h.directories.size() ? h.directories[index] : Directory{};
}

std::optional<ResourcePlace> PlaceOf(const Headers& h) {
  const Directory dir = DirectoryOf(h, kDirectoryResources);
  // An image without a resource directory is not an error; callers get nothing.
  if (dir.rva == 0) return std::nullopt;
  for (const Section& s : h.sections) {
    // The directory must start inside the section's raw data, not merely its virtual span, because
    // the tree is read from the file.
    if (dir.rva >= s.virtualAddress && dir.rva - s.virtualAddress < s.rawSize) {
      ResourcePlace place;
      place.sectionRva = s.virtualAddress;
      place.fileOffset = s.rawPointer;
      place.rawSize = s.rawSize;
      place.directoryRva = dir.rva;
      return place;
    }
  }
  throw ResourceError("the resource directory lies outside every section");
}

// One walk of the tree; each directory may be reached once, which ends any loop and any tree
// whose branches share a directory to multiply its entries.
class TreeReader {
 public:
  TreeReader(const uint8_t* section, size_t size, const ResourcePlace& place)
      : m_data(section), m_size(size), m_place(place) {}

  ResourceList Read() {
    // PlaceOf made this offset smaller than rawSize, but m_size may be cut shorter by the end of
    // the file.
    if (m_place.directoryRva - m_place.sectionRva >= m_size)
      throw ResourceError("the resource directory lies past the end of the file");
    Resource path;
    Walk(m_place.directoryRva - m_place.sectionRva, 0, path);
    return std::move(m_list);
  }

 private:
  void Walk(uint32_t offset, int level, Resource& path) {
    // A second visit to the same offset throws, which ends cycles and stops shared subdirectories
    // from multiplying the entries read.
    if (!m_visited.insert(offset).second)
      throw ResourceError("a resource directory is reached twice (a loop in the tree)");
    bytes::ByteReader dir = ReaderAt(m_data, m_size, offset);
    // Skips Characteristics, TimeDateStamp and both version fields. The named and id counts are
    // then summed in 32 bits, so 0xffff + 0xffff does not wrap.
    dir.Skip(12);
    const uint32_t count = uint32_t{dir.U16()} + dir.U16();
    if (!dir.Ok()) throw ResourceError("a resource directory lies past the end of the section");
    // Entries are totalled over the whole tree before any are read, so one oversized directory is
    // refused before its entries are checked against the section.
    m_entries += count;
    if (m_entries > kMaxResources)
      throw ResourceError("more resource entries than " + std::to_string(kMaxResources));
    // Each entry is 8 bytes: the name or id field, then the target.
    if (uint64_t{count} * 8 > dir.Remaining())
      throw ResourceError("a resource directory's entries run past the end of the section");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t name = dir.U32();
      const uint32_t target = dir.U32();
      const bool isDirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 (type, name) must point to subdirectories, and level 2 (language) must
      // point to a data entry.
      if (isDirectory != (level < 2))
        throw ResourceError("a resource entry lies at the wrong depth of the tree");
      // path is shared through the walk: each level overwrites its own field, and ReadData pushes
      // a copy, so later entries do not change resources already listed.
      if (level == 0) path.type = ReadName(name);
      if (level == 1) path.name = ReadName(name);
      if (level == 2) {
        if ((name & kHighBit) != 0) throw ResourceError("a resource language has a name");
        path.language = static_cast<uint16_t>(name);
        ReadData(target, path);
      } else {
        Walk(target & ~kHighBit, level + 1, path);
      }
    }
  }

  ResourceName ReadName(uint32_t field) {
    ResourceName result;
    if ((field & kHighBit) == 0) {
      // An id field without the high bit must fit in 16 bits.
      if (field > 0xffff) throw ResourceError("a resource id is out of range");
      result.id = static_cast<uint16_t>(field);
      return result;
    }
    // A name is a 16-bit count of UTF-16LE code units followed by the units, with no terminator,
    // at an offset within the section.
    bytes::ByteReader text = ReaderAt(m_data, m_size, field & ~kHighBit);
    const uint16_t length = text.U16();
    const uint8_t* units = text.Bytes(2 * size_t{length});
    if (!units) throw ResourceError("a resource name runs past the end of the section");
    // Many entries may share one long name: each reading of it counts.
    Count(2 * uint64_t{length});
    result.isText = true;
    result.text.resize(length);
    for (size_t i = 0; i < length; ++i)
      result.text[i] = static_cast<char16_t>(bytes::Le16(units + 2 * i));
    return result;
  }

  // Adds bytes read or kept to the total the bounds allow.
  void Count(uint64_t bytes) {
    m_bytes += bytes;
    if (m_bytes > kMaxResourceBytes)
      throw ResourceError("the resources and their names add up to more than " +
                          std::to_string(kMaxResourceBytes >> 20) + " MiB");
  }

  void ReadData(uint32_t offset, Resource& path) {
    bytes::ByteReader entry = ReaderAt(m_data, m_size, offset);
    const uint32_t rva = entry.U32();
    const uint32_t size = entry.U32();
    path.codePage = entry.U32();
    if (!entry.Ok()) throw ResourceError("a resource data entry lies past the end of the section");
    // The data RVA is relative to the image; one below the section's RVA would give a negative
    // offset.
    if (rva < m_place.sectionRva)
      throw ResourceError("a resource's data lies outside the resource section");
    // The resource keeps its data and its own copy of both names.
    Count(uint64_t{size} + 2 * (uint64_t{path.type.text.size()} + path.name.text.size()));
    // For example, section RVA 0x5000 and data RVA 0x5240 read from offset 0x240 of the section
    // bytes.
    bytes::ByteReader data = ReaderAt(m_data, m_size, uint64_t{rva} - m_place.sectionRva);
    const uint8_t* bytes = data.Bytes(size);
    if (!bytes) throw ResourceError("a resource's data runs past the end of the section");
    // The data is copied, so the list does not point into the section buffer.
    path.data.assign(bytes, bytes + size);
    m_list.push_back(path);
  }

  const uint8_t* m_data;
  size_t m_size;
  // Held by reference: the place given to the constructor must outlive the reader, as it does
  // within ParseResourceSection.
  const ResourcePlace& m_place;
  std::set<uint32_t> m_visited;
  uint64_t m_entries = 0;
  uint64_t m_bytes = 0;
  ResourceList m_list;
};

uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  // Rounds up to a multiple of alignment, which must be nonzero: AlignUp(0x1234, 0x200) is 0x1400.
  // A result that does not fit in 32 bits throws.
  const uint64_t aligned = (value + alignment - 1) / alignment * alignment;
  if (aligned > 0xffffffffu) throw ResourceError("the image would grow past 4 GiB");
  return static_cast<uint32_t>(aligned);
}

void Put32(std::vector<uint8_t>& image, uint64_t at, uint32_t value) {
  // Little-endian. Bytes at through at+3 must already lie inside image, because operator[] does no
  // bounds check.
  for (unsigned i = 0; i < 4; ++i)
    image[static_cast<size_t>(at) + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t>::const_iterator At(const std::vector<uint8_t>& image, uint64_t offset) {
  return image.begin() + static_cast<std::ptrdiff_t>(offset);
}

// Orders entries as the system searches them: names first, compared without regard to ASCII
// case, then ids in rising order.
bool NameBefore(const ResourceName& a, const ResourceName& b) {
  // Text names come before ids, and ids rise.
  if (a.isText != b.isText) return a.isText;
  if (!a.isText) return a.id < b.id;
  // Only ASCII a-z fold, so "Icon" and "ICON" compare equal and the stable sorts keep their order
  // from the list.
  auto upper = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  };
  return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

}  // namespace

std::optional<ResourcePlace> FindResources(const uint8_t* head, size_t size) {
  // ReadHeaders throws ResourceError when head is not a PE image; only an image with no resource
  // directory gives nothing.
  return PlaceOf(ReadHeaders(head, size));
}

ResourceList ParseResourceSection(const uint8_t* section, size_t size, const ResourcePlace& place) {
  // Bytes past SizeOfRawData are not part of the section.
  return TreeReader(section, std::min<size_t>(size, place.rawSize), place).Read();
}

ResourceList ReadResources(const uint8_t* image, size_t size) {
  const std::optional<ResourcePlace> place = FindResources(image, size);
  if (!place) return {};
  if (place->fileOffset >= size)
    throw ResourceError("the resource section lies past the end of the file");
  const size_t offset = static_cast<size_t>(place->fileOffset);
  return ParseResourceSection(image + offset, size - offset, *place);
}

ResourceList ReadResourcesOfFile(const std::string& path) {
  platform::File file;
  if (!file.OpenRead(path))
    throw ResourceError("cannot open: " + platform::SystemErrorMessage(file.Error()));
  try {
    const uint64_t fileSize = file.Size();
    // The headers must lie within the first 64 KiB; otherwise ReadHeaders reports that they end
    // early.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize, 64 * 1024)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    const std::optional<ResourcePlace> place = FindResources(head.data(), head.size());
    if (!place) return {};
    if (place->fileOffset >= fileSize)
      throw ResourceError("the resource section lies past the end of the file");
    // Reads at most the section's raw size, what the file holds after the section's start, and
    // kMaxResourceSection. A short ReadAt shrinks the buffer, and tree reads past it throw.
    const uint64_t wanted = std::min<uint64_t>(
        {uint64_t{place->rawSize}, fileSize - place->fileOffset, uint64_t{kMaxResourceSection}});
    std::vector<uint8_t> section(static_cast<size_t>(wanted));
    section.resize(file.ReadAt(place->fileOffset, section.data(), section.size()));
    return ParseResourceSection(section.data(), section.size(), *place);
  } catch (const CFileException& e) {
    throw ResourceError("cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

std::vector<uint8_t> BuildResourceSection(const ResourceList& resources, uint32_t sectionRva) {
  // The tree: types, their names, their languages, each level in search order.
  struct Language {
    uint16_t id;
    const Resource* resource;
  };
  struct Name {
    ResourceName name;
    std::vector<Language> languages;
  };
  struct Type {
    ResourceName type;
    std::vector<Name> names;
  };
  std::vector<Type> types;
  // Types and names are grouped in first-seen order by linear search; the stable sorts below then
  // put each level in search order.
  for (const Resource& r : resources) {
    auto type =
        std::find_if(types.begin(), types.end(), [&](const Type& t) { return t.type == r.type; });
    if (type == types.end()) type = types.insert(types.end(), Type{r.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const Name& n) { return n.name == r.name; });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), Name{r.name, {}});
    // The tree can hold only one resource per type, name and language.
    for (const Language& l : name->languages)
      if (l.id == r.language) throw ResourceError("two resources share type, name and language");
    // Each entry keeps a pointer into resources, which must stay unchanged while the section is
    // built.
    name->languages.push_back(Language{r.language, &r});
  }
  std::stable_sort(types.begin(), types.end(),
                   [](const Type& a, const Type& b) { return NameBefore(a.type, b.type); });
  for (Type& t : types) {
    std::stable_sort(t.names.begin(), t.names.end(),
                     [](const Name& a, const Name& b) { return NameBefore(a.name, b.name); });
    for (Name& n : t.names)
      std::stable_sort(n.languages.begin(), n.languages.end(),
                       [](const Language& a, const Language& b) { return a.id < b.id; });
  }

  // Offsets, in the order written: directories (root, types, names), data entries, names, data.
  auto directorySize = [](size_t entries) { return 16 + 8 * uint64_t{entries}; };
  auto countNamed = [](auto begin, auto end, auto key) {
    return static_cast<uint16_t>(
        std::count_if(begin, end, [&](const auto& x) { return key(x).isText; }));
  };
  // Each directory is a 16-byte header plus 8 bytes per entry. With one id type, one id name and
  // one language: root 0-23, type directory at 24, name directory at 48, data entries at 72, no
  // name strings, and data at 88, already 8-aligned.
  uint64_t at = directorySize(types.size());
  std::vector<uint64_t> typeDirs, nameDirs;
  for (const Type& t : types) {
    typeDirs.push_back(at);
    at += directorySize(t.names.size());
  }
  for (const Type& t : types)
    for (const Name& n : t.names) {
      nameDirs.push_back(at);
      at += directorySize(n.languages.size());
    }
  const uint64_t dataEntries = at;
  // One 16-byte data entry per resource.
  at += 16 * uint64_t{resources.size()};
  std::vector<uint64_t> typeNames, nameNames;
  for (const Type& t : types) {
    typeNames.push_back(at);
    // An id type still gets a slot, so typeNames and nameNames line up with the types and names
    // they belong to.
    if (t.type.isText) at += 2 + 2 * uint64_t{t.type.text.size()};
  }
  for (const Type& t : types)
    for (const Name& n : t.names) {
      nameNames.push_back(at);
      if (n.name.isText) at += 2 + 2 * uint64_t{n.name.text.size()};
    }
  // Data starts at a multiple of 8, and each later piece of data starts at the next multiple of 8
  // after the one before.
  at = (at + 7) & ~uint64_t{7};
  std::vector<uint64_t> dataAt;
  for (const Type& t : types)
    for (const Name& n : t.names)
      for (const Language& l : n.languages) {
        dataAt.push_back(at);
        at = (at + l.resource->data.size() + 7) & ~uint64_t{7};
      }
  // Keeping every offset below 2^31 means the high bit OR-ed into name and directory fields never
  // collides with an offset, and every data RVA fits in 32 bits.
  if (at + sectionRva > 0x7fffffffu) throw ResourceError("the resources are too large");

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(at));
  bytes::ByteWriter w(out);
  auto directory = [&](uint16_t named, size_t entries) {
    // Characteristics, time stamp and version are zero. The named count comes first, matching the
    // sort that put text names first.
    w.U32(0).U32(0).U16(0).U16(0).U16(named).U16(static_cast<uint16_t>(entries - named));
  };
  auto nameField = [](const ResourceName& name, uint64_t textAt) {
    // String and subdirectory offsets are from the section's start; a text name sets the high bit,
    // while an id is stored as is.
    return name.isText ? static_cast<uint32_t>(textAt) | kHighBit : uint32_t{name.id};
  };
  // The root's entry counts are 16-bit fields.
  if (types.size() > 0xffff) throw ResourceError("too many resource types");
  directory(countNamed(types.begin(), types.end(),
                       [](const Type& t) -> const ResourceName& { return t.type; }),
            types.size());
  for (size_t i = 0; i < types.size(); ++i)
    w.U32(nameField(types[i].type, typeNames[i]))
        .U32(static_cast<uint32_t>(typeDirs[i]) | kHighBit);
  size_t nameIndex = 0;
  for (const Type& t : types) {
    directory(countNamed(t.names.begin(), t.names.end(),
                         [](const Name& n) -> const ResourceName& { return n.name; }),
              t.names.size());
    for (const Name& n : t.names) {
      w.U32(nameField(n.name, nameNames[nameIndex]))
          .U32(static_cast<uint32_t>(nameDirs[nameIndex]) | kHighBit);
      ++nameIndex;
    }
  }
  size_t entryIndex = 0;
  for (const Type& t : types)
    for (const Name& n : t.names) {
      directory(0, n.languages.size());
      for (const Language& l : n.languages)
        w.U32(l.id).U32(static_cast<uint32_t>(dataEntries + 16 * entryIndex++));
    }
  entryIndex = 0;
  for (const Type& t : types)
    for (const Name& n : t.names)
      for (const Language& l : n.languages) {
        // OffsetToData is an image RVA, hence sectionRva; the last, reserved field is 0.
        w.U32(static_cast<uint32_t>(sectionRva + dataAt[entryIndex++]))
            .U32(static_cast<uint32_t>(l.resource->data.size()))
            .U32(l.resource->codePage)
            .U32(0);
      }
  // Strings are written in the order typeNames and nameNames were computed, so each one lands at
  // its recorded offset.
  auto text = [&](const ResourceName& name) {
    if (!name.isText) return;
    w.U16(static_cast<uint16_t>(name.text.size()));
    for (char16_t c : name.text) w.U16(static_cast<uint16_t>(c));
  };
  for (const Type& t : types) text(t.type);
  for (const Type& t : types)
    for (const Name& n : t.names) text(n.name);
  entryIndex = 0;
  for (const Type& t : types)
    for (const Name& n : t.names)
      for (const Language& l : n.languages) {
        // Zero padding up to each datum's 8-aligned offset; the first also covers the alignment
        // after the name strings.
        out.resize(static_cast<size_t>(dataAt[entryIndex++]), 0);
        w.Bytes(l.resource->data.data(), l.resource->data.size());
      }
  // Pads the last datum so the section is exactly at bytes long.
  out.resize(static_cast<size_t>(at), 0);
  return out;
}

void ReplaceResources(std::vector<uint8_t>& image, const ResourceList& resources) {
  const Headers h = ReadHeaders(image.data(), image.size());
  // Both alignments must be nonzero powers of two, with section alignment not below file
  // alignment; AlignUp below divides by them.
  if (h.fileAlignment == 0 || h.sectionAlignment == 0 ||
      (h.fileAlignment & (h.fileAlignment - 1)) != 0 ||
      (h.sectionAlignment & (h.sectionAlignment - 1)) != 0 || h.sectionAlignment < h.fileAlignment)
    throw ResourceError("the image's file or section alignment is not one Windows loads");
  // A certificate would cover bytes this rewrite changes.
  if (DirectoryOf(h, kDirectorySecurity).size != 0)
    throw ResourceError(
        "the stub is signed (it holds a certificate); sign the package after building it");
  const Directory resourceDir = DirectoryOf(h, kDirectoryResources);
  if (resourceDir.rva == 0) throw ResourceError("the stub has no resource section");

  // Sections must follow one another in address and in the file, without overlapping.
  const std::vector<Section>& s = h.sections;
  // Only neighbouring pairs are compared; sections without raw data are left out of the file
  // check.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i].virtualAddress < s[i - 1].VirtualEnd())
      throw ResourceError("the stub's sections overlap or are out of order");
    if (s[i].rawSize != 0 && s[i - 1].rawSize != 0 && s[i].rawPointer < s[i - 1].RawEnd())
      throw ResourceError("the stub's sections overlap in the file");
  }
  // r becomes the index of the section that starts exactly at the resource directory.
  size_t r = s.size();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].virtualAddress == resourceDir.rva) r = i;
  if (r == s.size())
    throw ResourceError("the stub's resources do not start a section of their own");
  // What may follow the resources: the base relocations, which name addresses elsewhere in the
  // image and so move as they are.
  const Directory relocDir = DirectoryOf(h, kDirectoryRelocations);
  std::optional<size_t> reloc;
  // Only one section may follow the resources: the relocation section right after them, starting
  // at the relocation directory, which must fit within both its virtual and raw sizes.
  for (size_t i = r + 1; i < s.size(); ++i) {
    if (i == r + 1 && relocDir.rva != 0 && relocDir.rva == s[i].virtualAddress &&
        relocDir.size <= s[i].virtualSize && s[i].rawSize >= relocDir.size)
      reloc = i;
    else
      throw ResourceError("the resource section is not the stub's last (other sections follow it)");
  }
  // The headers and sections must fill the whole file with nothing after them, so the rewrite,
  // which rebuilds the file from them, drops no bytes.
  uint64_t fileEnd = h.sizeOfHeaders;
  for (const Section& x : s) fileEnd = std::max(fileEnd, x.RawEnd());
  if (fileEnd != image.size())
    throw ResourceError(fileEnd < image.size()
                            ? "data follows the stub's last section"
                            : "the stub's last section runs past the end of the file");
  if (s[r].rawPointer == 0 || s[r].rawPointer % h.fileAlignment != 0)
    throw ResourceError("the resource section's data is not aligned in the file");
  // The rewrite keeps the bytes before the resources and writes the headers there: headers
  // that lie in the sections it moves would be written past what it keeps.
  const uint64_t headersEnd =
      std::max<uint64_t>(0x40, h.sectionsAt + uint64_t{kSectionHeaderSize} * s.size());
  if (headersEnd > s[r].rawPointer)
    throw ResourceError("the stub's headers lie in its resource section or after it");
  // Other directories keep their RVAs, so each must end before the resource section's start.
  for (uint32_t i = 0; i < h.directories.size(); ++i) {
    const Directory d = h.directories[i];
    if (i == kDirectoryResources || i == kDirectoryRelocations || d.rva == 0) continue;
    if (uint64_t{d.rva} + d.size > s[r].virtualAddress)
      throw ResourceError("other data (directory " + std::to_string(i) +
                          ") lies in or after the resource section");
  }

  // New layout from where the resources began: the relocations, then the resources.
  std::vector<uint8_t> rewritten(image.begin(), image.begin() + s[r].rawPointer);
  // The relocation section, if any, takes the resources' old RVA and file offset, and the new
  // resources follow it.
  uint32_t nextRva = s[r].virtualAddress;
  uint32_t nextFile = s[r].rawPointer;
  std::vector<uint8_t> headers;  // the section headers from r on, in their new order
  // Copies a section's original 40-byte header, keeping its name and characteristics, and replaces
  // only the four placement fields.
  auto header = [&](size_t index, const Section& moved) {
    const size_t from = static_cast<size_t>(h.sectionsAt + index * kSectionHeaderSize);
    std::vector<uint8_t> one(At(image, from), At(image, from + kSectionHeaderSize));
    Put32(one, 8, moved.virtualSize);
    Put32(one, 12, moved.virtualAddress);
    Put32(one, 16, moved.rawSize);
    Put32(one, 20, moved.rawPointer);
    headers.insert(headers.end(), one.begin(), one.end());
  };
  uint32_t relocRva = 0;
  if (reloc) {
    Section moved = s[*reloc];
    moved.virtualAddress = nextRva;
    // A relocation section without raw data keeps PointerToRawData 0.
    moved.rawPointer = moved.rawSize ? nextFile : 0;
    // Keeps the directory's offset within its section.
    relocRva = nextRva + (relocDir.rva - s[*reloc].virtualAddress);
    rewritten.insert(rewritten.end(), image.begin() + s[*reloc].rawPointer,
                     image.begin() + s[*reloc].rawPointer + s[*reloc].rawSize);
    rewritten.resize(AlignUp(rewritten.size(), h.fileAlignment), 0);
    nextFile = static_cast<uint32_t>(rewritten.size());
    nextRva = AlignUp(moved.VirtualEnd(), h.sectionAlignment);
    header(*reloc, moved);
  }
  const std::vector<uint8_t> section = BuildResourceSection(resources, nextRva);
  Section rsrc = s[r];
  rsrc.virtualAddress = nextRva;
  // VirtualSize is the exact size built; SizeOfRawData rounds it up to FileAlignment, and the file
  // is zero-padded to match.
  rsrc.virtualSize = static_cast<uint32_t>(section.size());
  rsrc.rawPointer = nextFile;
  rsrc.rawSize = AlignUp(section.size(), h.fileAlignment);
  rewritten.insert(rewritten.end(), section.begin(), section.end());
  rewritten.resize(static_cast<size_t>(rsrc.RawEnd()), 0);
  header(r, rsrc);

  // Slots from r on take the headers in their new order: with relocations after resources, slot r
  // gets the relocations and slot r+1 the resources. The count is unchanged, so they fit the old
  // slots in the kept prefix.
  const size_t tableAt = static_cast<size_t>(h.sectionsAt + r * kSectionHeaderSize);
  std::copy(headers.begin(), headers.end(),
            rewritten.begin() + static_cast<std::ptrdiff_t>(tableAt));
  Put32(rewritten, h.directoriesAt + 8 * kDirectoryResources, rsrc.virtualAddress);
  Put32(rewritten, h.directoriesAt + 8 * kDirectoryResources + 4, rsrc.virtualSize);
  // The relocation directory's size is unchanged; only its RVA moves.
  if (reloc) Put32(rewritten, h.directoriesAt + 8 * kDirectoryRelocations, relocRva);
  // The resources are now the last section, so their aligned virtual end gives SizeOfImage.
  Put32(rewritten, h.sizeOfImageAt, AlignUp(rsrc.VirtualEnd(), h.sectionAlignment));
  uint64_t initialised = 0;
  // The rewritten headers are read back so the sum uses the new raw sizes.
  const Headers after = ReadHeaders(rewritten.data(), rewritten.size());
  for (const Section& x : after.sections)
    if ((x.characteristics & kInitialisedData) != 0) initialised += x.rawSize;
  Put32(rewritten, h.sizeOfInitialisedDataAt, static_cast<uint32_t>(initialised));
  // The checksum is computed over the whole file with this field zeroed; PeChecksum is given the
  // field's offset.
  Put32(rewritten, h.checksumAt, 0);
  PeChecksum checksum(h.checksumAt);
  checksum.Update(rewritten.data(), rewritten.size());
  Put32(rewritten, h.checksumAt, checksum.Value());
  // image changes only here; a throw anywhere above leaves the caller's image as it was.
  image.swap(rewritten);
}

const Resource* FindFirst(const ResourceList& resources, uint16_t type) {
  // The first match in list order, compared by id only.
  for (const Resource& r : resources)
    if (r.type.IsId(type)) return &r;
  return nullptr;
}

std::optional<uint64_t> ChecksumOffset(const uint8_t* head, size_t size) {
  // Only ResourceError becomes nothing; other exceptions pass through.
  try {
    return ReadHeaders(head, size).checksumAt;
  } catch (const ResourceError&) {
    return std::nullopt;
  }
}

}  // namespace pack
