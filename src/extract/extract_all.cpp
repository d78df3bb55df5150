#include "extract/extract_all.h"

#include <new>

void ExtractAll(ZipReader& reader, ZipEntryInfo& info, const std::string& folder, int usePassword,
                const std::string& password, ExtractionCallback* callback,
                platform::ProgressControl* progressBar, const int* cancelFlag) {
  static const int kNeverCancelled = 0;
  if (cancelFlag == nullptr) cancelFlag = &kNeverCancelled;
  if (callback) reader.SetProgressCallback(callback, ZipReader::extractKind);

  uint32_t total = 0;
  for (uint16_t index = 0; index < reader.GetEntryCount() && *cancelFlag == 0; ++index) {
    if (reader.GetEntryInfo(info, index) && !info.IsFolderEntry()) total += info.m_uUncomprSize;
  }
  if (progressBar && progressBar->IsLive()) progressBar->SetRange32(0, static_cast<int32_t>(total));

  for (uint16_t index = 0; index < reader.GetEntryCount() && *cancelFlag == 0; ++index) {
    // A failing entry is skipped; the reader has removed whatever it wrote for it.
    try {
      if (usePassword != 0) reader.SetPassword(password.c_str());
      reader.ExtractEntry(index, folder, true, nullptr, 65536);
    } catch (const CException&) {
    } catch (const std::bad_alloc&) {
    }
  }

  try {
    reader.CloseArchive(0, false);
  } catch (const CException&) {
  } catch (const std::bad_alloc&) {
  }
}
