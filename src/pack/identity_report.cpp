/*
 * Reads back a launcher image's icon, version information and manifest execution level into an
 * IdentityReport, and renders it as inspect's text lines or a JSON object. Read failures are not
 * thrown: ReadIdentity and ReadPackageIdentity put the message in the report's error field.
 * PrintIdentity then shows only that line, while IdentityJson still writes every field, with nulls
 * for those not read. Both renderers pass names and strings through Printable or the caller's
 * `json` function.
 */
#include "pack/identity_report.h"

#include <algorithm>

#include "pack/archive_check.h"
#include "pack/pe/manifest.h"
#include "pack/pe/resource_tree.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

// Stops at the first ResourceError, so parts read before it, such as the icon, stay in the report
// while later ones stay empty.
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
    // The read is capped at the smallest of imageEnd, the file's size and kMaxResourceSection. The
    // archive data after the launcher image is never read.
    std::vector<uint8_t> image(
        static_cast<size_t>(std::min<uint64_t>({imageEnd, file.Size(), kMaxResourceSection})));
    // Shrinks to the bytes actually read when the file turns out shorter.
    image.resize(file.ReadAt(0, image.data(), image.size()));
    return ReadIdentity(image.data(), image.size());
  } catch (const CFileException& e) {
    report.error = "cannot read: " + platform::SystemErrorMessage(e.m_lOsError);
    return report;
  }
}

namespace {
// One image's text, for example "32x32 32-bit PNG", or "16x16 8-bit" for a bitmap image.
std::string ImageText(const IconImage& image) {
  return std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " " +
         std::to_string(image.Depth()) + "-bit" + (image.IsPng() ? " PNG" : "");
}

// No execution level counts as as-invoker. A level ElevationOfLevel does not know shows as
// "unknown", followed by the manifest's own text.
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
      // Pads the key so values start at column 20, with at least one space. "  CompanyName" (13
      // characters) gets seven, and a 25-character key gets one.
      key.resize(std::max<size_t>(key.size() + 1, 20), ' ');
      out << key << Printable(s.second) << "\n";
    }
  }
  out << "Elevation       " << ElevationText(report) << "\n";
}

// Numbers are written bare and every string goes through `json`. The language is written in
// decimal here but in hex in PrintIdentity.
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
  // No level in the manifest gives "as-invoker", and an unknown level gives null, while
  // executionLevel still carries the raw text.
  std::optional<Elevation> elevation = Elevation::asInvoker;
  if (report.executionLevel) elevation = ElevationOfLevel(*report.executionLevel);
  out += ", \"elevation\": " + (elevation ? json(ElevationName(*elevation)) : std::string("null"));
  out += ", \"executionLevel\": " +
         (report.executionLevel ? json(*report.executionLevel) : std::string("null"));
  out += ", \"error\": " + (report.error.empty() ? std::string("null") : json(report.error)) + "}";
  return out;
}

}  // namespace pack
