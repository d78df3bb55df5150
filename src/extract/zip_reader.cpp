#include "extract/zip_reader.h"

#include <algorithm>
#include <limits>

#include "extract/entry_name.h"
#include "extract/entry_stream.h"
#include "extract/zip_format.h"
#include "platform/codepage.h"
#include "platform/new_file.h"

using namespace zip_internal;

namespace {

constexpr size_t kSearchBlock = 32768;
constexpr size_t kSearchOverlap = 3;
// Archive data is read in blocks this large whatever the output piece size: each read is a system
// call, which costs far more than copying a block.
constexpr size_t kInputBufferSize = 1024 * 1024;

enum System : uint8_t { kMsDos = 0, kUnix = 3, kOs2 = 6, kMacintosh = 7, kNtfs = 10 };

bool IsAttributeSystem(uint8_t system) {
  return system == kMsDos || system == kUnix || system == kOs2 || system == kMacintosh ||
         system == kNtfs;
}

bool EndsWithSeparator(const std::string& name) {
  return !name.empty() && IsSeparator(name.back());
}

// Attribute bits a file or folder may carry on the target; the rest describe the file system.
constexpr uint32_t kFileAttributes = platform::kAttrReadOnly | platform::kAttrHidden |
                                     platform::kAttrSystem | platform::kAttrArchive;
// A read-only folder would refuse the files extracted into it on POSIX and its own removal on
// Windows, so folders keep only the other bits.
constexpr uint32_t kFolderAttributes =
    platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive;

struct EntryOpenFlag {
  explicit EntryOpenFlag(bool& flag) : m_flag(flag) { m_flag = true; }
  ~EntryOpenFlag() { m_flag = false; }
  bool& m_flag;
};

// Removes a destination file unless the entry was written completely.
class PartialFile {
 public:
  PartialFile(platform::File& file, const std::string& path) : m_file(file), m_path(path) {}
  ~PartialFile() {
    if (m_keep) return;
    m_file.Close();
    platform::RemoveFile(m_path);
  }
  void Keep() { m_keep = true; }

 private:
  platform::File& m_file;
  const std::string& m_path;
  bool m_keep = false;
};

}  // namespace

