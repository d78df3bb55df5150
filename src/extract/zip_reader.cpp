#include "extract/zip_reader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "bytes/utf8.h"
#include "extract/decode_ahead.h"
#include "extract/entry_name.h"
#include "extract/entry_stream.h"
#include "extract/solid_archive.h"
#include "platform/codepage.h"
#include "zipformat/solid_format.h"
#include "zipformat/zip_format.h"

using namespace zip_internal;
using namespace zipformat;

namespace {

constexpr size_t kSearchBlock = 32768;
constexpr size_t kSearchOverlap = 3;
// Archive data is read in blocks this large whatever the output piece size: each read is a system
// call, which costs far more than copying a block.
constexpr size_t kInputBufferSize = 1024 * 1024;

struct EntryOpenFlag {
  explicit EntryOpenFlag(bool& flag) : m_flag(flag) { m_flag = true; }
  ~EntryOpenFlag() { m_flag = false; }
  bool& m_flag;
};

// Tells the callback that an entry begins. A folder entry is made there and then and its end
// told too; for a file, the callback learns its size. Returns whether the entry was a folder.
bool BeginOrMakeFolder(EntryExtractor& extractor, ExtractionCallback* callback,
                       const ZipEntryInfo& info, const std::string& folder,
                       const std::string& relative) {
  if (callback) {
    callback->m_iKind = ZipReader::extractKind;
    callback->BeginEntry(info.m_szFileName, EntryExtractor::Destination(folder, relative));
  }
  if (!info.IsFolderEntry()) {
    if (callback) callback->SetEntryTotal(info.m_uUncomprSize);
    return false;
  }
  if (callback) callback->SetEntryTotal(0);
  try {
    extractor.WriteFolder(folder, relative, info);
  } catch (const CFileException&) {
    if (callback) callback->EndEntry();
    throw;
  }
  if (callback) callback->EndEntry();
  return true;
}

// Reads a stream to its end through every check, in pieces of `bufferSize` bytes.
void ReadThrough(EntryStream& stream, std::vector<uint8_t>& output, uint32_t bufferSize,
                 uint32_t size) {
  size_t got = 0;
  if (stream.Whole()) {
    stream.Next(nullptr, size, got);
  } else {
    if (output.size() < bufferSize) output.resize(bufferSize);
    do {
      stream.Next(output.data(), bufferSize, got);
    } while (got == bufferSize);
  }
  stream.Finish();
}

}  // namespace

ZipReader::ZipReader() : m_maxWindowLog(MaxWindowLogHere()) {}
ZipReader::~ZipReader() { CloseArchive(); }

void ZipReader::SetDecodeAhead(bool on, uint32_t minimum) {
  m_aheadMinimum = minimum;
  if (!on) {
    m_ahead.reset();
    m_aheadBuffers.Release();
    m_aheadEnd = 0xFFFF;
  } else if (!m_ahead && m_source) {
    m_ahead = std::make_unique<DecodeAhead>();
  }
}

void ZipReader::OpenArchive(const std::string& path, int, int) {
  CloseArchive();
  OpenSource(std::make_unique<FileZipSource>(path), path);
}

void ZipReader::OpenArchive(std::unique_ptr<ZipSource> source) {
  OpenSource(std::move(source), std::string());
}

void ZipReader::OpenSource(std::unique_ptr<ZipSource> source, const std::string& name) {
  CloseArchive();
  m_decodedAhead = 0;
  m_piped = 0;
  m_archivePath = name;
  // A ZIP archive's lanes read it from threads of their own, as the caller's does.
  m_source = std::make_unique<SharedZipSource>(std::move(source));
  try {
    ReadCentralDirectory();
    m_zipSplit = ZipLaneSplit();
  } catch (...) {
    m_solid.reset();
    m_source.reset();
    m_entries.clear();
    throw;
  }
}

