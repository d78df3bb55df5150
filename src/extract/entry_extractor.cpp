#include "extract/entry_extractor.h"

#include <algorithm>

#include "extract/entry_name.h"
#include "extract/entry_stream.h"
#include "extract/file_closer.h"
#include "extract/zip_exception.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/new_file.h"

namespace zip_internal {

namespace {

// Attribute bits a file or folder may carry on the target; the rest describe the file system.
constexpr uint32_t kFileAttributes = platform::kAttrReadOnly | platform::kAttrHidden |
                                     platform::kAttrSystem | platform::kAttrArchive;
// A read-only folder would refuse the files extracted into it on POSIX and its own removal on
// Windows, so folders keep only the other bits.
constexpr uint32_t kFolderAttributes =
    platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive;

}  // namespace

PartialFile::~PartialFile() {
  if (m_keep) return;
  m_file.Close();
  platform::RemoveFile(m_path);
}

std::string EntryExtractor::Destination(const std::string& folder, const std::string& relative) {
  size_t end = folder.size();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  std::string path = folder.substr(0, end);
  if (!folder.empty()) path += platform::kPathSeparator;
  return path + relative;
}

void EntryExtractor::EnsureParentFolder(const std::string& folder, const std::string& relative) {
  const size_t slash = relative.find_last_of(platform::kPathSeparator);
  const std::string below = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  std::string parent = Destination(folder, below);
  if (parent == m_lastParent) return;
  if (platform::CreateFolderChainBelow(folder, below)) m_lastParent = std::move(parent);
}

void EntryExtractor::WriteFolder(const std::string& folder, const std::string& relative,
                                 const ZipEntryInfo& info) {
  const std::string destination = Destination(folder, relative);
  // Nothing below the folder is followed: a link planted where a folder is wanted fails it.
  if (!platform::CreateFolderChainBelow(folder, relative))
    throw CFileException(platform::LastError(), destination);
  platform::SetAttributes(destination, info.GetSystemAttributes() & kFolderAttributes);
}

bool EntryExtractor::WriteFile(const std::string& folder, const std::string& relative,
                               const ZipEntryInfo& info, EntryStream& stream,
                               ExtractionCallback* callback, uint32_t pieceSize) {
  const std::string destination = Destination(folder, relative);
  platform::File out = CreateNew(folder, relative, destination);
  PartialFile partial(out, destination);

  // With nobody to report pieces to, data decoded whole go out in one write.
  const size_t step =
      callback == nullptr && stream.Whole() ? std::max<size_t>(info.m_uUncomprSize, 1) : pieceSize;
  if (!stream.Whole() && m_output.size() < pieceSize) m_output.resize(pieceSize);
  int stop = 0;
  for (;;) {
    size_t got = 0;
    const uint8_t* piece = stream.Next(m_output.data(), step, got);
    if (got > 0) {
      out.Write(piece, got);
      if (callback && !callback->AdvanceProgress(static_cast<uint32_t>(got))) {
        stop = got == step && !stream.Delivered() ? CZipException::aborted
                                                  : CZipException::abortedSafely;
        break;
      }
    }
    if (got < step) break;
  }
  if (stop != CZipException::aborted) stream.Finish();
  return EndFile(out, partial, destination, info, stop, callback);
}

platform::File EntryExtractor::CreateNew(const std::string& folder, const std::string& relative,
                                         const std::string& destination) {
  EnsureParentFolder(folder, relative);
  platform::File out;
  // Every file is created new: an entry never opens a file an earlier entry made, whatever name
  // the file system takes for the same file (another case, a short name); it fails instead.
  if (!out.CreateNewBelow(folder, relative)) {
    if (platform::IsAlreadyExistsError(out.Error())) throw CFileException(out.Error(), destination);
    // The folder remembered from the previous file may have gone since; whatever the closer's
    // thread still does by name is done before the second try.
    if (m_closer) m_closer->Drain();
    m_lastParent.clear();
    EnsureParentFolder(folder, relative);
    if (!out.CreateNewBelow(folder, relative)) throw CFileException(out.Error(), destination);
  }
  return out;
}

bool EntryExtractor::EndFile(platform::File& out, PartialFile& partial,
                             const std::string& destination, const ZipEntryInfo& info, int stop,
                             ExtractionCallback* callback) {
  if (stop != 0) {
    out.Close();
    // A stopped entry is not kept, complete or not; the caller asked for no more of it.
    if (callback) callback->EndEntry();
    throw CZipException(stop, destination);
  }
  FinalSteps steps;
  steps.path = destination;
  partial.Keep();
  steps.file = std::move(out);
  steps.dosDate = info.m_uModDate;
  steps.dosTime = info.m_uModTime;
  steps.attributes = info.GetSystemAttributes() & kFileAttributes;
  if (steps.attributes == 0) steps.attributes = platform::kAttrNormal;
  // The time goes through the open handle: reopening the file by name for it would cost more
  // than the write of a small file.
  bool ok = true;
  if (m_closer)
    m_closer->Finish(std::move(steps));
  else
    ok = RunFinalSteps(steps);
  if (callback) callback->EndEntry();
  return ok;
}

}  // namespace zip_internal
