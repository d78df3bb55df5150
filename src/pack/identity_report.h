// The identity a package's launcher shows (its icon, version information and execution level),
// read back for inspect and verify, and printed as lines or JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "pack/pe/icons.h"
#include "pack/pe/version_info.h"

namespace pack {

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

}  // namespace pack
