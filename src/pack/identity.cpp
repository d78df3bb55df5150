#include "pack/identity.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "bytes/utf8.h"
#include "pack/output_file.h"
#include "pack/pack_error.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

constexpr uint16_t kMainIconId = 128;  // the group the launcher's window loads
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kMaxVersionStrings = 256;
constexpr size_t kMaxVersionValue = 1024;  // characters
constexpr size_t kMaxIcoFile = 64u << 20;  // an .ico file is read whole

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  uint32_t cp;
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    if (!utf8::Decode(text, i, cp, n)) {
      cp = 0xFFFD;
      n = 1;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    utf8::Append(cp, out);
  }
  return out;
}

// ---- icons

IconImage ImageFromEntry(bytes::ByteReader& entry) {
  IconImage image;
  image.width = entry.U8();
  image.height = entry.U8();
  image.colorCount = entry.U8();
  entry.Skip(1);
  image.planes = entry.U16();
  image.bitCount = entry.U16();
  return image;
}

void CheckImageData(const IconImage& image, size_t& total) {
  if (image.data.size() < 8) throw ResourceError("an icon image is too short to be one");
  total += image.data.size();
  if (total > kMaxIconBytes)
    throw ResourceError("the icon's images add up to more than " +
                        std::to_string(kMaxIconBytes >> 10) + " KiB");
}

// ---- version information

size_t Align4(size_t value) { return (value + 3) & ~size_t{3}; }

// One block of the version tree as read: its key, value and children's range.
struct Block {
  std::u16string key;
  uint16_t valueLength = 0, type = 0;
  size_t valueAt = 0, childrenAt = 0, end = 0;
};

Block ReadBlock(const uint8_t* data, size_t size, size_t at) {
  bytes::ByteReader r(data, size);
  r.Seek(at);
  Block b;
  const uint16_t length = r.U16();
  b.valueLength = r.U16();
  b.type = r.U16();
  if (!r.Ok() || length < 6 || length > size - at)
    throw ResourceError("a version information block runs past its end");
  b.end = at + length;
  for (;;) {
    const uint16_t c = r.U16();
    if (!r.Ok() || r.Position() > b.end)
      throw ResourceError("a version information key runs past its block");
    if (c == 0) break;
    b.key += static_cast<char16_t>(c);
  }
  b.valueAt = std::min(Align4(r.Position()), b.end);
  const size_t valueBytes = b.type == 1 ? size_t{b.valueLength} * 2 : b.valueLength;
  if (valueBytes > b.end - b.valueAt) {
    // Some writers count text values in bytes; the value then still ends with its block.
    if (b.type != 1 || b.valueLength > b.end - b.valueAt)
      throw ResourceError("a version information value runs past its block");
    b.childrenAt = b.end;
  } else {
    b.childrenAt = std::min(Align4(b.valueAt + valueBytes), b.end);
  }
  return b;
}

// The children of a block, each checked to lie inside it.
std::vector<Block> Children(const uint8_t* data, const Block& parent) {
  std::vector<Block> children;
  for (size_t at = parent.childrenAt; at + 6 <= parent.end;) {
    if (children.size() >= kMaxVersionStrings)
      throw ResourceError("more than " + std::to_string(kMaxVersionStrings) +
                          " version information entries");
    // A block of length 0 would never advance.
    children.push_back(ReadBlock(data, parent.end, at));
    at = Align4(children.back().end);
  }
  return children;
}

std::u16string TextValue(const uint8_t* data, const Block& b) {
  std::u16string text;
  for (size_t at = b.valueAt; at + 2 <= b.end; at += 2) {
    const char16_t c = static_cast<char16_t>(bytes::Le16(data + at));
    if (c == 0) break;
    text += c;
  }
  return text;
}

void PutText(bytes::ByteWriter& w, const std::u16string& text) {
  for (char16_t c : text) w.U16(static_cast<uint16_t>(c));
  w.U16(0);
}

void Pad4(std::vector<uint8_t>& out) { out.resize(Align4(out.size()), 0); }

