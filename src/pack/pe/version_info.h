// Version information (RT_VERSION): a tree of blocks, each aligned to 4 bytes:
//
//   block        wLength (u16, with its children), wValueLength (u16: bytes, or characters for
//                text), wType (u16: 1 text, 0 binary), szKey (UTF-16, NUL), padding, Value,
//                padding, children
//   "VS_VERSION_INFO"  Value: VS_FIXEDFILEINFO (signature 0xFEEF04BD, the numeric versions)
//     "StringFileInfo" > "040904b0" (language and code page in hex) > one block per string
//     "VarFileInfo" > "Translation" (language, code page)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pack/pe/resource_tree.h"

namespace pack {

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion{}, productVersion{};
  uint32_t flagsMask = 0x3f, flags = 0, os = 0x40004 /* VOS_NT_WINDOWS32 */, type = 1 /* VFT_APP */,
           subtype = 0, dateHigh = 0, dateLow = 0;
  uint16_t language = 0x0409, codePage = 1200;               // of the string table
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8, in their order

  const std::string* Find(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
};

// The version information of a RT_VERSION resource; ResourceError when it is malformed.
VersionInfo ParseVersionInfo(const uint8_t* data, size_t size);
std::vector<uint8_t> BuildVersionInfo(const VersionInfo& info);
// The first RT_VERSION resource; nothing when there is none.
const Resource* FindVersionResource(const ResourceList& resources);

// The keys --version-string accepts, the usual strings of version information.
const std::vector<std::string>& VersionKeys();
// "1.2.3.4" and its leading numbers ("2.1 beta" gives 2.1.0.0); nothing without a number.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(const std::string& text);
std::string VersionNumbersText(const std::array<uint16_t, 4>& numbers);

// The text of version information is UTF-16; ours is UTF-8. Bytes that are not UTF-8, and lone
// surrogates, become U+FFFD.
std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const std::u16string& text);
// Four lowercase hex digits, as the string table's key writes its language and code page.
std::string Hex4(uint16_t value);

}  // namespace pack
