/*
 * Maps an entry's external attributes to Windows bits according to the system code in its made-by
 * field. IsFolderEntry builds on that mapping and falls back to a trailing separator in the name.
 */
#include "extract/zip_entry_info.h"

#include "extract/entry_name.h"
#include "platform/file.h"

using namespace zip_internal;
using namespace zipformat;

namespace {

bool IsAttributeSystem(uint8_t system) {
  return system == kMsDos || system == kUnix || system == kOs2 || system == kMacintosh ||
         system == kNtfs;
}

bool EndsWithSeparator(const std::string& name) {
  return !name.empty() && IsSeparator(name.back());
}

}  // namespace

uint32_t ZipEntryInfo::GetSystemAttributes() const {
  switch (GetSystemCode()) {
    case kMsDos:
    case kOs2:
    case kNtfs:
      return m_uExternalAttr;
    case kUnix:
    case kMacintosh: {
      // Unix-style systems keep the file mode in the upper 16 bits. For example, mode 040755 sets
      // the directory bit and, because owner write (0200) is set, leaves read-only clear.
      const uint32_t mode = m_uExternalAttr >> 16;
      uint32_t attributes = 0;
      if ((mode & 0170000) == 0040000) attributes |= platform::kAttrDirectory;
      if (mode != 0 && (mode & 0200) == 0) attributes |= platform::kAttrReadOnly;
      // Without a mode the low byte carries the MS-DOS bits.
      if (mode == 0) attributes = m_uExternalAttr & 0xFF;
      return attributes;
    }
    default:
      return EndsWithSeparator(m_szFileName) ? platform::kAttrDirectory : 0;
  }
}

bool ZipEntryInfo::IsFolderEntry() const {
  if (!IsAttributeSystem(GetSystemCode())) return EndsWithSeparator(m_szFileName);
  const uint32_t attributes = GetSystemAttributes();
  // An entry with no attribute bits at all counts as a folder only if its name ends in a
  // separator.
  return (attributes & platform::kAttrDirectory) != 0 ||
         (attributes == 0 && EndsWithSeparator(m_szFileName));
}