// Writes a block whose children `children` writes; its length excludes the padding after it.
template <typename Children>
void WriteBlock(std::vector<uint8_t>& out, const std::u16string& key, uint16_t type,
                uint16_t valueLength, const std::vector<uint8_t>& value, Children children) {
  Pad4(out);
  const size_t start = out.size();
  bytes::ByteWriter w(out);
  w.U16(0).U16(valueLength).U16(type);
  PutText(w, key);
  Pad4(out);
  w.Bytes(value.data(), value.size());
  children();
  const size_t length = out.size() - start;
  if (length > 0xffff) throw PackError("the version information is too long");
  out[start] = static_cast<uint8_t>(length);
  out[start + 1] = static_cast<uint8_t>(length >> 8);
}

std::string Hex4(uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xf];
  return text;
}

// ---- manifest

const Resource* FindFirst(const ResourceList& resources, uint16_t type) {
  for (const Resource& r : resources)
    if (r.type.IsId(type)) return &r;
  return nullptr;
}

// The byte range of the value of level="..." inside requestedExecutionLevel.
std::optional<std::pair<size_t, size_t>> LevelValue(const std::string& manifest) {
  const size_t element = manifest.find("requestedExecutionLevel");
  if (element == std::string::npos) return std::nullopt;
  const size_t close = manifest.find('>', element);
  const size_t level = manifest.find("level=", element);
  if (level == std::string::npos || (close != std::string::npos && level > close))
    return std::nullopt;
  const size_t quote = level + 6;
  if (quote >= manifest.size() || (manifest[quote] != '"' && manifest[quote] != '\''))
    return std::nullopt;
  const size_t end = manifest.find(manifest[quote], quote + 1);
  if (end == std::string::npos) return std::nullopt;
  return std::make_pair(quote + 1, end);
}

// The file at `path` whole (refused when larger than `limit`), or only its first `limit` bytes.
enum class Reading { whole, start };
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit, Reading reading) {
  platform::File file;
  if (!file.OpenRead(path))
    throw ErrorAbout(path, "cannot open: " + platform::SystemErrorMessage(file.Error()));
  try {
    const uint64_t size = file.Size();
    if (size > limit && reading == Reading::whole)
      throw ErrorAbout(path, "larger than " + std::to_string(limit >> 20) + " MiB");
    std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(size, limit)));
    data.resize(file.ReadAt(0, data.data(), data.size()));
    return data;
  } catch (const CFileException& e) {
    throw ErrorAbout(path, "cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

bool LooksLikeIco(const std::vector<uint8_t>& data) {
  return data.size() >= 6 && bytes::Le16(data.data()) == 0 && bytes::Le16(data.data() + 2) == 1;
}

// The icon of --icon: an .ico file, or the first group of a program, whose headers and resource
// section alone are read, as the Run program's are: its size does not matter.
IconGroup IconFromFile(const std::string& path) {
  try {
    const std::vector<uint8_t> head = ReadFileBytes(path, 6, Reading::start);
    if (LooksLikeIco(head)) {
      const std::vector<uint8_t> ico = ReadFileBytes(path, kMaxIcoFile, Reading::whole);
      return ReadIcoFile(ico.data(), ico.size());
    }
    if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z')
      throw ErrorAbout(path, "neither an .ico file nor a Windows program");
    std::optional<IconGroup> group = FirstIconGroup(ReadResourcesOfFile(path));
    if (!group) throw ErrorAbout(path, "holds no icon");
    return *group;
  } catch (const ResourceError& e) {
    throw ErrorAbout(path, e.what());
  }
}

void ReplaceIcon(ResourceList& resources, const IconGroup& icon) {
  uint16_t language = 0;
  for (const Resource& r : resources)
    if (r.type.IsId(kRtGroupIcon)) {
      language = r.language;
      break;
    }
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [](const Resource& r) {
                                   return r.type.IsId(kRtGroupIcon) || r.type.IsId(kRtIcon);
                                 }),
                  resources.end());
  Resource group;
  group.type = ResourceName::Id(kRtGroupIcon);
  group.name = ResourceName::Id(kMainIconId);
  group.language = language;
  bytes::ByteWriter w(group.data);
  w.U16(0).U16(1).U16(static_cast<uint16_t>(icon.images.size()));
  uint16_t id = 1;
  for (const IconImage& image : icon.images) {
    w.U8(image.width).U8(image.height).U8(image.colorCount).U8(0);
    w.U16(image.planes).U16(image.bitCount).U32(static_cast<uint32_t>(image.data.size())).U16(id);
    Resource one;
    one.type = ResourceName::Id(kRtIcon);
    one.name = ResourceName::Id(id++);
    one.language = language;
    one.data = image.data;
    resources.push_back(std::move(one));
  }
  resources.push_back(std::move(group));
}