void ZipReader::ReadCentralDirectory() {
  auto fail = [this](int cause) { throw CZipException(cause, m_archivePath); };
  const uint64_t size = m_source->Size();

  // The end record sits in the last 22 + 65,535 bytes; the match nearest the end wins.
  const uint64_t searchStart = size - std::min<uint64_t>(size, kEndRecordSize + kMaxCommentSize);
  std::vector<uint8_t> block(kSearchBlock);
  uint64_t found = std::numeric_limits<uint64_t>::max();
  uint64_t blockEnd = size;
  while (blockEnd > searchStart && found == std::numeric_limits<uint64_t>::max()) {
    const uint64_t blockStart =
        blockEnd - searchStart > kSearchBlock ? blockEnd - kSearchBlock : searchStart;
    const size_t n = static_cast<size_t>(blockEnd - blockStart);
    if (m_source->ReadAt(blockStart, block.data(), n) != n) fail(CZipException::badZipFile);
    for (size_t i = n >= 4 ? n - 4 + 1 : 0; i-- > 0;) {
      if (bytes::Le32(block.data() + i) == kEndRecordSignature) {
        found = blockStart + i;
        break;
      }
    }
    if (blockStart == searchStart) break;
    blockEnd = blockStart + kSearchOverlap;
  }
  if (found == std::numeric_limits<uint64_t>::max()) fail(CZipException::cdirNotFound);

  uint8_t record[kEndRecordSize];
  if (m_source->ReadAt(found, record, sizeof record) != sizeof record)
    fail(CZipException::badZipFile);
  bytes::ByteReader endReader(record, sizeof record);
  EndRecord end;
  if (!ReadRecord(endReader, end)) fail(CZipException::badZipFile);
  uint32_t cdSize = end.centralSize, cdOffset = end.centralOffset;
  uint16_t entries = end.entries;
  if (size - found - kEndRecordSize < end.commentLength) fail(CZipException::badZipFile);
  // Only single-volume archives are read.
  if (end.disk != 0 || end.centralDisk != 0 || end.entriesHere != entries)
    fail(CZipException::badZipFile);
  uint64_t streamSize = 0;  // a solid archive's stream, between its index and the end record
  if (IsSolidEndRecord(end)) OpenSolid(found, cdSize, entries, streamSize);
  if (found < static_cast<uint64_t>(cdOffset) + cdSize + streamSize)
    fail(CZipException::badZipFile);
  m_startOffset = found - streamSize - cdSize - cdOffset;
  m_centralDirStart = m_startOffset + cdOffset;
  m_endRecordPos = found;
  m_archiveEnd = found + kEndRecordSize + end.commentLength;
  if ((cdSize == 0) != (entries == 0)) fail(CZipException::badZipFile);
  if (cdSize / kCentralRecordSize < entries) fail(CZipException::badZipFile);

  std::vector<uint8_t> cd(cdSize);
  if (m_source->ReadAt(m_centralDirStart, cd.data(), cd.size()) != cd.size())
    fail(CZipException::badZipFile);
  m_entries.resize(entries);
  bytes::ByteReader in(cd.data(), cd.size());
  for (Entry& entry : m_entries) {
    CentralRecord central;
    if (!ReadRecord(in, central)) fail(CZipException::badZipFile);
    ZipEntryInfo& info = entry.info;
    info.m_uVersionMadeBy = central.versionMadeBy;
    info.m_uVersionNeeded = central.versionNeeded;
    info.m_uFlag = central.flag;
    info.m_uMethod = central.method;
    info.m_uModTime = central.modTime;
    info.m_uModDate = central.modDate;
    info.m_uCrc32 = central.crc;
    info.m_uComprSize = central.compressedSize;
    info.m_uUncomprSize = central.size;
    info.m_uDiskStart = central.diskStart;
    info.m_uInternalAttr = central.internalAttr;
    info.m_uExternalAttr = central.externalAttr;
    info.m_uOffset = central.localHeaderOffset;
    const uint16_t nameLength = central.nameLength;
    const uint8_t* name = in.Bytes(nameLength);
    const uint8_t* extra = in.Bytes(central.extraLength);
    const uint8_t* comment = in.Bytes(central.commentLength);
    if (!in.Ok()) fail(CZipException::badZipFile);
    const std::string stored(reinterpret_cast<const char*>(name), nameLength);
    info.m_extraField.assign(extra, extra + central.extraLength);
    info.m_szComment.assign(reinterpret_cast<const char*>(comment), central.commentLength);
    entry.storedNameLength = nameLength;
    // Names are UTF-8 inside. One flagged as UTF-8 must be valid; the others convert from the
    // code page their writer used, as they always have.
    if (info.m_uFlag & kFlagUtf8) {
      entry.nameConverted = utf8::IsValid(stored);
      info.m_szFileName = stored;
    } else if (info.GetSystemCode() == kMsDos) {
      info.m_szFileName = platform::OemToUtf8(stored);
    } else if (!platform::AnsiToUtf8(stored, info.m_szFileName)) {
      info.m_szFileName = stored;
    }
    for (char& c : info.m_szFileName)
      if (IsSeparator(c)) c = platform::kPathSeparator;
  }

  // Entries are numbered in the order of their data; two entries at one place are a fault.
  std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
    return a.info.m_uDiskStart != b.info.m_uDiskStart ? a.info.m_uDiskStart < b.info.m_uDiskStart
                                                      : a.info.m_uOffset < b.info.m_uOffset;
  });
  for (size_t i = 1; i < m_entries.size(); ++i) {
    if (m_entries[i].info.m_uDiskStart == m_entries[i - 1].info.m_uDiskStart &&
        m_entries[i].info.m_uOffset == m_entries[i - 1].info.m_uOffset)
      fail(CZipException::badZipFile);
  }
  if (m_solid) {
    for (const Entry& entry : m_entries) m_solid->Add(entry.info);
    m_solid->Check();
  }
}

