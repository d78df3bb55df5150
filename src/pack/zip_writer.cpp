/*
 * Streams a ZIP archive into an OutputFile. BeginEntry writes the local header at once and records
 * the entry with its offset from m_start. WriteData appends data, encrypting it through m_cipher
 * when the entry has a password. EndEntry checks the byte count; EndEntry(crc) first patches the
 * CRC and sizes into the local header. Calls must run BeginEntry, WriteData any number of times,
 * then one EndEntry form, for each entry, and Finish once at the end. Finish builds the central
 * directory from the entries recorded. Breaking the 65535-entry or 4 GiB limits throws PackError.
 */
#include "pack/zip_writer.h"

#include <memory>

#include "bytes/byte_order.h"
#include "pack/encryption_header.h"
#include "pack/pack_error.h"

namespace pack {

using namespace zipformat;

namespace {
// The largest value a 32-bit size or offset field holds. kMaxEntries is the end record's 16-bit
// entry count.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 0xFFFF;

// The size the records state counts the encryption header: an encrypted entry with compressedSize
// 100 is stored as 112 bytes.
uint64_t StoredSize(const ZipEntryHeader& h) {
  return h.compressedSize + ((h.flags & kFlagEncrypted) ? kEncryptionHeaderSize : 0);
}

// The fields a local header and its central record share.
template <typename Record>
Record Fields(const ZipEntryHeader& h) {
  Record r;
  r.versionNeeded = kVersionNeeded;
  r.flag = h.flags;
  r.method = h.method;
  r.modTime = h.dosTime;
  r.modDate = h.dosDate;
  r.crc = h.crc;
  // These narrowing casts rely on the 4 GiB checks made in BeginEntry and EndEntry.
  r.compressedSize = static_cast<uint32_t>(StoredSize(h));
  r.size = static_cast<uint32_t>(h.size);
  r.nameLength = static_cast<uint16_t>(h.name.size());
  return r;
}
}  // namespace

// Offsets subtract m_start, so whatever the file holds before the archive, such as a launcher
// image, is not counted.
ZipWriter::ZipWriter(OutputFile& out) : m_out(out), m_start(out.Position()) {}

uint32_t ZipWriter::ArchiveOffset(const std::string& what) const {
  uint64_t offset = m_out.Position() - m_start;
  if (offset > kMax32)
    throw PackError(what + ": the archive would exceed 4 GiB, which the launcher cannot read");
  return static_cast<uint32_t>(offset);
}

void ZipWriter::BeginEntry(ZipEntryHeader header, const std::string* password, bool sizesLater) {
  // Counts the entries already recorded, so the BeginEntry that would make entry 65536 throws.
  if (m_entries.size() >= kMaxEntries)
    throw PackError("archive: more than 65535 entries, which the launcher cannot read (" +
                    header.name + " would be entry 65536)");
  if (header.name.size() > 0xFFFF) throw PackError(header.name + ": name too long for ZIP");
  // The flag is set before the size check and Fields, because StoredSize and both records depend
  // on it.
  if (password) header.flags |= kFlagEncrypted;
  if (header.size > kMax32 || StoredSize(header) > kMax32)
    throw PackError(header.name + ": larger than 4 GiB, which the launcher cannot read");
  // Taken before anything of the entry is written, so it is where the local header starts.
  uint32_t offset = ArchiveOffset(header.name);

  const auto local = Fields<LocalHeader>(header);
  std::vector<uint8_t> record;
  bytes::ByteWriter out(record);
  WriteRecord(out, local);
  out.Bytes(header.name.data(), header.name.size());
  m_out.Write(record.data(), record.size());

  // Cleared first, so an unencrypted entry that follows an encrypted one is written in plain.
  m_cipher.reset();
  if (password) {
    // Each entry starts a fresh cipher from the password. The header passes through it first, so
    // the entry data continues from the key state the header left, just as a reader decrypts it.
    m_cipher = std::make_unique<TraditionalCipher>(*password);
    uint8_t encryption[kEncryptionHeaderSize];
    MakeEncryptionHeader(*password, header.name, header.crc, encryption);
    m_cipher->Encrypt(encryption, sizeof encryption);
    m_out.Write(encryption, sizeof encryption);
  }
  // With sizesLater, the recorded crc and compressedSize stay placeholders until EndEntry(crc)
  // replaces them.
  m_entries.push_back({std::move(header), offset});
  m_dataWritten = 0;
  m_open = true;
  m_sizesLater = sizesLater;
}

void ZipWriter::WriteData(const uint8_t* data, size_t size) {
  // Counts bytes as given, excluding the 12-byte header; encrypting a copy in m_scratch leaves the
  // caller's buffer unchanged.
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
  // For an unencrypted entry, this CRC replaces whatever BeginEntry announced.
  h.crc = crc;
  h.compressedSize = m_dataWritten;
  if (StoredSize(h) > kMax32)
    throw PackError(h.name + ": compressed, larger than 4 GiB, which the launcher cannot read");
  std::vector<uint8_t> sizes;
  bytes::ByteWriter(sizes)
      .U32(h.crc)
      .U32(static_cast<uint32_t>(StoredSize(h)))
      .U32(static_cast<uint32_t>(h.size));
  // Overwrites the three consecutive fields CRC, compressed size and size, 12 bytes, in the local
  // header written at BeginEntry.
  m_out.Patch(m_start + w.offset + kLocalCrcOffset, sizes.data(), sizes.size());
  // Cleared so the shared EndEntry accepts the entry; its size check then compares against the
  // compressedSize just set.
  m_sizesLater = false;
  EndEntry();
}

void ZipWriter::EndEntry() {
  const ZipEntryHeader& h = m_entries.back().header;
  // An entry begun with sizesLater has to end through EndEntry(crc).
  if (m_sizesLater) throw PackError(h.name + ": the entry's sizes were never given");
  // With sizes known up front, announcing 1000 and writing 999 bytes throws here.
  if (m_dataWritten != h.compressedSize)
    throw PackError(h.name + ": the data written does not match the size announced");
  m_open = false;
  m_cipher.reset();
}

void ZipWriter::Finish() {
  // Taken before the directory is written; this is where the end record says the directory starts.
  uint32_t directoryOffset = ArchiveOffset("central directory");
  std::vector<uint8_t> directory;
  bytes::ByteWriter out(directory);
  for (const Written& w : m_entries) {
    const ZipEntryHeader& h = w.header;
    auto central = Fields<CentralRecord>(h);
    central.versionMadeBy = kVersionMadeBy;
    central.externalAttr = h.externalAttributes;
    central.localHeaderOffset = w.offset;
    WriteRecord(out, central);
    out.Bytes(h.name.data(), h.name.size());
  }
  m_out.Write(directory.data(), directory.size());
  // Checked again after writing, so the directory's end must also lie within 4 GiB of the archive
  // start.
  ArchiveOffset("central directory");

  EndRecord end;
  // Fits 16 bits, because BeginEntry stops at 65535 entries.
  end.entriesHere = end.entries = static_cast<uint16_t>(m_entries.size());
  end.centralSize = static_cast<uint32_t>(directory.size());
  end.centralOffset = directoryOffset;
  std::vector<uint8_t> record;
  bytes::ByteWriter endOut(record);
  WriteRecord(endOut, end);
  m_out.Write(record.data(), record.size());
}

}  // namespace pack