void ReplaceVersion(ResourceList& resources, Resource version) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [](const Resource& r) { return r.type.IsId(kRtVersion); }),
                  resources.end());
  version.type = ResourceName::Id(kRtVersion);
  version.name = ResourceName::Id(1);
  resources.push_back(std::move(version));
}

}  // namespace

// ---- icons

bool IconImage::IsPng() const {
  return data.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

namespace {
// A PNG's width (at 16) or height (at 20), big-endian in its header chunk.
unsigned PngField(const std::vector<uint8_t>& data, size_t at) {
  const uint8_t* p = data.data() + at;
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 |
         static_cast<unsigned>(p[2]) << 8 | p[3];
}
}  // namespace

unsigned IconImage::Width() const {
  if (IsPng() && data.size() >= 24) return PngField(data, 16);
  return width == 0 ? 256 : width;
}

unsigned IconImage::Height() const {
  if (IsPng() && data.size() >= 24) return PngField(data, 20);
  return height == 0 ? 256 : height;
}

unsigned IconImage::Depth() const {
  if (IsPng() && data.size() >= 26) {
    // Bit depth per channel times the channels of the colour type.
    const unsigned perChannel = data[24];
    switch (data[25]) {
      case 2:
        return perChannel * 3;
      case 4:
        return perChannel * 2;
      case 6:
        return perChannel * 4;
      default:
        return perChannel;
    }
  }
  if (bitCount != 0) return bitCount;
  // Old icons leave BitCount 0 and give the colours; the bitmap header knows.
  if (data.size() >= 16) return bytes::Le16(data.data() + 14);
  return 0;
}

std::optional<IconGroup> FirstIconGroup(const ResourceList& resources) {
  const Resource* group = FindFirst(resources, kRtGroupIcon);
  if (!group) return std::nullopt;
  bytes::ByteReader r(group->data.data(), group->data.size());
  const uint16_t reserved = r.U16(), type = r.U16(), count = r.U16();
  if (!r.Ok() || reserved != 0 || type != 1) throw ResourceError("the icon group is malformed");
  if (count == 0) throw ResourceError("the icon group holds no image");
  if (count > kMaxIconImages)
    throw ResourceError("the icon group holds " + std::to_string(count) + " images, more than " +
                        std::to_string(kMaxIconImages));
  IconGroup icon;
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    IconImage image = ImageFromEntry(r);
    r.Skip(4);  // the group's size; the image's own counts
    const uint16_t id = r.U16();
    if (!r.Ok()) throw ResourceError("the icon group's entries run past its end");
    const Resource* found = nullptr;
    for (const Resource& x : resources)
      if (x.type.IsId(kRtIcon) && x.name.IsId(id) && (!found || x.language == group->language))
        found = &x;
    if (!found) throw ResourceError("the icon group names an image that is missing");
    image.data = found->data;
    CheckImageData(image, total);
    icon.images.push_back(std::move(image));
  }
  return icon;
}

IconGroup ReadIcoFile(const uint8_t* data, size_t size) {
  bytes::ByteReader r(data, size);
  const uint16_t reserved = r.U16(), type = r.U16(), count = r.U16();
  if (!r.Ok() || reserved != 0 || type != 1) throw ResourceError("not an .ico file");
  if (count == 0) throw ResourceError("the .ico file holds no image");
  if (count > kMaxIconImages)
    throw ResourceError("the .ico file holds " + std::to_string(count) + " images, more than " +
                        std::to_string(kMaxIconImages));
  IconGroup icon;
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    IconImage image = ImageFromEntry(r);
    const uint32_t length = r.U32(), offset = r.U32();
    if (!r.Ok()) throw ResourceError("the .ico file's directory runs past its end");
    if (length > kMaxIconBytes)
      throw ResourceError("an image of the .ico file is larger than " +
                          std::to_string(kMaxIconBytes >> 10) + " KiB");
    bytes::ByteReader at(data, size);
    at.Seek(offset);
    const uint8_t* bytes = at.Bytes(length);
    if (!bytes) throw ResourceError("an image of the .ico file runs past its end");
    image.data.assign(bytes, bytes + length);
    CheckImageData(image, total);
    icon.images.push_back(std::move(image));
  }
  return icon;
}

// ---- version information

