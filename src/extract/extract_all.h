// Extraction (and testing) of every entry of an open archive, with progress and cancellation,
// going on past entries that fail and reporting what failed and why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/zip_reader.h"
#include "platform/ui.h"

// One entry that was not extracted (or not tested) as it should have been.
struct EntryFailure {
  uint16_t index = 0;
  std::string name;  // as the reader lists it
  // What went wrong: the exception's text, or the reason the caller gave for skipping it.
  std::string error;
  int cause = 0;                  // the CZipException cause, when the failure was one
  unsigned long systemError = 0;  // the system's error code, when the failure carries one
};

struct ExtractReport {
  std::vector<EntryFailure> failures;  // in the order of the entries
  bool cancelled = false;              // the cancel flag stopped the run before its end
  std::string closeError;              // closing the archive failed (empty: it did not)

  bool Ok() const { return failures.empty() && !cancelled && closeError.empty(); }
};

// Asked before each entry: an empty text extracts it, any other text skips it and becomes the
// entry's error in the report.
using EntryFilter = std::function<std::string(uint16_t index, const ZipEntryInfo& info)>;

// Extracts every entry below the folder, skipping entries that fail, and closes the archive.
// Never raises for an entry or for closing; the cancel flag is read between entries. An entry
// whose time or attributes could not be set counts as a failure in the report.
ExtractReport ExtractAll(ZipReader& reader, ZipEntryInfo& info, const std::string& folder,
                         int usePassword, const std::string& password, ExtractionCallback* callback,
                         platform::ProgressControl* progressBar, const int* cancelFlag,
                         const EntryFilter& skip = {});

// Reads every entry through all of ExtractEntry's checks, writing nothing, and goes on past
// entries that fail. Never raises for an entry; leaves the archive open.
ExtractReport TestAll(ZipReader& reader, int usePassword, const std::string& password);
