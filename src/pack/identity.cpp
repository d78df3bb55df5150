/*
 * Works out the icon, version resource and manifest execution level of a launcher stub, and writes
 * them into its resources. CheckIdentityRequest refuses bad options before anything is read.
 * ApplyIdentity then starts from the Run program's icon and version, unless launcherOwn is set. It
 * overrides them with --icon, then --version-from, then the --version-string edits. Finally it
 * reads the stub's resource list, replaces the icon groups, version and manifest level in memory,
 * and writes the list back once. A Run program whose resources cannot be read only adds a warning,
 * while a bad option file or stub throws an error that names that file.
 */
#include "pack/identity.h"

#include <algorithm>
#include <optional>

#include "bytes/byte_order.h"
#include "bytes/utf8.h"
#include "pack/archive_check.h"
#include "pack/pack_error.h"
#include "pack/pe/icons.h"
#include "pack/pe/manifest.h"
#include "pack/pe/resource_tree.h"
#include "pack/pe/version_info.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {

constexpr uint16_t kMainIconId = 128;      // the group the launcher's window loads
constexpr size_t kMaxVersionValue = 1024;  // characters
constexpr size_t kMaxIcoFile = 64u << 20;  // an .ico file is read whole

// The file at `path` whole (refused when larger than `limit`), or only its first `limit` bytes.
enum class Reading { whole, start };
// In whole mode a file over `limit` is refused: with the 64 MiB .ico limit, a 70 MiB file gives
// "larger than 64 MiB". In start mode it reads min(size, limit) bytes, so a 3-byte file yields 3
// bytes rather than an error.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit, Reading reading) {
  platform::File file;
  if (!file.OpenRead(path))
    throw ErrorAbout(path, "cannot open: " + platform::SystemErrorMessage(file.Error()));
  try {
    const uint64_t size = file.Size();
    if (size > limit && reading == Reading::whole)
      throw ErrorAbout(path, "larger than " + std::to_string(limit >> 20) + " MiB");
    std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(size, limit)));
    // Shrinks to the count ReadAt returned, so a short read leaves fewer bytes rather than
    // trailing zeros.
    data.resize(file.ReadAt(0, data.data(), data.size()));
    return data;
  } catch (const CFileException& e) {
    throw ErrorAbout(path, "cannot read: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

// An .ico file opens with a reserved word of 0 and a type word of 1 (icon). Fewer than six bytes
// never match.
bool LooksLikeIco(const std::vector<uint8_t>& data) {
  return data.size() >= 6 && bytes::Le16(data.data()) == 0 && bytes::Le16(data.data() + 2) == 1;
}

// The icon of --icon: an .ico file, or the first group of a program, whose headers and resource
// section alone are read, as the Run program's are: its size does not matter.
IconGroup IconFromFile(const std::string& path) {
  try {
    // Only six bytes decide the kind, so a large program is never read whole here.
    const std::vector<uint8_t> head = ReadFileBytes(path, 6, Reading::start);
    if (LooksLikeIco(head)) {
      const std::vector<uint8_t> ico = ReadFileBytes(path, kMaxIcoFile, Reading::whole);
      return ReadIcoFile(ico.data(), ico.size());
    }
    // A Windows program begins with the "MZ" signature. A file shorter than two bytes is refused
    // here too.
    if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z')
      throw ErrorAbout(path, "neither an .ico file nor a Windows program");
    std::optional<IconGroup> group = FirstIconGroup(ReadResourcesOfFile(path));
    if (!group) throw ErrorAbout(path, "holds no icon");
    return *group;
  } catch (const ResourceError& e) {
    // Resource readers' errors are rethrown with the path, so the message says which file was bad.
    throw ErrorAbout(path, e.what());
  }
}

// Keeps the language of the stub's first group-icon resource, or 0 when it has none. It deletes
// every group-icon and icon resource, then appends one icon resource per image, named 1, 2, and so
// on, plus group 128. That group's 6-byte header and 14-byte entries point at those names. With
// three images the group data is 6 + 3 × 14 = 48 bytes, and it references icons 1 to 3.
void ReplaceIcon(ResourceList& resources, const IconGroup& icon) {
  uint16_t language = 0;
  for (const Resource& r : resources)
    if (r.type.IsId(kRtGroupIcon)) {
      language = r.language;
      break;
    }
  // Removing all old images as well as the groups leaves no stale image under a name the new group
  // reuses.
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
    // One directory entry: width, height, colour count, a reserved 0, planes, bit count, byte size
    // and the icon resource's name.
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

// Every version resource of the stub is dropped, and the given one goes in under name 1. Its
// language and code page are kept as they arrive.
void ReplaceVersion(ResourceList& resources, Resource version) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [](const Resource& r) { return r.type.IsId(kRtVersion); }),
                  resources.end());
  version.type = ResourceName::Id(kRtVersion);
  version.name = ResourceName::Id(1);
  resources.push_back(std::move(version));
}

}  // namespace