void ZipReader::OpenSolid(uint64_t found, uint32_t& indexSize, uint16_t& entries,
                          uint64_t& streamSize) {
  uint8_t bytes[kSolidTrailerSize];
  if (m_source->ReadAt(found + kEndRecordSize, bytes, sizeof bytes) != sizeof bytes)
    throw CZipException(CZipException::badZipFile, m_archivePath);
  bytes::ByteReader in(bytes, sizeof bytes);
  SolidTrailer trailer;
  if (!ReadSolidTrailer(in, trailer) || trailer.entries > 0xFFFF || trailer.streamSize > found)
    throw CZipException(CZipException::badZipFile, m_archivePath);
  indexSize = trailer.indexSize;
  entries = static_cast<uint16_t>(trailer.entries);
  streamSize = trailer.streamSize;
  m_solid = std::make_unique<SolidArchive>(*m_source, trailer, found - streamSize, m_maxWindowLog);
}

size_t ZipReader::GetSolidLaneCount() const { return m_solid ? m_solid->LaneCount() : 0; }

uint16_t ZipReader::ZipLaneSplit() const {
  if (m_solid) return 0;
  // A file's creation, time and close cost about as much as writing this many bytes of it.
  constexpr uint64_t kFileWeight = 256 * 1024;
  uint64_t total = 0;
  size_t files = 0;
  for (const Entry& entry : m_entries) {
    if (entry.info.IsFolderEntry()) continue;
    total += entry.info.m_uUncomprSize + kFileWeight;
    ++files;
  }
  const auto count = static_cast<uint16_t>(m_entries.size());
  if (files < kZipLaneMinimumFiles) return count;
  // The first boundary at or past half of the work; the second lane is never empty of files.
  uint64_t done = 0;
  for (uint16_t index = 0; index < count; ++index) {
    const ZipEntryInfo& info = m_entries[index].info;
    if (!info.IsFolderEntry()) done += info.m_uUncomprSize + kFileWeight;
    if (done * 2 >= total) return static_cast<uint16_t>(index + 1u < count ? index + 1u : count);
  }
  return count;
}

size_t ZipReader::GetLaneCount() const {
  if (!m_source) return 0;
  if (m_solid) return m_solid->LaneCount();
  return m_zipSplit < m_entries.size() ? 2 : 1;
}

uint16_t ZipReader::GetLaneFirst(size_t lane) const {
  if (m_solid) return m_solid->LaneFirst(lane);
  if (lane == 0) return 0;
  return lane == 1 && GetLaneCount() > 1 ? m_zipSplit : static_cast<uint16_t>(m_entries.size());
}

bool ZipReader::ExtractLaneEntry(uint16_t index, const std::string* folder, LaneWork& work,
                                 ExtractionCallback* callback) {
  if (!m_source || index >= m_entries.size())
    throw CZipException(CZipException::internal, m_archivePath);
  const Entry& entry = m_entries[index];
  const ZipEntryInfo& info = entry.info;
  const std::string relative = RelativeDestination(entry, true, nullptr);
  if (!folder) {
    if (info.IsFolderEntry()) return true;
    if (m_solid) {
      m_solid->Test(index, info);
    } else {
      const std::unique_ptr<EntryStream> stream = OpenLaneStream(index, work);
      ReadThrough(*stream, work.output, kPieceSize, info.m_uUncomprSize);
    }
    return true;
  }
  if (BeginOrMakeFolder(work.extractor, callback, info, *folder, relative)) return true;
  if (m_solid)
    return m_solid->Extract(index, info, *folder, relative, callback, kPieceSize, work.extractor);
  const std::unique_ptr<EntryStream> stream = OpenLaneStream(index, work);
  return work.extractor.WriteFile(*folder, relative, info, *stream, callback, kPieceSize);
}

