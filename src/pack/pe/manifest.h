// The application manifest (RT_MANIFEST) as far as the packer reads and writes it: the execution
// level its requestedExecutionLevel element asks Windows for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "pack/pe/resource_tree.h"

namespace pack {

// as-invoker, highest or admin, and the manifest's names for them.
enum class Elevation { asInvoker, highest, admin };
std::optional<Elevation> ParseElevation(const std::string& text);
const char* ElevationName(Elevation elevation);
const char* ManifestLevel(Elevation elevation);
std::optional<Elevation> ElevationOfLevel(const std::string& level);
// The requestedExecutionLevel of the first RT_MANIFEST resource: nothing without a manifest or
// without that element.
std::optional<std::string> ManifestExecutionLevel(const ResourceList& resources);
// The byte range of the value of level="..." inside requestedExecutionLevel of the manifest's
// text; nothing when it has none.
std::optional<std::pair<size_t, size_t>> LevelValue(const std::string& manifest);

}  // namespace pack
