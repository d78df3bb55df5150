// The identity a package shows Windows: the icon Explorer draws for it, its version information
// and the execution level its manifest requests. By default it is the Run program's own; options
// replace parts of it. Everything is read with the bounds of pe_resources.h.
//
// An icon group (RT_GROUP_ICON) and an .ico file share a directory; only the last field differs:
//
//   directory    Reserved (u16, 0), Type (u16, 1), Count (u16)
//   entry        Width, Height (u8, 0 for 256), ColorCount, Reserved (u8), Planes, BitCount (u16),
//                BytesInRes (u32), then in a group: nId (u16, the RT_ICON resource holding the
//                image); in a file: ImageOffset (u32)
//
// Version information (RT_VERSION) is a tree of blocks, each aligned to 4 bytes:
//
//   block        wLength (u16, with its children), wValueLength (u16: bytes, or characters for
//                text), wType (u16: 1 text, 0 binary), szKey (UTF-16, NUL), padding, Value,
//                padding, children
//   "VS_VERSION_INFO"  Value: VS_FIXEDFILEINFO (signature 0xFEEF04BD, the numeric versions)
//     "StringFileInfo" > "040904b0" (language and code page in hex) > one block per string
//     "VarFileInfo" > "Translation" (language, code page)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pack/pe/pe_resources.h"

namespace pack {

constexpr size_t kMaxIconImages = 64;
constexpr size_t kMaxIconBytes = 1u << 20;  // all images of one icon together

struct IconImage {
  uint8_t width = 0, height = 0;  // 0 stands for 256
  uint8_t colorCount = 0;
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;  // a BMP without its file header, or a PNG file

  bool IsPng() const;
  // Width and height in pixels and bits per pixel, from the image itself where the directory
  // leaves them out.
  unsigned Width() const;
  unsigned Height() const;
  unsigned Depth() const;
};

struct IconGroup {
  std::vector<IconImage> images;
};

// The first icon group (the one Explorer shows) with its images; nothing when there is none.
std::optional<IconGroup> FirstIconGroup(const ResourceList& resources);
// An .ico file's images.
IconGroup ReadIcoFile(const uint8_t* data, size_t size);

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

// as-invoker, highest or admin, and the manifest's names for them.
enum class Elevation { asInvoker, highest, admin };
std::optional<Elevation> ParseElevation(const std::string& text);
const char* ElevationName(Elevation elevation);
const char* ManifestLevel(Elevation elevation);
std::optional<Elevation> ElevationOfLevel(const std::string& level);
// The requestedExecutionLevel of the first RT_MANIFEST resource: nothing without a manifest or
// without that element.
std::optional<std::string> ManifestExecutionLevel(const ResourceList& resources);

// What `build` is asked for.
struct IdentityRequest {
  std::string iconPath;                     // --icon: an .ico, or a program whose first group
  std::string versionFrom;                  // --version-from: a program
  std::vector<std::string> versionStrings;  // --version-string KEY=VALUE
  bool launcherOwn = false;                 // --no-identity: nothing from the Run program
  std::string elevation = "as-invoker";
};

// Checks the request (PackError, one line) before anything is written.
void CheckIdentityRequest(const IdentityRequest& request);

// Gives the stub the identity asked for: the Run program's (`runPath`, empty when there is
// none on disk) unless options replace it. The stub is left as it is when nothing changes.
// Warnings (a Run program whose resources cannot be read) go to `warnings`; PackError for a
// bad option file or a stub that cannot be rewritten.
void ApplyIdentity(std::vector<uint8_t>& stub, const std::string& stubName,
                   const std::string& runPath, const IdentityRequest& request,
                   std::vector<std::string>& warnings);

// What a package's launcher shows, for inspect and verify.
struct IdentityReport {
  std::optional<IconGroup> icon;
  std::optional<VersionInfo> version;
  std::optional<std::string> executionLevel;  // as the manifest writes it
  std::string error;                          // why the resources could not be read
};
IdentityReport ReadIdentity(const uint8_t* image, size_t size);
// The same for the launcher at the front of the package at `path`, whose image ends at
// `imageEnd`.
IdentityReport ReadPackageIdentity(const std::string& path, uint64_t imageEnd);
// inspect's lines ("Icon", "Version" and its strings, "Elevation"), and its JSON object, whose
// strings `json` writes.
void PrintIdentity(const IdentityReport& report, std::ostream& out);
std::string IdentityJson(const IdentityReport& report,
                         const std::function<std::string(const std::string&)>& json);

class OutputFile;
// Writes the PE checksum of the whole package, everything after the launcher included, into the
// launcher's headers (nothing for a stub that is no PE image): the last step before the package
// is committed.
void SealChecksum(OutputFile& out, const std::vector<uint8_t>& stub);

}  // namespace pack
