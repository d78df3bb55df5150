// The writing half of extraction: where an entry goes below the destination folder, the folders
// above it, the file itself with its data, time and attributes, and the removal of a file that
// was not written completely. The reader never creates a file; it hands its checked stream of
// an entry's data to this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/extraction_callback.h"
#include "extract/zip_entry_info.h"
#include "platform/file.h"

namespace zip_internal {

class EntryStream;
class FileCloser;

// Removes a destination file unless the entry was written completely.
class PartialFile {
 public:
  PartialFile(platform::File& file, const std::string& path) : m_file(file), m_path(path) {}
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  void Keep() { m_keep = true; }

 private:
  platform::File& m_file;
  const std::string& m_path;
  bool m_keep = false;
};

class EntryExtractor {
 public:
  // `relative` below `folder`, with one separator between them.
  static std::string Destination(const std::string& folder, const std::string& relative);

  // Creates the folder entry `relative` (and those above it) below `folder`, following no link,
  // and gives it the entry's attributes. Raises CFileException when it cannot be created.
  void WriteFolder(const std::string& folder, const std::string& relative,
                   const ZipEntryInfo& info);

  // Creates the file `relative` below `folder` (new: never over a file there already), copies the
  // stream into it in pieces of `pieceSize` bytes, reporting each piece to the callback, checks the
  // data's end, and sets the entry's time and attributes. The file is removed unless it was written
  // completely. When the callback asks to stop, raises CZipException: abortedSafely when the data
  // had all been written, aborted otherwise. Calls the callback's EndEntry unless the stream or the
  // system raised. Returns false when the time or the attributes could not be set.
  bool WriteFile(const std::string& folder, const std::string& relative, const ZipEntryInfo& info,
                 EntryStream& stream, ExtractionCallback* callback, uint32_t pieceSize);

  // The two ends of WriteFile, for writers of other archives' data. CreateNew creates the file
  // `relative` below `folder` (new, with the folders above it, following no link) and raises
  // CFileException when it cannot. EndFile, after the data went into `out`: when `stop` (the
  // cause of a cancellation) is set, closes the file and raises it, which leaves the file to
  // `partial`; otherwise keeps the file and sets its time and attributes (see SetCloser). It
  // calls the callback's EndEntry either way, and returns false as WriteFile does.
  platform::File CreateNew(const std::string& folder, const std::string& relative,
                           const std::string& destination);
  bool EndFile(platform::File& out, PartialFile& partial, const std::string& destination,
               const ZipEntryInfo& info, int stop, ExtractionCallback* callback);

  // Forgets the folder known to exist (the archive was closed; the folder may go).
  void Forget() { m_lastParent.clear(); }

  // Hands each file written completely to `closer` for its time, close and attributes; WriteFile
  // then returns true and the closer keeps any failure of those steps. Null: WriteFile does them.
  void SetCloser(FileCloser* closer) { m_closer = closer; }

 private:
  // Creates the folders above `relative` below `folder`, following no link.
  void EnsureParentFolder(const std::string& folder, const std::string& relative);

  std::vector<uint8_t> m_output;  // one piece of extracted data
  std::string m_lastParent;       // the folder the previous file went into, known to exist
  FileCloser* m_closer = nullptr;
};

}  // namespace zip_internal