uint32_t ZipEntryInfo::GetSystemAttributes() const {
  switch (GetSystemCode()) {
    case kMsDos:
    case kOs2:
    case kNtfs:
      return m_uExternalAttr;
    case kUnix:
    case kMacintosh: {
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
  return (attributes & platform::kAttrDirectory) != 0 ||
         (attributes == 0 && EndsWithSeparator(m_szFileName));
}

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() { CloseArchive(); }

void ZipReader::OpenArchive(const std::string& path, int, int) {
  CloseArchive();
  OpenSource(std::make_unique<FileZipSource>(path), path);
}

void ZipReader::OpenArchive(std::unique_ptr<ZipSource> source) {
  OpenSource(std::move(source), std::string());
}

void ZipReader::OpenSource(std::unique_ptr<ZipSource> source, const std::string& name) {
  CloseArchive();
  m_archivePath = name;
  m_source = std::move(source);
  try {
    ReadCentralDirectory();
  } catch (...) {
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
      if (Get32(block.data() + i) == kEndRecordSignature) {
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
  const uint16_t disk = Get16(record + 4), cdDisk = Get16(record + 6);
  const uint16_t entriesHere = Get16(record + 8), entries = Get16(record + 10);
  const uint32_t cdSize = Get32(record + 12), cdOffset = Get32(record + 16);
  const uint16_t commentLength = Get16(record + 20);
  if (size - found - kEndRecordSize < commentLength) fail(CZipException::badZipFile);
  // Only single-volume archives are read.
  if (disk != 0 || cdDisk != 0 || entriesHere != entries) fail(CZipException::badZipFile);
  if (found < static_cast<uint64_t>(cdOffset) + cdSize) fail(CZipException::badZipFile);
  m_startOffset = found - cdSize - cdOffset;
  m_centralDirStart = m_startOffset + cdOffset;
  m_endRecordPos = found;
  if ((cdSize == 0) != (entries == 0)) fail(CZipException::badZipFile);
  if (cdSize / kCentralRecordSize < entries) fail(CZipException::badZipFile);

  std::vector<uint8_t> cd(cdSize);
  if (m_source->ReadAt(m_centralDirStart, cd.data(), cd.size()) != cd.size())
    fail(CZipException::badZipFile);
  m_entries.resize(entries);
  size_t pos = 0;
  for (Entry& entry : m_entries) {
    if (cd.size() - pos < kCentralRecordSize) fail(CZipException::badZipFile);
    const uint8_t* r = cd.data() + pos;
    if (Get32(r) != kCentralSignature) fail(CZipException::badZipFile);
    ZipEntryInfo& info = entry.info;
    info.m_uVersionMadeBy = Get16(r + 4);
    info.m_uVersionNeeded = Get16(r + 6);
    info.m_uFlag = Get16(r + 8);
    info.m_uMethod = Get16(r + 10);
    info.m_uModTime = Get16(r + 12);
    info.m_uModDate = Get16(r + 14);
    info.m_uCrc32 = Get32(r + 16);
    info.m_uComprSize = Get32(r + 20);
    info.m_uUncomprSize = Get32(r + 24);
    const uint16_t nameLength = Get16(r + 28), extraLength = Get16(r + 30);
    const uint16_t commentLen = Get16(r + 32);
    info.m_uDiskStart = Get16(r + 34);
    info.m_uInternalAttr = Get16(r + 36);
    info.m_uExternalAttr = Get32(r + 38);
    info.m_uOffset = Get32(r + 42);
    const size_t variable = size_t{nameLength} + extraLength + commentLen;
    if (cd.size() - pos - kCentralRecordSize < variable) fail(CZipException::badZipFile);
    const char* text = reinterpret_cast<const char*>(r + kCentralRecordSize);
    const std::string stored(text, nameLength);
    info.m_extraField.assign(r + kCentralRecordSize + nameLength,
                             r + kCentralRecordSize + nameLength + extraLength);
    info.m_szComment.assign(text + nameLength + extraLength, commentLen);
    entry.storedNameLength = nameLength;
    if (info.m_uFlag & kFlagUtf8) {
      entry.nameConverted = platform::Utf8ToAnsi(stored, info.m_szFileName);
      if (!entry.nameConverted) info.m_szFileName = stored;
    } else if (info.GetSystemCode() == kMsDos) {
      info.m_szFileName = platform::OemToAnsi(stored);
    } else {
      info.m_szFileName = stored;
    }
    for (char& c : info.m_szFileName)
      if (IsSeparator(c)) c = platform::kPathSeparator;
    pos += kCentralRecordSize + variable;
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
}

void ZipReader::SetProgressCallback(ExtractionCallback* callback, int kinds) {
  for (int bit = 0; bit < 16; ++bit)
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

std::string ZipReader::Destination(const std::string& folder, const std::string& relative) {
  size_t end = folder.size();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  std::string path = folder.substr(0, end);
  if (!folder.empty()) path += platform::kPathSeparator;
  return path + relative;
}

void ZipReader::EnsureParentFolder(const std::string& folder, const std::string& relative) {
  const size_t slash = relative.find_last_of(platform::kPathSeparator);
  const std::string below = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  std::string parent = Destination(folder, below);
  if (parent == m_lastParent) return;
  if (platform::CreateFolderChainBelow(folder, below)) m_lastParent = std::move(parent);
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
  const std::string destination = Destination(folder, relative);
  ExtractionCallback* callback = ExtractCallback();
  if (callback) {
    callback->m_iKind = extractKind;
    callback->BeginEntry(info.m_szFileName, destination);
  }

  if (isFolder) {
    if (callback) callback->SetEntryTotal(0);
    // Nothing below the folder is followed: a link planted where a folder is wanted fails it.
    if (!platform::CreateFolderChainBelow(folder, relative)) {
      const platform::OsError error = platform::LastError();
      if (callback) callback->EndEntry();
      throw CFileException(error, destination);
    }
    platform::SetAttributes(destination, info.GetSystemAttributes() & kFolderAttributes);
    if (callback) callback->EndEntry();
    return true;
  }

  if (callback) callback->SetEntryTotal(info.m_uUncomprSize);
  EntryOpenFlag open(m_entryOpen);
  m_input.resize(kInputBufferSize);
  EntryStream stream(*m_source, m_input, info, entry.storedNameLength,
                     m_startOffset + info.m_uOffset, DataLimit(index), m_password);

  EnsureParentFolder(folder, relative);
  platform::File out;
  if (!out.CreateBelow(folder, relative)) {
    // The folder remembered from the previous file may have gone since.
    m_lastParent.clear();
    EnsureParentFolder(folder, relative);
    if (!out.CreateBelow(folder, relative)) throw CFileException(out.Error(), destination);
  }
  PartialFile partial(out, destination);

  if (m_output.size() < bufferSize) m_output.resize(bufferSize);
  uint8_t* buffer = m_output.data();
  int stop = 0;
  for (;;) {
    const size_t got = stream.Read(buffer, bufferSize);
    if (got > 0) {
      out.Write(buffer, got);
      if (callback && !callback->AdvanceProgress(static_cast<uint32_t>(got))) {
        stop = got == bufferSize && !stream.Delivered() ? CZipException::aborted
                                                        : CZipException::abortedSafely;
        break;
      }
    }
    if (got < bufferSize) break;
  }
  if (stop != CZipException::aborted) stream.Finish();
  // Through the open handle: reopening the file by name for it would cost more than the write
  // of a small file.
  const bool timed = stop == 0 && out.SetDosTime(info.m_uModDate, info.m_uModTime);
  out.Close();
  if (stop != 0) {
    // A stopped entry is not kept, complete or not; the caller asked for no more of it.
    if (callback) callback->EndEntry();
    throw CZipException(stop, destination);
  }
  partial.Keep();
  uint32_t attributes = info.GetSystemAttributes() & kFileAttributes;
  if (attributes == 0) attributes = platform::kAttrNormal;
  const bool ok = platform::SetNewFileAttributes(destination, attributes) && timed;
  if (callback) callback->EndEntry();
  return ok;
}

void ZipReader::TestEntry(uint16_t index, uint32_t bufferSize) {
  if (!m_source || index >= m_entries.size() || bufferSize == 0 || m_entryOpen)
    throw CZipException(CZipException::internal, m_archivePath);
  const Entry& entry = m_entries[index];
  RelativeDestination(entry, true, nullptr);
  if (entry.info.IsFolderEntry()) return;
  EntryOpenFlag open(m_entryOpen);
  m_input.resize(kInputBufferSize);
  EntryStream stream(*m_source, m_input, entry.info, entry.storedNameLength,
                     m_startOffset + entry.info.m_uOffset, DataLimit(index), m_password);
  if (m_output.size() < bufferSize) m_output.resize(bufferSize);
  while (stream.Read(m_output.data(), bufferSize) == bufferSize) {
  }
  stream.Finish();
}

std::vector<uint8_t> ZipReader::ReadEntryHead(uint16_t index, size_t size) {
  if (!m_source || index >= m_entries.size() || m_entryOpen)
    throw CZipException(CZipException::internal, m_archivePath);
  const Entry& entry = m_entries[index];
  if (entry.info.IsFolderEntry()) return {};
  EntryOpenFlag open(m_entryOpen);
  m_input.resize(kInputBufferSize);
  EntryStream stream(*m_source, m_input, entry.info, entry.storedNameLength,
                     m_startOffset + entry.info.m_uOffset, DataLimit(index), m_password);
  std::vector<uint8_t> head(std::min<size_t>(size, entry.info.m_uUncomprSize));
  head.resize(stream.Read(head.data(), head.size()));
  return head;
}

void ZipReader::CloseArchive(int, bool) {
  // Entries are finished or abandoned inside ExtractEntry, so nothing is left to check here.
  m_source.reset();
  m_entries.clear();
  m_startOffset = m_centralDirStart = m_endRecordPos = 0;
  m_lastParent.clear();
  m_archivePath.clear();
}