const std::string* VersionInfo::Find(const std::string& key) const {
  for (const auto& s : strings)
    if (s.first == key) return &s.second;
  return nullptr;
}

void VersionInfo::Set(const std::string& key, const std::string& value) {
  for (auto& s : strings)
    if (s.first == key) {
      s.second = value;
      return;
    }
  strings.emplace_back(key, value);
}

VersionInfo ParseVersionInfo(const uint8_t* data, size_t size) {
  const Block root = ReadBlock(data, size, 0);
  if (root.key != u"VS_VERSION_INFO")
    throw ResourceError("the version information does not start with VS_VERSION_INFO");
  VersionInfo info;
  if (root.valueLength >= 52) {
    bytes::ByteReader fixed(data + root.valueAt, root.end - root.valueAt);
    const uint32_t signature = fixed.U32();
    fixed.U32();  // structure version
    const uint32_t fileHigh = fixed.U32(), fileLow = fixed.U32();
    const uint32_t productHigh = fixed.U32(), productLow = fixed.U32();
    info.flagsMask = fixed.U32();
    info.flags = fixed.U32();
    info.os = fixed.U32();
    info.type = fixed.U32();
    info.subtype = fixed.U32();
    info.dateHigh = fixed.U32();
    info.dateLow = fixed.U32();
    if (!fixed.Ok() || signature != kFixedSignature)
      throw ResourceError("the fixed version information is malformed");
    info.fileVersion = {static_cast<uint16_t>(fileHigh >> 16), static_cast<uint16_t>(fileHigh),
                        static_cast<uint16_t>(fileLow >> 16), static_cast<uint16_t>(fileLow)};
    info.productVersion = {
        static_cast<uint16_t>(productHigh >> 16), static_cast<uint16_t>(productHigh),
        static_cast<uint16_t>(productLow >> 16), static_cast<uint16_t>(productLow)};
  }
  for (const Block& child : Children(data, root)) {
    if (child.key != u"StringFileInfo") continue;
    std::vector<Block> tables = Children(data, child);
    if (tables.empty()) continue;
    const Block& table = tables.front();  // the first language, as Explorer shows
    if (table.key.size() == 8) {
      const std::string hex = ToUtf8(table.key);
      try {
        const unsigned long both = std::stoul(hex, nullptr, 16);
        info.language = static_cast<uint16_t>(both >> 16);
        info.codePage = static_cast<uint16_t>(both);
      } catch (const std::exception&) {
        // A key that is no hex number keeps the defaults.
      }
    }
    for (const Block& s : Children(data, table))
      info.strings.emplace_back(ToUtf8(s.key), ToUtf8(TextValue(data, s)));
    break;
  }
  return info;
}

std::vector<uint8_t> BuildVersionInfo(const VersionInfo& info) {
  std::vector<uint8_t> fixed;
  bytes::ByteWriter f(fixed);
  auto high = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[0]} << 16 | v[1]; };
  auto low = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[2]} << 16 | v[3]; };
  f.U32(kFixedSignature).U32(0x00010000);
  f.U32(high(info.fileVersion)).U32(low(info.fileVersion));
  f.U32(high(info.productVersion)).U32(low(info.productVersion));
  f.U32(info.flagsMask).U32(info.flags).U32(info.os).U32(info.type).U32(info.subtype);
  f.U32(info.dateHigh).U32(info.dateLow);

  std::vector<uint8_t> out;
  WriteBlock(out, u"VS_VERSION_INFO", 0, static_cast<uint16_t>(fixed.size()), fixed, [&] {
    WriteBlock(out, u"StringFileInfo", 1, 0, {}, [&] {
      const std::u16string table = ToUtf16(Hex4(info.language) + Hex4(info.codePage));
      WriteBlock(out, table, 1, 0, {}, [&] {
        for (const auto& s : info.strings) {
          const std::u16string value = ToUtf16(s.second);
          std::vector<uint8_t> bytes;
          bytes::ByteWriter v(bytes);
          PutText(v, value);
          WriteBlock(out, ToUtf16(s.first), 1, static_cast<uint16_t>(value.size() + 1), bytes,
                     [] {});
        }
      });
    });
    WriteBlock(out, u"VarFileInfo", 1, 0, {}, [&] {
      std::vector<uint8_t> translation;
      bytes::ByteWriter t(translation);
      t.U16(info.language).U16(info.codePage);
      WriteBlock(out, u"Translation", 0, 4, translation, [] {});
    });
  });
  return out;
}

