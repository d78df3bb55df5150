// `launchpack inspect`, `verify` and `extract`: they read a package with the launcher's own
// reader. Each returns the exit code (0 fine, 1 the package is bad) and writes its report to
// `out`, error lines to `err`.
#pragma once

#include <ostream>
#include <string>

namespace pack {

constexpr int kExitOk = 0;
constexpr int kExitBad = 1;
constexpr int kExitUsage = 2;

int InspectPackage(const std::string& path, bool json, std::ostream& out, std::ostream& err);
int VerifyPackage(const std::string& path, std::ostream& out, std::ostream& err);
int ExtractPackage(const std::string& path, const std::string& folder, std::ostream& out,
                   std::ostream& err);

}  // namespace pack
