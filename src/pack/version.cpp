/*
 * Builds the version line from kVersion, adding the commit in parentheses only when kCommit is not
 * empty.
 */
#include "pack/version.h"

namespace pack {

std::string VersionText() {
  std::string text = std::string("launchpack ") + kVersion;
  if (*kCommit != '\0') text += std::string(" (commit ") + kCommit + ")";
  return text;
}

}  // namespace pack