const Resource* FindVersionResource(const ResourceList& resources) {
  return FindFirst(resources, kRtVersion);
}

const std::vector<std::string>& VersionKeys() {
  static const std::vector<std::string> keys = {
      "ProductName",    "FileDescription", "CompanyName",  "LegalCopyright",
      "ProductVersion", "FileVersion",     "InternalName", "OriginalFilename",
      "Comments",       "LegalTrademarks", "PrivateBuild", "SpecialBuild"};
  return keys;
}

std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(const std::string& text) {
  std::array<uint16_t, 4> numbers{};
  size_t at = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
      if (part == 0) return std::nullopt;
      break;
    }
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
      if (value > 0xffff) return std::nullopt;
    }
    numbers[part] = static_cast<uint16_t>(value);
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return numbers;
}

std::string VersionNumbersText(const std::array<uint16_t, 4>& n) {
  return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
         std::to_string(n[3]);
}

// ---- elevation

std::optional<Elevation> ParseElevation(const std::string& text) {
  if (text == "as-invoker") return Elevation::asInvoker;
  if (text == "highest") return Elevation::highest;
  if (text == "admin") return Elevation::admin;
  return std::nullopt;
}

const char* ElevationName(Elevation elevation) {
  switch (elevation) {
    case Elevation::highest:
      return "highest";
    case Elevation::admin:
      return "admin";
    default:
      return "as-invoker";
  }
}

const char* ManifestLevel(Elevation elevation) {
  switch (elevation) {
    case Elevation::highest:
      return "highestAvailable";
    case Elevation::admin:
      return "requireAdministrator";
    default:
      return "asInvoker";
  }
}

std::optional<Elevation> ElevationOfLevel(const std::string& level) {
  for (Elevation e : {Elevation::asInvoker, Elevation::highest, Elevation::admin})
    if (level == ManifestLevel(e)) return e;
  return std::nullopt;
}

std::optional<std::string> ManifestExecutionLevel(const ResourceList& resources) {
  const Resource* manifest = FindFirst(resources, kRtManifest);
  if (!manifest) return std::nullopt;
  const std::string text(manifest->data.begin(), manifest->data.end());
  auto value = LevelValue(text);
  if (!value) return std::nullopt;
  return text.substr(value->first, value->second - value->first);
}

// ---- build

void CheckIdentityRequest(const IdentityRequest& request) {
  if (!ParseElevation(request.elevation))
    throw PackError("--elevation " + request.elevation + ": must be as-invoker, highest or admin");
  if (request.launcherOwn && (!request.iconPath.empty() || !request.versionFrom.empty() ||
                              !request.versionStrings.empty()))
    throw PackError(
        "--no-identity keeps the launcher's own icon and version; it cannot be given with "
        "--icon, --version-from or --version-string");
  for (const std::string& item : request.versionStrings) {
    const size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const auto& keys = VersionKeys();
    if (equals == std::string::npos || std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string names;
      for (const std::string& k : keys) names += (names.empty() ? "" : ", ") + k;
      throw PackError("--version-string " + item + ": must be KEY=VALUE with KEY one of " + names);
    }
    const std::string value = item.substr(equals + 1);
    if (!utf8::IsValid(value)) throw PackError("--version-string " + key + ": must be valid UTF-8");
    // The C0 controls, DEL and the C1 controls (U+0080 to U+009F).
    uint32_t cp;
    for (size_t i = 0, n = 0; i < value.size(); i += n)
      if (utf8::Decode(value, i, cp, n) && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)))
        throw PackError("--version-string " + key + ": must not hold control characters");
    if (ToUtf16(value).size() > kMaxVersionValue)
      throw PackError("--version-string " + key + ": longer than " +
                      std::to_string(kMaxVersionValue) + " characters");
  }
}

