// Extraction of every entry of an open archive, with progress and cancellation.
#pragma once

#include <string>

#include "extract/zip_reader.h"
#include "platform/ui.h"

// Extracts every entry below the folder, skipping entries that fail, and closes the archive.
// Never raises for an entry or for closing; the cancel flag is read between entries.
void ExtractAll(ZipReader& reader, ZipEntryInfo& info, const std::string& folder, int usePassword,
                const std::string& password, ExtractionCallback* callback,
                platform::ProgressControl* progressBar, const int* cancelFlag);
