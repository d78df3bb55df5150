// Read-only access to a single-volume ZIP archive (Stored and Deflated entries, optionally with
// traditional PKWARE encryption) and extraction of its entries below a folder.
//
// The archive may follow other data in its source (the launcher carries it after its own image):
// every offset stored in the archive counts from the archive's first byte, which is found from the
// end-of-central-directory record at the end of the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/file.h"

// Where the reader reads its archive from: tests hand it buffers, the launcher its own file.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() = 0;
  // Reads up to n bytes at offset; fewer only at the end. Raises CFileException on error.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
};

// A file opened read-only, others' writes denied. Raises CFileException when it cannot be opened.
class FileZipSource : public ZipSource {
 public:
  explicit FileZipSource(const std::string& path);
  uint64_t Size() override;
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override;

 private:
  platform::File m_file;
  uint64_t m_size = 0;
};

// Bytes in memory: either its own copy or a view of bytes the caller keeps alive.
class MemoryZipSource : public ZipSource {
 public:
  explicit MemoryZipSource(std::vector<uint8_t> bytes);
  MemoryZipSource(const void* data, size_t size);
  uint64_t Size() override { return m_size; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override;

 private:
  std::vector<uint8_t> m_own;
  const uint8_t* m_data;
  size_t m_size;
};

class CZipException : public CException {
 public:
  explicit CZipException(int cause, std::string fileName = {});
  // The cause's text, word for word.
  std::string DescribeError() const;
  std::string GetErrorMessage() const override { return DescribeError(); }

  int m_iCause;
  std::string m_szFileName;
  // The error numbers as they were when the exception was raised; generic causes describe them.
  unsigned long m_uSystemError;
  int m_iErrno;

  enum {
    noError = 0,
    generic = 100,
    badZipFile = 101,
    badCrc = 102,
    noCallback = 103,
    aborted = 105,
    abortedAction = 105,
    abortedSafely = 106,
    nonRemovable = 107,
    tooManyVolumes = 108,
    tooLongFileName = 109,
    badPassword = 110,
    dirWithSize = 111,
    internal = 112,
    notRemoved = 113,
    notRenamed = 114,
    platfNotSupp = 115,
    cdirNotFound = 116,
    // A name that would leave the destination folder, name a device or an alternate stream,
    // or hold an empty component or a control character.
    unsafeFileName = 120,
    // A name flagged as UTF-8 that is not valid UTF-8 or that the system's code page cannot hold.
    badFileNameEncoding = 121,
    // An entry whose data run into the next entry or the central directory (a zip bomb trick).
    overlappingData = 122,
    streamEnd = 500,
    needDict = 501,
    errNo = 502,
    streamError = 503,
    dataError = 504,
    memError = 505,
    bufError = 506,
    versionError = 507,
  };
};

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
  bool IsEncrypted() const { return (m_uFlag & 1) != 0; }
  // Windows attribute bits, converted from the system that made the entry.
  uint32_t GetSystemAttributes() const;
  uint8_t GetSystemCode() const { return static_cast<uint8_t>(m_uVersionMadeBy >> 8); }
};

class ExtractionCallback {
 public:
  virtual ~ExtractionCallback() = default;
  virtual bool OnProgress(uint32_t count) = 0;  // false asks to stop
  virtual void BeginEntry(const std::string& nameInArchive, const std::string& destination);
  virtual void SetEntryTotal(uint32_t total);  // does nothing
  virtual void EndEntry();                     // does nothing
  virtual bool AdvanceProgress(uint32_t count);

  std::string m_szDestination;
  int m_iKind = 0;
  uint32_t m_uTotalToDo = 0, m_uTotalSoFar = 0;
  std::string m_szNameInArchive;
};

namespace zip_internal {
class EntryStream;
}

class ZipReader {
 public:
  enum { extractKind = 8 };

  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens an existing archive file read-only, others' writes denied. The reader never writes to
  // an archive, so the mode and the volume size only exist for the callers' sake.
  void OpenArchive(const std::string& path, int mode = 1, int volumeSize = 0);
  void OpenArchive(std::unique_ptr<ZipSource> source);
  void SetProgressCallback(ExtractionCallback* callback, int kinds = extractKind);
  uint16_t GetEntryCount() const;
  bool GetEntryInfo(ZipEntryInfo& info, uint16_t index) const;
  bool SetPassword(const char* password);  // nullptr clears
  bool ExtractEntry(uint16_t index, const std::string& folder, bool fullPath = true,
                    const char* newName = nullptr, uint32_t bufferSize = 65536);
  // Reads an entry to its end through every check (local header, password check byte,
  // decompression, size limit, CRC, data descriptor, name rules) writing nothing; raises like
  // ExtractEntry.
  void TestEntry(uint16_t index, uint32_t bufferSize = 65536);
  // The first `size` bytes of an entry's data (fewer when it is shorter), decrypted and
  // decompressed but not checked against its CRC: enough to tell what kind of file it is.
  // Raises like TestEntry for what it reads.
  std::vector<uint8_t> ReadEntryHead(uint16_t index, size_t size);
  void CloseArchive(int afterException = 0, bool updateTimeStamp = false);
  uint64_t GetArchiveStartOffset() const;
  bool IsClosed() const { return !m_source; }

 private:
  struct Entry {
    ZipEntryInfo info;
    bool nameConverted = true;  // false: flagged UTF-8 that the system's text cannot hold
    uint16_t storedNameLength = 0;
  };

  void OpenSource(std::unique_ptr<ZipSource> source, const std::string& name);
  void ReadCentralDirectory();
  // The source offset up to which the entry's data may run.
  uint64_t DataLimit(uint16_t index) const;
  // Checks the name rules and gives the path below the folder; raises for a refused name.
  std::string RelativeDestination(const Entry& entry, bool fullPath, const char* newName) const;
  static std::string Destination(const std::string& folder, const std::string& relative);
  // Creates the folders above `relative` below `folder`, following no link.
  void EnsureParentFolder(const std::string& folder, const std::string& relative);
  ExtractionCallback* ExtractCallback() const { return m_callbacks[3]; }

  std::unique_ptr<ZipSource> m_source;
  std::string m_archivePath;
  std::vector<Entry> m_entries;
  uint64_t m_startOffset = 0;
  uint64_t m_centralDirStart = 0;  // source offsets
  uint64_t m_endRecordPos = 0;
  std::string m_password;
  bool m_entryOpen = false;
  ExtractionCallback* m_callbacks[16] = {};
  std::vector<uint8_t> m_input;   // compressed data, read in large pieces
  std::vector<uint8_t> m_output;  // one piece of extracted data
  std::string m_lastParent;       // the folder the previous file went into, known to exist
};