std::unique_ptr<EntryStream> ZipReader::OpenLaneStream(uint16_t index, LaneWork& work) const {
  const Entry& entry = m_entries[index];
  const ZipEntryInfo& info = entry.info;
  const auto open = [&] {
    work.input.resize(kInputBufferSize);
    return std::make_unique<EntryStream>(*m_source, work.input, info, entry.storedNameLength,
                                         m_startOffset + info.m_uOffset, DataLimit(index),
                                         m_password);
  };
  std::unique_ptr<EntryStream> stream = open();
  // Small files are what lanes are for: their buffers grow to the largest one decoded whole.
  const uint64_t reserve = std::min<uint64_t>(m_wholeBudget, kInputBufferSize);
  if (FitsWholeEntryBudget(info.m_uMethod == kMethodDeflated, info.m_uComprSize,
                           info.m_uUncomprSize, m_wholeBudget) &&
      !stream->DecodeWhole(work.whole, reserve))
    stream = open();  // damaged or short of memory: the stream reports the damage in its place
  return stream;
}

const SolidTrailer* ZipReader::GetSolidTrailer() const {
  return m_solid ? &m_solid->Trailer() : nullptr;
}

void ZipReader::SetProgressCallback(ExtractionCallback* callback, int kinds) {
  for (int bit = 0; bit < kCallbackSlots; ++bit)
    if (kinds & (1 << bit)) m_callbacks[bit] = callback;
}

uint16_t ZipReader::GetEntryCount() const {
  return m_source ? static_cast<uint16_t>(m_entries.size()) : 0;
}

bool ZipReader::GetEntryInfo(ZipEntryInfo& info, uint16_t index) const {
  if (!m_source || index >= m_entries.size()) return false;
  info = m_entries[index].info;
  return true;
}

bool ZipReader::SetPassword(const char* password) {
  if (m_entryOpen) return false;
  if (password == nullptr) {
    m_password.clear();
    return true;
  }
  for (const char* p = password; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      m_password.clear();
      return false;
    }
  }
  m_password = password;
  return true;
}

uint64_t ZipReader::GetArchiveStartOffset() const { return m_startOffset; }

uint64_t ZipReader::DataLimit(uint16_t index) const {
  const uint64_t here = m_startOffset + m_entries[index].info.m_uOffset;
  uint64_t limit = m_endRecordPos;
  if (m_centralDirStart > here) limit = std::min(limit, m_centralDirStart);
  if (index + 1u < m_entries.size()) {
    const uint64_t next = m_startOffset + m_entries[index + 1u].info.m_uOffset;
    if (next > here) limit = std::min(limit, next);
  }
  return limit;
}

std::string ZipReader::RelativeDestination(const Entry& entry, bool fullPath,
                                           const char* newName) const {
  if (!entry.nameConverted)
    throw CZipException(CZipException::badFileNameEncoding, entry.info.m_szFileName);
  std::string name = StripEntryName(newName ? std::string(newName) : entry.info.m_szFileName);
  if (!fullPath) {
    size_t last = name.size();
    while (last > 0 && !IsSeparator(name[last - 1])) --last;
    name.erase(0, last);
  }
  if (!IsSafeEntryName(name))
    throw CZipException(CZipException::unsafeFileName, entry.info.m_szFileName);
  for (char& c : name)
    if (IsSeparator(c)) c = platform::kPathSeparator;
  return name;
}

std::vector<uint8_t> ZipReader::CatalogueBytes() {
  if (!m_source) throw CZipException(CZipException::internal, m_archivePath);
  std::vector<uint8_t> bytes(static_cast<size_t>(m_endRecordPos - m_centralDirStart) +
                             kEndRecordSize);
  if (m_source->ReadAt(m_centralDirStart, bytes.data(), bytes.size()) != bytes.size())
    throw CZipException(CZipException::badZipFile, m_archivePath);
  return bytes;
}

std::string ZipReader::DestinationOf(uint16_t index) const {
  if (index >= m_entries.size()) throw CZipException(CZipException::internal, m_archivePath);
  return RelativeDestination(m_entries[index], true, nullptr);
}