void ApplyIdentity(std::vector<uint8_t>& stub, const std::string& stubName,
                   const std::string& runPath, const IdentityRequest& request,
                   std::vector<std::string>& warnings) {
  CheckIdentityRequest(request);
  const Elevation elevation = *ParseElevation(request.elevation);

  // What the Run program brings, unless the launcher keeps its own.
  std::optional<IconGroup> icon;
  std::optional<Resource> version;
  if (!runPath.empty()) {
    try {
      ResourceList program = ReadResourcesOfFile(runPath);
      // A program that asks for administrator rights cannot be started by a launcher without
      // them: Windows refuses (ERROR_ELEVATION_REQUIRED).
      const std::optional<std::string> level = ManifestExecutionLevel(program);
      if (level && *level == ManifestLevel(Elevation::admin) && elevation != Elevation::admin)
        warnings.push_back(
            Printable(runPath + ": warning: the program asks for administrator rights (" + *level +
                      "); a launcher without them cannot start it: build with --elevation admin"));
      if (!request.launcherOwn) {
        icon = FirstIconGroup(program);
        if (const Resource* v = FindVersionResource(program)) {
          ParseVersionInfo(v->data.data(), v->data.size());  // only what reads well travels
          version = *v;
        }
      }
    } catch (const ResourceError& e) {
      if (!request.launcherOwn && std::string(e.what()) != "not a PE program")
        warnings.push_back(
            Printable(runPath + ": warning: its icon and version information cannot be read (" +
                      e.what() + "); the package shows the launcher's own"));
      icon.reset();
      version.reset();
    }
  }
  if (!request.iconPath.empty()) icon = IconFromFile(request.iconPath);
  if (!request.versionFrom.empty()) {
    try {
      ResourceList from = ReadResourcesOfFile(request.versionFrom);
      const Resource* v = FindVersionResource(from);
      if (!v) throw ErrorAbout(request.versionFrom, "holds no version information");
      ParseVersionInfo(v->data.data(), v->data.size());
      version = *v;
    } catch (const ResourceError& e) {
      throw ErrorAbout(request.versionFrom, e.what());
    }
  }
  if (!request.versionStrings.empty()) {
    VersionInfo info;
    if (version) info = ParseVersionInfo(version->data.data(), version->data.size());
    if (!version) version = Resource{};
    for (const std::string& item : request.versionStrings) {
      const size_t equals = item.find('=');
      const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
      info.Set(key, value);
      if (auto numbers = ParseVersionNumbers(value)) {
        if (key == "FileVersion") info.fileVersion = *numbers;
        if (key == "ProductVersion") info.productVersion = *numbers;
      }
    }
    version->language = info.language;
    version->codePage = 0;
    version->data = BuildVersionInfo(info);
  }
  if (!icon && !version && elevation == Elevation::asInvoker) return;

  try {
    ResourceList resources = ReadResources(stub.data(), stub.size());
    if (icon) ReplaceIcon(resources, *icon);
    if (version) ReplaceVersion(resources, *version);
    if (elevation != Elevation::asInvoker) {
      auto manifest = std::find_if(resources.begin(), resources.end(),
                                   [](const Resource& r) { return r.type.IsId(kRtManifest); });
      std::string text;
      if (manifest != resources.end()) text.assign(manifest->data.begin(), manifest->data.end());
      auto value = LevelValue(text);
      if (!value)
        throw ResourceError(
            "its manifest requests no execution level, so --elevation cannot set one");
      text.replace(value->first, value->second - value->first, ManifestLevel(elevation));
      manifest->data.assign(text.begin(), text.end());
    }
    ReplaceResources(stub, resources);
  } catch (const ResourceError& e) {
    throw ErrorAbout(stubName, std::string("cannot give the launcher its identity: ") + e.what());
  }
}

IdentityReport ReadIdentity(const uint8_t* image, size_t size) {
  IdentityReport report;
  try {
    const ResourceList resources = ReadResources(image, size);
    report.icon = FirstIconGroup(resources);
    if (const Resource* v = FindVersionResource(resources))
      report.version = ParseVersionInfo(v->data.data(), v->data.size());
    report.executionLevel = ManifestExecutionLevel(resources);
  } catch (const ResourceError& e) {
    report.error = e.what();
  }
  return report;
}

IdentityReport ReadPackageIdentity(const std::string& path, uint64_t imageEnd) {
  IdentityReport report;
  platform::File file;
  if (!file.OpenRead(path)) {
    report.error = "cannot open: " + platform::SystemErrorMessage(file.Error());
    return report;
  }
  try {
    std::vector<uint8_t> image(
        static_cast<size_t>(std::min<uint64_t>({imageEnd, file.Size(), kMaxResourceSection})));
    image.resize(file.ReadAt(0, image.data(), image.size()));
    return ReadIdentity(image.data(), image.size());
  } catch (const CFileException& e) {
    report.error = "cannot read: " + platform::SystemErrorMessage(e.m_lOsError);
    return report;
  }
}

