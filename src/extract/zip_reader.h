// Read-only access to a single-volume ZIP archive (Stored and Deflated entries, optionally with
// traditional PKWARE encryption) and extraction of its entries below a folder: the reader checks
// and reads an entry's data, its extractor (entry_extractor.h) writes them to disk.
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

#include "extract/entry_extractor.h"
#include "extract/extraction_callback.h"
#include "extract/whole_entry.h"
#include "extract/zip_entry_info.h"
#include "extract/zip_exception.h"
#include "extract/zip_source.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace zip_internal {
class DecodeAhead;
class EntryStream;
class SolidArchive;
}  // namespace zip_internal
namespace zipformat {
struct SolidTrailer;
}  // namespace zipformat

class ZipReader {
 public:
  enum { extractKind = 8 };
  // The size of the pieces an entry is extracted in, each reported to the callback.
  static constexpr uint32_t kPieceSize = 65536;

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
                    const char* newName = nullptr, uint32_t bufferSize = kPieceSize);
  // Reads an entry to its end through every check (local header, password check byte,
  // decompression, size limit, CRC, data descriptor, name rules) writing nothing; raises like
  // ExtractEntry.
  void TestEntry(uint16_t index, uint32_t bufferSize = kPieceSize);
  // The first `size` bytes of an entry's data (fewer when it is shorter), decrypted and
  // decompressed but not checked against its CRC: enough to tell what kind of file it is.
  // Raises like TestEntry for what it reads.
  std::vector<uint8_t> ReadEntryHead(uint16_t index, size_t size);
  void CloseArchive(int afterException = 0, bool updateTimeStamp = false);
  uint64_t GetArchiveStartOffset() const;
  // The source offset just past the end record and its comment: where the archive ends, whatever
  // follows it in the source.
  uint64_t GetArchiveEndOffset() const { return m_archiveEnd; }
  // The central directory and the end record after it (without the archive's comment), read
  // afresh from the open archive: every entry's name, sizes, CRC and place. Raises like
  // OpenArchive when they cannot be read.
  std::vector<uint8_t> CatalogueBytes();
  // The path below the extraction folder that ExtractEntry writes the entry to (with the
  // platform's separators); raises for a name it refuses.
  std::string DestinationOf(uint16_t index) const;
  // The memory a deflated entry may take to be decoded whole (see whole_entry.h); larger entries
  // are streamed. 0 streams every entry. The decode ahead keeps to the same budget in a second
  // set of buffers, made only when it takes an entry.
  void SetWholeEntryBudget(uint64_t bytes) { m_wholeBudget = bytes; }
  bool IsClosed() const { return !m_source; }
  // Files written completely are finished by `closer` from now on (null: by ExtractEntry itself,
  // before it returns). See file_closer.h.
  void SetFileCloser(zip_internal::FileCloser* closer) {
    m_extractor.SetCloser(closer);
    m_closer = closer;
  }
  // A solid archive's trailer (zipformat/solid_format.h), or null for a ZIP archive. A solid
  // archive's entries are listed, extracted and tested as a ZIP archive's are, through its one
  // stream (solid_archive.h).
  const zipformat::SolidTrailer* GetSolidTrailer() const;
  // A solid archive's lanes (1 for one stream), 0 for a ZIP archive: what the archive says.
  size_t GetSolidLaneCount() const;
  // The runs of entries taken side by side, each on a thread of its own: a solid archive's lanes;
  // a ZIP archive of at least kZipLaneMinimumFiles files in two runs of about equal work (every
  // file costs its creation as well as its bytes); else one run. Lane k holds the entries from
  // GetLaneFirst(k) to the next lane's first (the entry count after the last lane).
  static constexpr size_t kZipLaneMinimumFiles = 64;
  size_t GetLaneCount() const;
  uint16_t GetLaneFirst(size_t lane) const;
  // What a thread taking a lane's entries has of its own: the writer of its files, and for a ZIP
  // archive's entries buffers for their data.
  struct LaneWork {
    zip_internal::EntryExtractor extractor;
    std::vector<uint8_t> input;   // compressed data, read in large pieces
    std::vector<uint8_t> output;  // one piece of tested data
    zip_internal::WholeEntryBuffers whole;
  };
  // Entry `index` of a lane as ExtractEntry writes it below `*folder`, or tested as TestEntry
  // reads it (`folder` null), through `work` and `callback` instead of the reader's own: for the
  // lanes taken side by side, each on a thread of its own. Calls for entries of different lanes
  // may run at once, beside the caller's own ExtractEntry or TestEntry for the first lane; no
  // other call of the reader's may run meanwhile, the password included.
  bool ExtractLaneEntry(uint16_t index, const std::string* folder, LaneWork& work,
                        ExtractionCallback* callback);
  // The largest window a solid archive opened from now on may need, as a log2: by default what
  // this process decodes with; a reader that checks packages for another launcher gives its.
  void SetMaxWindowLog(unsigned log) { m_maxWindowLog = log; }
  // On: while an entry is extracted or tested, the next one is decoded on a second thread (see
  // decode_ahead.h), for callers that go through the entries in order. Off by default, and
  // whenever the archive is closed. Entries with less compressed data than `minimum` are not
  // worth the hand-over; the default suits real runs, tests lower it.
  static constexpr uint32_t kDecodeAheadMinimum = 16 * 1024;
  void SetDecodeAhead(bool on, uint32_t minimum = kDecodeAheadMinimum);
  // Entries from `end` on are never decoded ahead: they are another lane's. Until the decode
  // ahead is next turned off.
  void SetDecodeAheadEnd(uint16_t end) { m_aheadEnd = end; }
  // While the decode ahead is on, a deflated entry that is not decoded whole and makes at least
  // `minimum` bytes is inflated on a second thread of its own while this one writes
  // (EntryStream::Pipe). The default suits real runs, tests lower it.
  static constexpr uint32_t kPipeMinimum = 1024 * 1024;
  void SetPipeMinimum(uint32_t minimum) { m_pipeMinimum = minimum; }
  // How many entries since the archive was opened took data decoded ahead.
  uint32_t EntriesDecodedAhead() const { return m_decodedAhead; }
  // How many entries since the archive was opened were inflated on a worker of their own.
  uint32_t EntriesPiped() const { return m_piped; }

 private:
  struct Entry {
    ZipEntryInfo info;
    bool nameConverted = true;  // false: flagged as UTF-8 but not valid UTF-8
    uint16_t storedNameLength = 0;
  };

  void OpenSource(std::unique_ptr<ZipSource> source, const std::string& name);
  void ReadCentralDirectory();
  // A solid archive's trailer after its end record at `found`, and where its stream starts.
  void OpenSolid(uint64_t found, uint32_t& indexSize, uint16_t& entries, uint64_t& streamSize);
  // The source offset up to which the entry's data may run.
  uint64_t DataLimit(uint16_t index) const;
  // Checks the name rules and gives the path below the folder; raises for a refused name.
  std::string RelativeDestination(const Entry& entry, bool fullPath, const char* newName) const;
  // One callback slot per kind bit; extraction reports through the slot of extractKind.
  static constexpr int kCallbackSlots = 16;
  static constexpr int kExtractSlot = 3;
  static_assert((1 << kExtractSlot) == extractKind, "the extraction callback's slot");
  ExtractionCallback* ExtractCallback() const { return m_callbacks[kExtractSlot]; }
  // A fresh stream of the entry's data, its local header checked.
  std::unique_ptr<zip_internal::EntryStream> OpenStream(uint16_t index);
  // OpenStream, with the data decoded whole where the entry fits the budget and decodes cleanly.
  std::unique_ptr<zip_internal::EntryStream> OpenDecoded(uint16_t index);
  // The same for a lane's thread, in its own buffers.
  std::unique_ptr<zip_internal::EntryStream> OpenLaneStream(uint16_t index, LaneWork& work) const;
  // Where a ZIP archive's second lane begins (the entry count: one lane).
  uint16_t ZipLaneSplit() const;
  // Hands the next file entry after `from` to the decode ahead, when it is worth it.
  void DecodeAfter(uint16_t from);
  // The next file entry after `index`, or the entry count.
  uint16_t NextFileEntry(uint16_t index) const;

  std::unique_ptr<ZipSource> m_source;
  std::string m_archivePath;
  std::vector<Entry> m_entries;
  uint64_t m_startOffset = 0;
  uint64_t m_centralDirStart = 0;  // source offsets
  uint64_t m_endRecordPos = 0;
  uint64_t m_archiveEnd = 0;
  std::string m_password;
  bool m_entryOpen = false;
  ExtractionCallback* m_callbacks[kCallbackSlots] = {};
  std::vector<uint8_t> m_input;   // compressed data, read in large pieces
  std::vector<uint8_t> m_output;  // one piece of tested data
  zip_internal::EntryExtractor m_extractor;
  zip_internal::WholeEntryBuffers m_wholeBuffers;
  zip_internal::WholeEntryBuffers m_aheadBuffers;  // the decode ahead's, while it has a job
  uint64_t m_wholeBudget = zip_internal::WholeEntryBudget();
  zip_internal::FileCloser* m_closer = nullptr;
  std::unique_ptr<zip_internal::SolidArchive> m_solid;  // with its worker, before the source
  // Last: it ends, with its worker, before the buffers and the source it works on.
  std::unique_ptr<zip_internal::DecodeAhead> m_ahead;
  unsigned m_maxWindowLog;
  uint32_t m_aheadMinimum = kDecodeAheadMinimum;
  uint16_t m_aheadEnd = 0xFFFF;
  uint16_t m_zipSplit = 0;  // ZipLaneSplit's answer, worked out as the archive opens
  uint32_t m_pipeMinimum = kPipeMinimum;
  uint32_t m_decodedAhead = 0;
  uint32_t m_piped = 0;
};