std::unique_ptr<EntryStream> ZipReader::OpenStream(uint16_t index) {
  const Entry& entry = m_entries[index];
  m_input.resize(kInputBufferSize);
  return std::make_unique<EntryStream>(*m_source, m_input, entry.info, entry.storedNameLength,
                                       m_startOffset + entry.info.m_uOffset, DataLimit(index),
                                       m_password);
}

std::unique_ptr<EntryStream> ZipReader::OpenDecoded(uint16_t index) {
  const ZipEntryInfo& info = m_entries[index].info;
  // A job for an entry already passed will not be asked for: the caller went another way.
  if (m_ahead && m_ahead->Pending() && m_ahead->Pending()->index < index) m_ahead->Drop();
  std::unique_ptr<EntryStream> stream = OpenStream(index);
  if (m_ahead && m_ahead->Pending() && m_ahead->Pending()->index == index) {
    const uint64_t dataStart = m_ahead->Pending()->dataStart;
    const bool samePassword = m_ahead->Pending()->password == m_password;
    const AheadResult ahead = m_ahead->Take();
    if (samePassword && stream->AdoptWhole(ahead.data, ahead.crc, dataStart)) {
      // The data lie in the decode ahead's buffers: they become this entry's, and the ones
      // this entry would have used go to the worker, for the entry after the next one, which
      // this thread decodes itself meanwhile.
      std::swap(m_wholeBuffers, m_aheadBuffers);
      ++m_decodedAhead;
      const uint16_t next = NextFileEntry(index);
      if (next < m_entries.size()) DecodeAfter(next);
      return stream;
    }
  }
  // Nothing decoded ahead for this entry: the worker takes the next one while this thread
  // decodes this one.
  if (m_ahead && !m_ahead->Pending()) DecodeAfter(index);
  const bool whole = FitsWholeEntryBudget(info.m_uMethod == kMethodDeflated, info.m_uComprSize,
                                          info.m_uUncomprSize, m_wholeBudget);
  if (whole && !stream->DecodeWhole(m_wholeBuffers, std::min(m_wholeBudget, WholeEntryBudget()))) {
    // Damaged data or short memory: the stream reports the damage where it meets it.
    stream.reset();
    stream = OpenStream(index);
  } else if (!whole && m_ahead && info.m_uMethod == kMethodDeflated &&
             info.m_uUncomprSize >= m_pipeMinimum) {
    // Too large to decode whole: inflated on a worker of its own while this thread writes.
    if (stream->Pipe()) ++m_piped;
  }
  return stream;
}

uint16_t ZipReader::NextFileEntry(uint16_t index) const {
  size_t next = index + 1u;
  while (next < m_entries.size() && m_entries[next].info.IsFolderEntry()) ++next;
  return static_cast<uint16_t>(std::min(next, m_entries.size()));
}

void ZipReader::DecodeAfter(uint16_t from) {
  if (!m_ahead || m_ahead->Pending()) return;
  const uint16_t next = NextFileEntry(from);
  if (next >= m_entries.size() || next >= m_aheadEnd) return;
  const ZipEntryInfo& info = m_entries[next].info;
  const bool deflated = info.m_uMethod == kMethodDeflated;
  // What takes time: inflating, or decrypting stored data. Plain stored data are only
  // checksummed, and small entries are not worth the hand-over.
  if (!deflated && (info.m_uMethod != kMethodStored || !info.IsEncrypted())) return;
  if (info.m_uComprSize < m_aheadMinimum) return;
  if (info.IsEncrypted() && m_password.empty()) return;
  // Within the budget, as for this thread's own whole entries; the worker's buffers are made
  // at its first job.
  const uint64_t need = deflated ? WholeEntryNeed(info.m_uComprSize, info.m_uUncomprSize)
                                 : uint64_t{info.m_uComprSize};
  if (need > m_wholeBudget) return;

  // Where the data start, from the local header; anything odd is left for the entry's stream
  // to find and report in its place.
  const uint64_t local = m_startOffset + info.m_uOffset;
  uint8_t header[kLocalHeaderSize];
  AheadJob job;
  try {
    if (m_source->ReadAt(local, header, sizeof header) != sizeof header) return;
    bytes::ByteReader in(header, sizeof header);
    LocalHeader h;
    if (!ReadRecord(in, h)) return;
    job.dataStart = local + kLocalHeaderSize + h.nameLength + h.extraLength;
    if (job.dataStart + info.m_uComprSize > DataLimit(next)) return;
    // Small data are read here, as the entry's stream would read them (a mapping costs more);
    // larger data are decoded ahead only where the source maps them. Read by the worker
    // instead, beside this thread's own reads and writes, they made a whole run slower here
    // (native Linux, two processors: 0.53 s against 0.65-1.06 s for 315 MB).
    const uint64_t reserve = std::min(m_wholeBudget, WholeEntryBudget());
    if (info.m_uComprSize <= kInputBufferSize) {
      m_aheadBuffers.Prepare(need, reserve);
      uint8_t* copy = m_aheadBuffers.Input(info.m_uComprSize);
      if (m_source->ReadAt(job.dataStart, copy, info.m_uComprSize) != info.m_uComprSize) return;
      job.data = copy;
      job.inBuffers = true;
    } else {
      job.data = m_source->Map(job.dataStart, info.m_uComprSize, job.view);
      if (job.data == nullptr) return;
      m_aheadBuffers.Prepare(need, reserve);
    }
  } catch (const std::bad_alloc&) {
    return;
  } catch (const CException&) {
    return;
  }
  job.index = next;
  job.compressedSize = info.m_uComprSize;
  job.size = info.m_uUncomprSize;
  job.deflated = deflated;
  job.encrypted = info.IsEncrypted();
  job.password = m_password;
  m_ahead->Start(std::move(job), m_aheadBuffers);
}

