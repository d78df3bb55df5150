// The identity a package shows Windows: the icon Explorer draws for it, its version information
// and the execution level its manifest requests. By default it is the Run program's own; options
// replace parts of it. The parts are read and written by pe/icons.h, pe/version_info.h and
// pe/manifest.h, with the bounds of pe/resource_tree.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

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

}  // namespace pack
