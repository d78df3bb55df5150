/*
 * Maps between the elevation choices the tool accepts, the manifest's requestedExecutionLevel
 * values and the text stored in a program's manifest resource. ManifestExecutionLevel reads the
 * level out of the first manifest resource. ElevationOfLevel and ManifestLevel convert between
 * that text and the Elevation enum.
 */
#include "pack/pe/manifest.h"

namespace pack {

// Returns the value's span as [start, end). For example, in level="asInvoker" the span covers only
// asInvoker. The attribute must come before the element's first '>', and either quote character
// works as long as the closing quote matches the opening one.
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
    // Any value that is neither highest nor admin, asInvoker included, falls back to as-invoker.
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

// The match is exact and case-sensitive. A value such as "AsInvoker" yields nothing.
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

}  // namespace pack