bool ZipReader::ExtractEntry(uint16_t index, const std::string& folder, bool fullPath,
                             const char* newName, uint32_t bufferSize) {
  if (!m_source || index >= m_entries.size() || bufferSize == 0) return false;
  const Entry& entry = m_entries[index];
  const ZipEntryInfo& info = entry.info;
  const bool isFolder = info.IsFolderEntry();
  // A callback that extracts again while an entry is being read gets no second file.
  if (m_entryOpen && !isFolder) return false;

  const std::string relative = RelativeDestination(entry, fullPath, newName);
  ExtractionCallback* callback = ExtractCallback();
  if (BeginOrMakeFolder(m_extractor, callback, info, folder, relative)) return true;
  EntryOpenFlag open(m_entryOpen);
  if (m_solid)
    return m_solid->Extract(index, info, folder, relative, callback, bufferSize, m_extractor);
  const std::unique_ptr<EntryStream> stream = OpenDecoded(index);
  return m_extractor.WriteFile(folder, relative, info, *stream, callback, bufferSize);
}

void ZipReader::TestEntry(uint16_t index, uint32_t bufferSize) {
  if (!m_source || index >= m_entries.size() || bufferSize == 0 || m_entryOpen)
    throw CZipException(CZipException::internal, m_archivePath);
  const Entry& entry = m_entries[index];
  RelativeDestination(entry, true, nullptr);
  if (entry.info.IsFolderEntry()) return;
  EntryOpenFlag open(m_entryOpen);
  if (m_solid) return m_solid->Test(index, entry.info);
  const std::unique_ptr<EntryStream> stream = OpenDecoded(index);
  ReadThrough(*stream, m_output, bufferSize, entry.info.m_uUncomprSize);
}

std::vector<uint8_t> ZipReader::ReadEntryHead(uint16_t index, size_t size) {
  if (!m_source || index >= m_entries.size() || m_entryOpen)
    throw CZipException(CZipException::internal, m_archivePath);
  const Entry& entry = m_entries[index];
  if (entry.info.IsFolderEntry()) return {};
  EntryOpenFlag open(m_entryOpen);
  if (m_solid) return m_solid->Head(index, entry.info, size);
  const std::unique_ptr<EntryStream> stream = OpenStream(index);
  std::vector<uint8_t> head(std::min<size_t>(size, entry.info.m_uUncomprSize));
  head.resize(stream->Read(head.data(), head.size()));
  return head;
}

void ZipReader::CloseArchive(int, bool) {
  // Entries are finished or abandoned inside ExtractEntry, so nothing is left to check here.
  SetDecodeAhead(false);
  m_solid.reset();
  m_source.reset();
  m_entries.clear();
  m_startOffset = m_centralDirStart = m_endRecordPos = m_archiveEnd = 0;
  m_extractor.Forget();
  m_wholeBuffers.Release();
  m_archivePath.clear();
}