// Every --version-string item must split at its first '=' into a known key and a value that is
// valid UTF-8, holds no control characters and is at most kMaxVersionValue UTF-16 units long.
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
    // With no '=', find gives npos and the key is the whole item. The test below refuses it on the
    // npos alone.
    const std::string key = item.substr(0, equals);
    const auto& keys = VersionKeys();
    // Keys match VersionKeys exactly, case included.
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
    // The length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane
    // counts twice. 512 such characters (1024 units) pass, and 513 are refused.
    if (ToUtf16(value).size() > kMaxVersionValue)
      throw PackError("--version-string " + key + ": longer than " +
                      std::to_string(kMaxVersionValue) + " characters");
  }
}

void ApplyIdentity(std::vector<uint8_t>& stub, const std::string& stubName,
                   const std::string& runPath, const IdentityRequest& request,
                   std::vector<std::string>& warnings) {
  CheckIdentityRequest(request);
  // CheckIdentityRequest has already thrown for an elevation ParseElevation cannot read, so the
  // optional holds a value here.
  const Elevation elevation = *ParseElevation(request.elevation);

  // What the Run program brings, unless the launcher keeps its own.
  std::optional<IconGroup> icon;
  std::optional<Resource> version;
  if (!runPath.empty()) {
    try {
      // The Run program is read even with launcherOwn, for the execution-level warning below.
      ResourceList program = ReadResourcesOfFile(runPath);
      // A program that asks for administrator rights cannot be started by a launcher without
      // them: Windows refuses (ERROR_ELEVATION_REQUIRED).
      const std::optional<std::string> level = ManifestExecutionLevel(program);
      // Only a program asking for the admin level warns, and only when the package itself is not
      // built with admin.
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
      // A Run program that is no PE program gets the launcher's own identity without a warning;
      // the test compares the error's exact text. Both parts are reset, so an icon read before a
      // failing version is dropped too.
      if (!request.launcherOwn && std::string(e.what()) != "not a PE program")
        warnings.push_back(
            Printable(runPath + ": warning: its icon and version information cannot be read (" +
                      e.what() + "); the package shows the launcher's own"));
      icon.reset();
      version.reset();
    }
  }
  // An --icon that cannot be read is an error, not a warning.
  if (!request.iconPath.empty()) icon = IconFromFile(request.iconPath);
  if (!request.versionFrom.empty()) {
    try {
      ResourceList from = ReadResourcesOfFile(request.versionFrom);
      const Resource* v = FindVersionResource(from);
      if (!v) throw ErrorAbout(request.versionFrom, "holds no version information");
      // Parsed only as a check: an unreadable version block throws here and becomes an error
      // naming --version-from's file.
      ParseVersionInfo(v->data.data(), v->data.size());
      version = *v;
    } catch (const ResourceError& e) {
      throw ErrorAbout(request.versionFrom, e.what());
    }
  }
  if (!request.versionStrings.empty()) {
    VersionInfo info;
    // The data already passed ParseVersionInfo when it was taken, so it reads again here.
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
    // The rebuilt resource takes the block's language, and its resource code page is written as 0.
    version->language = info.language;
    version->codePage = 0;
    version->data = BuildVersionInfo(info);
  }
  // Nothing to change: the stub stays byte for byte as it came.
  if (!icon && !version && elevation == Elevation::asInvoker) return;

  try {
    ResourceList resources = ReadResources(stub.data(), stub.size());
    if (icon) ReplaceIcon(resources, *icon);
    if (version) ReplaceVersion(resources, *version);
    // Elevation only edits an execution level the stub's manifest already requests. LevelValue
    // gives the start and end offsets of that value in the text, and the span between them is
    // replaced by the new level's name.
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
    // Any resource failure while rewriting names the stub, not the option file.
    throw ErrorAbout(stubName, std::string("cannot give the launcher its identity: ") + e.what());
  }
}

}  // namespace pack
