// The resource reader on any bytes: as a whole program image, as a resource section on its own
// (so that the tree is reached without valid headers), as an .ico file, and every resource found
// as an icon group and as version information.
#include <cstddef>
#include <cstdint>

#include "pack/identity_report.h"
#include "pack/pe/icons.h"
#include "pack/pe/resource_tree.h"
#include "pack/pe/version_info.h"

namespace {

void ReadEach(const pack::ResourceList& list) {
  try {
    pack::FirstIconGroup(list);
  } catch (const pack::ResourceError&) {
  }
  for (const pack::Resource& r : list) {
    try {
      pack::ParseVersionInfo(r.data.data(), r.data.size());
    } catch (const pack::ResourceError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ReadEach(pack::ReadResources(data, size));
  } catch (const pack::ResourceError&) {
  }
  try {
    pack::ResourcePlace place;
    place.sectionRva = place.directoryRva = 0x1000;
    place.rawSize = static_cast<uint32_t>(size);
    ReadEach(pack::ParseResourceSection(data, size, place));
  } catch (const pack::ResourceError&) {
  }
  try {
    pack::ReadIcoFile(data, size);
  } catch (const pack::ResourceError&) {
  }
  try {
    pack::ParseVersionInfo(data, size);
  } catch (const pack::ResourceError&) {
  }
  return 0;
}
