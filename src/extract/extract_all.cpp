#include "extract/extract_all.h"

#include <algorithm>
#include <new>

#include "extract/file_closer.h"

namespace {

const char kIncomplete[] = "not extracted completely (its time or attributes could not be set)";

// Adds a failure to the report. Out of memory, the failure goes unreported rather than out of
// the loop, which promises to go on.
void Record(ExtractReport& report, const ZipReader& reader, uint16_t index, std::string error,
            int cause = 0, unsigned long systemError = 0) {
  try {
    EntryFailure failure;
    ZipEntryInfo entry;
    if (reader.GetEntryInfo(entry, index)) failure.name = std::move(entry.m_szFileName);
    failure.index = index;
    failure.error = std::move(error);
    failure.cause = cause;
    failure.systemError = systemError;
    report.failures.push_back(std::move(failure));
  } catch (const std::bad_alloc&) {
  }
}

// Runs `action` on every entry until the cancel flag is set, recording what it raises and what
// it returns (empty: the entry went well); a failing entry is skipped.
template <typename Action>
void EachEntry(ZipReader& reader, const int& cancelFlag, ExtractReport& report, Action action) {
  for (uint16_t index = 0; index < reader.GetEntryCount() && cancelFlag == 0; ++index) {
    try {
      std::string problem = action(index);
      if (!problem.empty()) Record(report, reader, index, std::move(problem));
    } catch (const CZipException& e) {
      Record(report, reader, index, e.GetErrorMessage(), e.m_iCause);
    } catch (const CFileException& e) {
      Record(report, reader, index, e.GetErrorMessage(), 0, e.m_lOsError);
    } catch (const CException& e) {
      Record(report, reader, index, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
      Record(report, reader, index, CZipException(CZipException::memError).DescribeError(),
             CZipException::memError);
    }
  }
  report.cancelled = cancelFlag != 0;
}

}  // namespace

ExtractReport ExtractAll(ZipReader& reader, ZipEntryInfo& info, const std::string& folder,
                         int usePassword, const std::string& password, ExtractionCallback* callback,
                         platform::ProgressControl* progressBar, const int* cancelFlag,
                         const EntryFilter& skip) {
  static const int kNeverCancelled = 0;
  if (cancelFlag == nullptr) cancelFlag = &kNeverCancelled;
  if (callback) reader.SetProgressCallback(callback, ZipReader::extractKind);

  uint32_t total = 0;
  for (uint16_t index = 0; index < reader.GetEntryCount() && *cancelFlag == 0; ++index) {
    if (reader.GetEntryInfo(info, index) && !info.IsFolderEntry()) total += info.m_uUncomprSize;
  }
  if (progressBar && progressBar->IsLive()) progressBar->SetRange32(0, static_cast<int32_t>(total));

  ExtractReport report;
  {
    // Each file's time, close and attributes are done on a second thread while the next entry
    // is written. Every file is finished before the report is made; the guard also detaches the
    // closer when something unexpected leaves early.
    zip_internal::FileCloser closer;
    struct Detach {
      ZipReader& reader;
      ~Detach() {
        reader.SetDecodeAhead(false);
        reader.SetFileCloser(nullptr);
      }
    } detach{reader};
    reader.SetFileCloser(&closer);
    // The next entry is decoded on another thread while this one is written.
    reader.SetDecodeAhead(true);
    EachEntry(reader, *cancelFlag, report, [&](uint16_t index) {
      if (skip) {
        ZipEntryInfo entry;
        reader.GetEntryInfo(entry, index);
        std::string reason = skip(index, entry);
        if (!reason.empty()) return reason;
      }
      // The reader removes whatever it wrote for an entry that fails.
      if (usePassword != 0) reader.SetPassword(password.c_str());
      closer.SetEntry(index);
      const bool complete =
          reader.ExtractEntry(index, folder, true, nullptr, ZipReader::kPieceSize);
      return complete ? std::string() : std::string(kIncomplete);
    });
    const std::vector<uint16_t> unfinished = closer.TakeFailures();
    reader.SetFileCloser(nullptr);
    // An entry whose file was handed over had no failure of its own: its place is by its index.
    for (uint16_t index : unfinished) Record(report, reader, index, kIncomplete);
    if (!unfinished.empty())
      std::stable_sort(
          report.failures.begin(), report.failures.end(),
          [](const EntryFailure& a, const EntryFailure& b) { return a.index < b.index; });
  }

  try {
    reader.CloseArchive(0, false);
  } catch (const CException& e) {
    report.closeError = e.GetErrorMessage();
  } catch (const std::bad_alloc&) {
  }
  return report;
}

ExtractReport TestAll(ZipReader& reader, int usePassword, const std::string& password) {
  static const int kNeverCancelled = 0;
  ExtractReport report;
  reader.SetDecodeAhead(true);
  EachEntry(reader, kNeverCancelled, report, [&](uint16_t index) {
    if (usePassword != 0) reader.SetPassword(password.c_str());
    reader.TestEntry(index, ZipReader::kPieceSize);
    return std::string();
  });
  reader.SetDecodeAhead(false);
  return report;
}