namespace {
std::string ImageText(const IconImage& image) {
  return std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " " +
         std::to_string(image.Depth()) + "-bit" + (image.IsPng() ? " PNG" : "");
}

std::string ElevationText(const IdentityReport& report) {
  if (!report.executionLevel) return "as-invoker (no execution level in the manifest)";
  const std::optional<Elevation> e = ElevationOfLevel(*report.executionLevel);
  return std::string(e ? ElevationName(*e) : "unknown") + " (" + Printable(*report.executionLevel) +
         ")";
}
}  // namespace

void PrintIdentity(const IdentityReport& report, std::ostream& out) {
  if (!report.error.empty()) {
    out << "Resources       cannot be read: " << Printable(report.error) << "\n";
    return;
  }
  out << "Icon            ";
  if (!report.icon) {
    out << "none\n";
  } else {
    out << report.icon->images.size()
        << (report.icon->images.size() == 1 ? " image: " : " images: ");
    for (size_t i = 0; i < report.icon->images.size(); ++i)
      out << (i ? ", " : "") << ImageText(report.icon->images[i]);
    out << "\n";
  }
  out << "Version         ";
  if (!report.version) {
    out << "none\n";
  } else {
    const VersionInfo& v = *report.version;
    out << "file " << VersionNumbersText(v.fileVersion) << ", product "
        << VersionNumbersText(v.productVersion) << ", language " << Hex4(v.language)
        << ", code page " << v.codePage << "\n";
    for (const auto& s : v.strings) {
      std::string key = "  " + Printable(s.first);
      key.resize(std::max<size_t>(key.size() + 1, 20), ' ');
      out << key << Printable(s.second) << "\n";
    }
  }
  out << "Elevation       " << ElevationText(report) << "\n";
}

std::string IdentityJson(const IdentityReport& report,
                         const std::function<std::string(const std::string&)>& json) {
  std::string out = "{\"icon\": ";
  if (!report.icon) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < report.icon->images.size(); ++i) {
      const IconImage& image = report.icon->images[i];
      out += std::string(i ? ", " : "") + "{\"width\": " + std::to_string(image.Width()) +
             ", \"height\": " + std::to_string(image.Height()) +
             ", \"depth\": " + std::to_string(image.Depth()) +
             ", \"png\": " + (image.IsPng() ? "true" : "false") +
             ", \"bytes\": " + std::to_string(image.data.size()) + "}";
    }
    out += "]";
  }
  out += ", \"version\": ";
  if (!report.version) {
    out += "null";
  } else {
    const VersionInfo& v = *report.version;
    out += "{\"fileVersion\": " + json(VersionNumbersText(v.fileVersion)) +
           ", \"productVersion\": " + json(VersionNumbersText(v.productVersion)) +
           ", \"language\": " + std::to_string(v.language) +
           ", \"codePage\": " + std::to_string(v.codePage) + ", \"strings\": {";
    for (size_t i = 0; i < v.strings.size(); ++i)
      out +=
          std::string(i ? ", " : "") + json(v.strings[i].first) + ": " + json(v.strings[i].second);
    out += "}}";
  }
  std::optional<Elevation> elevation = Elevation::asInvoker;
  if (report.executionLevel) elevation = ElevationOfLevel(*report.executionLevel);
  out += ", \"elevation\": " + (elevation ? json(ElevationName(*elevation)) : std::string("null"));
  out += ", \"executionLevel\": " +
         (report.executionLevel ? json(*report.executionLevel) : std::string("null"));
  out += ", \"error\": " + (report.error.empty() ? std::string("null") : json(report.error)) + "}";
  return out;
}

void SealChecksum(OutputFile& out, const std::vector<uint8_t>& stub) {
  const std::optional<uint64_t> field = ChecksumOffset(stub.data(), stub.size());
  if (!field || *field + 4 > stub.size()) return;
  PeChecksum checksum(*field);
  out.ReadBack(0, [&checksum](const uint8_t* data, size_t size) { checksum.Update(data, size); });
  std::vector<uint8_t> value;
  bytes::ByteWriter(value).U32(checksum.Value());
  out.Patch(*field, value.data(), value.size());
}

}  // namespace pack
