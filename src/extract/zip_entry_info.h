// One entry of an archive as its central-directory record describes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zipformat/zip_format.h"

struct ZipEntryInfo {  // copy of one central-directory record
  uint16_t m_uVersionMadeBy = 0, m_uVersionNeeded = 0, m_uFlag = 0, m_uMethod = 0, m_uModTime = 0,
           m_uModDate = 0;
  uint32_t m_uCrc32 = 0, m_uComprSize = 0, m_uUncomprSize = 0;
  uint16_t m_uDiskStart = 0, m_uInternalAttr = 0;
  uint32_t m_uExternalAttr = 0, m_uOffset = 0;
  std::string m_szFileName;  // converted: separators -> platform::kPathSeparator, code page
  std::vector<uint8_t> m_extraField;
  std::string m_szComment;

  bool IsFolderEntry() const;
  bool IsEncrypted() const { return (m_uFlag & zipformat::kFlagEncrypted) != 0; }
  // Windows attribute bits, converted from the system that made the entry.
  uint32_t GetSystemAttributes() const;
  uint8_t GetSystemCode() const { return static_cast<uint8_t>(m_uVersionMadeBy >> 8); }
};
