/*
 * Reads and writes RT_VERSION resources. ReadBlock decodes one block's header, key and value span
 * and checks each against the bytes it is given; Children walks the blocks after a value, and
 * ParseVersionInfo uses both to fill a VersionInfo from the fixed numbers and the first string
 * table. BuildVersionInfo writes the tree the other way, through nested WriteBlock calls: each
 * pads, writes its header with a zero length, runs its children, then patches its length. Helpers
 * convert between UTF-8 and UTF-16, print the table key's hex digits and parse dotted version
 * numbers.
 */
#include "pack/pe/version_info.h"

#include "bytes/byte_order.h"
#include "bytes/utf8.h"
#include "pack/pack_error.h"

namespace pack {

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// Caps the children of any one block, string tables and top-level blocks alike, not only strings.
constexpr size_t kMaxVersionStrings = 256;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t Align4(size_t value) { return (value + 3) & ~size_t{3}; }

// One block of the version tree as read: its key, value and children's range.
struct Block {
  std::u16string key;
  uint16_t valueLength = 0, type = 0;
  size_t valueAt = 0, childrenAt = 0, end = 0;
};

// Children passes the parent's end as `size`, so a child can never reach past its parent. The
// length < 6 test rejects a block too short for its own header, which would also stall the loop in
// Children.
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
  // The key is read up to its NUL, and that terminator must end inside the block.
  for (;;) {
    const uint16_t c = r.U16();
    if (!r.Ok() || r.Position() > b.end)
      throw ResourceError("a version information key runs past its block");
    if (c == 0) break;
    b.key += static_cast<char16_t>(c);
  }
  // The value starts after the key, rounded up to 4. For the root at 0: the 6 header bytes plus
  // "VS_VERSION_INFO" and its NUL (32 bytes) end at 38, so the value starts at 40.
  b.valueAt = std::min(Align4(r.Position()), b.end);
  // Text values count UTF-16 units, so a valueLength of 6 means 12 bytes.
  const size_t valueBytes = b.type == 1 ? size_t{b.valueLength} * 2 : b.valueLength;
  if (valueBytes > b.end - b.valueAt) {
    // Some writers count text values in bytes; the value then still ends with its block.
    if (b.type != 1 || b.valueLength > b.end - b.valueAt)
      throw ResourceError("a version information value runs past its block");
    // Such a block is taken to have no children.
    b.childrenAt = b.end;
  } else {
    // Children start after the value, rounded up to 4, but never past the block's end.
    b.childrenAt = std::min(Align4(b.valueAt + valueBytes), b.end);
  }
  return b;
}

// The children of a block, each checked to lie inside it.
std::vector<Block> Children(const uint8_t* data, const Block& parent) {
  std::vector<Block> children;
  // The loop stops once fewer than 6 bytes, one header, remain, so trailing padding is not read as
  // a child.
  for (size_t at = parent.childrenAt; at + 6 <= parent.end;) {
    if (children.size() >= kMaxVersionStrings)
      throw ResourceError("more than " + std::to_string(kMaxVersionStrings) +
                          " version information entries");
    // A block of length 0 would never advance.
    children.push_back(ReadBlock(data, parent.end, at));
    // ReadBlock rejects lengths below 6, so `at` always grows.
    at = Align4(children.back().end);
  }
  return children;
}

// Reads units from the value's start up to a NUL or the block's end, without using valueLength.
std::u16string TextValue(const uint8_t* data, const Block& b) {
  std::u16string text;
  for (size_t at = b.valueAt; at + 2 <= b.end; at += 2) {
    const char16_t c = static_cast<char16_t>(bytes::Le16(data + at));
    if (c == 0) break;
    text += c;
  }
  return text;
}

// The code units, then a zero terminator.
void PutText(bytes::ByteWriter& w, const std::u16string& text) {
  for (char16_t c : text) w.U16(static_cast<uint16_t>(c));
  w.U16(0);
}

void Pad4(std::vector<uint8_t>& out) { out.resize(Align4(out.size()), 0); }

// Writes a block whose children `children` writes; its length excludes the padding after it.
template <typename Children>
void WriteBlock(std::vector<uint8_t>& out, const std::u16string& key, uint16_t type,
                uint16_t valueLength, const std::vector<uint8_t>& value, Children children) {
  // Padding goes before the block, so each block, and each child, starts aligned and its length
  // leaves out the padding after it.
  Pad4(out);
  const size_t start = out.size();
  bytes::ByteWriter w(out);
  // The length is written as 0 here and patched once the children are written.
  w.U16(0).U16(valueLength).U16(type);
  PutText(w, key);
  Pad4(out);
  w.Bytes(value.data(), value.size());
  children();
  const size_t length = out.size() - start;
  // wLength is a u16, so the whole block, children included, must fit in 65535 bytes.
  if (length > 0xffff) throw PackError("the version information is too long");
  // Patches the length, low byte first.
  out[start] = static_cast<uint8_t>(length);
  out[start + 1] = static_cast<uint8_t>(length >> 8);
}

}  // namespace

