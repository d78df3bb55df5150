#include "pack/zip_writer.h"

#include <memory>

#include "pack/pack_error.h"

namespace pack {

namespace {
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;

class Record {
 public:
  void U16(uint32_t v) {
    m_bytes.push_back(static_cast<uint8_t>(v));
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint64_t v) {
    U16(static_cast<uint32_t>(v & 0xFFFF));
    U16(static_cast<uint32_t>((v >> 16) & 0xFFFF));
  }
  void Bytes(const std::string& s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

uint64_t StoredSize(const ZipEntryHeader& h) {
  return h.compressedSize + ((h.flags & kFlagEncrypted) ? kEncryptionHeaderSize : 0);
}
}  // namespace

ZipWriter::ZipWriter(OutputFile& out) : m_out(out), m_start(out.Position()) {}

uint32_t ZipWriter::ArchiveOffset(const std::string& what) const {
  uint64_t offset = m_out.Position() - m_start;
  if (offset > kMax32)
    throw PackError(what + ": the archive would exceed 4 GiB, which the launcher cannot read");
  return static_cast<uint32_t>(offset);
}

void ZipWriter::BeginEntry(ZipEntryHeader header, const std::string* password, bool sizesLater) {
  if (m_entries.size() >= kMaxEntries)
    throw PackError("archive: more than 65535 entries, which the launcher cannot read (" +
                    header.name + " would be entry 65536)");
  if (header.name.size() > 0xFFFF) throw PackError(header.name + ": name too long for ZIP");
  if (password) header.flags |= kFlagEncrypted;
  if (header.size > kMax32 || StoredSize(header) > kMax32)
    throw PackError(header.name + ": larger than 4 GiB, which the launcher cannot read");
  uint32_t offset = ArchiveOffset(header.name);

  Record r;
  r.U32(0x04034B50);
  r.U16(kVersionNeeded);
  r.U16(header.flags);
  r.U16(header.method);
  r.U16(header.dosTime);
  r.U16(header.dosDate);
  r.U32(header.crc);
  r.U32(StoredSize(header));
  r.U32(header.size);
  r.U16(static_cast<uint32_t>(header.name.size()));
  r.U16(0);
  r.Bytes(header.name);
  m_out.Write(r.bytes().data(), r.bytes().size());

  m_cipher.reset();
  if (password) {
    m_cipher = std::make_unique<TraditionalCipher>(*password);
    uint8_t encryption[kEncryptionHeaderSize];
    MakeEncryptionHeader(*password, header.name, header.crc, encryption);
    m_cipher->Encrypt(encryption, sizeof encryption);
    m_out.Write(encryption, sizeof encryption);
  }
  m_entries.push_back({std::move(header), offset});
  m_dataWritten = 0;
  m_open = true;
  m_sizesLater = sizesLater;
}

void ZipWriter::WriteData(const uint8_t* data, size_t size) {
  m_dataWritten += size;
  if (!m_cipher) {
    m_out.Write(data, size);
    return;
  }
  m_scratch.assign(data, data + size);
  m_cipher->Encrypt(m_scratch.data(), m_scratch.size());
  m_out.Write(m_scratch.data(), m_scratch.size());
}

void ZipWriter::EndEntry(uint32_t crc) {
  Written& w = m_entries.back();
  ZipEntryHeader& h = w.header;
  // The encryption header's check byte was made from the CRC announced; data that ended with
  // another CRC changed while it was read.
  if ((h.flags & kFlagEncrypted) != 0 && crc != h.crc)
    throw PackError(h.name + ": changed while it was being packed");
  h.crc = crc;
  h.compressedSize = m_dataWritten;
  if (StoredSize(h) > kMax32)
    throw PackError(h.name + ": compressed, larger than 4 GiB, which the launcher cannot read");
  // CRC-32, compressed size and size sit 14 bytes into the local header.
  Record r;
  r.U32(h.crc);
  r.U32(StoredSize(h));
  r.U32(h.size);
  m_out.Patch(m_start + w.offset + 14, r.bytes().data(), r.bytes().size());
  m_sizesLater = false;
  EndEntry();
}

void ZipWriter::EndEntry() {
  const ZipEntryHeader& h = m_entries.back().header;
  if (m_sizesLater) throw PackError(h.name + ": the entry's sizes were never given");
  if (m_dataWritten != h.compressedSize)
    throw PackError(h.name + ": the data written does not match the size announced");
  m_open = false;
  m_cipher.reset();
}

void ZipWriter::Finish() {
  uint32_t directoryOffset = ArchiveOffset("central directory");
  Record r;
  for (const Written& w : m_entries) {
    const ZipEntryHeader& h = w.header;
    r.U32(0x02014B50);
    r.U16(kVersionMadeBy);
    r.U16(kVersionNeeded);
    r.U16(h.flags);
    r.U16(h.method);
    r.U16(h.dosTime);
    r.U16(h.dosDate);
    r.U32(h.crc);
    r.U32(StoredSize(h));
    r.U32(h.size);
    r.U16(static_cast<uint32_t>(h.name.size()));
    r.U16(0);  // extra field
    r.U16(0);  // comment
    r.U16(0);  // disk
    r.U16(0);  // internal attributes
    r.U32(h.externalAttributes);
    r.U32(w.offset);
    r.Bytes(h.name);
  }
  m_out.Write(r.bytes().data(), r.bytes().size());
  uint64_t directorySize = r.bytes().size();
  ArchiveOffset("central directory");

  Record end;
  end.U32(0x06054B50);
  end.U16(0);
  end.U16(0);
  end.U16(static_cast<uint32_t>(m_entries.size()));
  end.U16(static_cast<uint32_t>(m_entries.size()));
  end.U32(directorySize);
  end.U32(directoryOffset);
  end.U16(0);
  m_out.Write(end.bytes().data(), end.bytes().size());
}

}  // namespace pack
