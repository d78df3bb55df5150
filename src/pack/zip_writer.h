// Writes a single-volume ZIP archive, entry after entry, with sizes and CRC known before each
// entry's data (no data descriptors, no ZIP64). Every offset counts from the archive's first
// byte, however much data precedes it in the file:
//
//   local header 1 | [12-byte encryption header] data 1 | local header 2 | ... |
//   central directory (one record per entry) | end of central directory record
//
// Record layouts: zipformat/zip_format.h. The local header carries no extra field; the central
// record no comment or extra field, disk 0, internal attributes 0; the end record no comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/output_file.h"
#include "zipformat/traditional_cipher.h"
#include "zipformat/zip_format.h"

namespace pack {

struct ZipEntryHeader {
  std::string name;  // '/' separators, a folder's name ends in '/'; UTF-8 with kFlagUtf8
  uint16_t flags = 0;
  uint16_t method = zipformat::kMethodStored;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;  // of the data as given, without the encryption header
  uint64_t size = 0;
  uint32_t externalAttributes = 0;
};

class ZipWriter {
 public:
  // The archive starts at the output's current position.
  explicit ZipWriter(OutputFile& out);

  // Writes the local header; with `password` set (non-null) the entry is encrypted: the flag is
  // set and the encryption header written, and every WriteData is encrypted.
  // With `sizesLater` the compressed size (and, unencrypted, the CRC) are not known yet: the local
  // header gets them when EndEntry(crc) patches it. An encrypted entry needs its CRC here still,
  // for the encryption header's check byte.
  void BeginEntry(ZipEntryHeader header, const std::string* password = nullptr,
                  bool sizesLater = false);
  void WriteData(const uint8_t* data, size_t size);
  void EndEntry();
  // Ends an entry begun with `sizesLater`: its CRC and the data written become its sizes.
  void EndEntry(uint32_t crc);
  // Writes the central directory and the end record.
  void Finish();
  size_t EntryCount() const { return m_entries.size(); }

 private:
  struct Written {
    ZipEntryHeader header;
    uint32_t offset;
  };
  uint32_t ArchiveOffset(const std::string& what) const;

  OutputFile& m_out;
  uint64_t m_start;
  std::vector<Written> m_entries;
  std::unique_ptr<zipformat::TraditionalCipher> m_cipher;
  std::vector<uint8_t> m_scratch;
  uint64_t m_dataWritten = 0;
  bool m_open = false;
  bool m_sizesLater = false;
};

}  // namespace pack