// A byte that does not decode becomes U+FFFD and skips one byte. Code points above U+FFFF become a
// surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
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

// A high surrogate followed by a low one joins into one code point: 0xD83D, 0xDE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = U+1F600. Any other surrogate becomes U+FFFD.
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

// 0x0409 gives "0409", and 1200 gives "04b0".
std::string Hex4(uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xf];
  return text;
}

// A linear search returning the first pair with that key.
const std::string* VersionInfo::Find(const std::string& key) const {
  for (const auto& s : strings)
    if (s.first == key) return &s.second;
  return nullptr;
}

// Replaces the first match in place, keeping its position; an unknown key is appended at the end.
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
  // 52 bytes hold the 13 u32 fields read below. A shorter value skips the fixed part and keeps
  // VersionInfo's defaults.
  if (root.valueLength >= 52) {
    // The reader is bounded by the root's end, not by valueLength.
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
    // Each u32 holds two parts, high word first: 0x00010002 gives 1 and 2.
    info.fileVersion = {static_cast<uint16_t>(fileHigh >> 16), static_cast<uint16_t>(fileHigh),
                        static_cast<uint16_t>(fileLow >> 16), static_cast<uint16_t>(fileLow)};
    info.productVersion = {
        static_cast<uint16_t>(productHigh >> 16), static_cast<uint16_t>(productHigh),
        static_cast<uint16_t>(productLow >> 16), static_cast<uint16_t>(productLow)};
  }
  // Only the first StringFileInfo that has a table is read; one without tables moves on to the
  // next.
  for (const Block& child : Children(data, root)) {
    if (child.key != u"StringFileInfo") continue;
    std::vector<Block> tables = Children(data, child);
    if (tables.empty()) continue;
    const Block& table = tables.front();  // the first language, as Explorer shows
    // Eight hex digits, language then code page: "040904b0" gives language 0x0409 and code page
    // 0x04b0 (1200).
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
    // Strings keep their table order; repeated keys stay as separate pairs.
    for (const Block& s : Children(data, table))
      info.strings.emplace_back(ToUtf8(s.key), ToUtf8(TextValue(data, s)));
    break;
  }
  return info;
}

std::vector<uint8_t> BuildVersionInfo(const VersionInfo& info) {
  std::vector<uint8_t> fixed;
  bytes::ByteWriter f(fixed);
  // {1,2,3,4} gives a high word of 0x00010002 and a low word of 0x00030004.
  auto high = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[0]} << 16 | v[1]; };
  auto low = [](const std::array<uint16_t, 4>& v) { return uint32_t{v[2]} << 16 | v[3]; };
  f.U32(kFixedSignature).U32(0x00010000);
  f.U32(high(info.fileVersion)).U32(low(info.fileVersion));
  f.U32(high(info.productVersion)).U32(low(info.productVersion));
  f.U32(info.flagsMask).U32(info.flags).U32(info.os).U32(info.type).U32(info.subtype);
  f.U32(info.dateHigh).U32(info.dateLow);

  std::vector<uint8_t> out;
  // The fixed value is binary (type 0), so its length is in bytes: 52.
  WriteBlock(out, u"VS_VERSION_INFO", 0, static_cast<uint16_t>(fixed.size()), fixed, [&] {
    WriteBlock(out, u"StringFileInfo", 1, 0, {}, [&] {
      // Written in the same form ParseVersionInfo reads back, e.g. "040904b0".
      const std::u16string table = ToUtf16(Hex4(info.language) + Hex4(info.codePage));
      WriteBlock(out, table, 1, 0, {}, [&] {
        for (const auto& s : info.strings) {
          const std::u16string value = ToUtf16(s.second);
          std::vector<uint8_t> bytes;
          bytes::ByteWriter v(bytes);
          PutText(v, value);
          // The length is in characters and counts the NUL: "1.0" gives 4.
          WriteBlock(out, ToUtf16(s.first), 1, static_cast<uint16_t>(value.size() + 1), bytes,
                     [] {});
        }
      });
    });
    WriteBlock(out, u"VarFileInfo", 1, 0, {}, [&] {
      std::vector<uint8_t> translation;
      bytes::ByteWriter t(translation);
      // The Translation value is 4 bytes: the language, then the code page.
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

}  // namespace pack
