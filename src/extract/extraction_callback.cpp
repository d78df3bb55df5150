/*
 * BeginEntry records an entry's names and zeroes both counters; AdvanceProgress adds each written
 * count to m_uTotalSoFar, then lets OnProgress decide whether to go on.
 */
#include "extract/extraction_callback.h"

void ExtractionCallback::BeginEntry(const std::string& nameInArchive,
                                    const std::string& destination) {
  m_szNameInArchive = nameInArchive;
  m_szDestination = destination;
  m_uTotalToDo = 0;
  m_uTotalSoFar = 0;
}

void ExtractionCallback::SetEntryTotal(uint32_t) {}

void ExtractionCallback::EndEntry() {}

bool ExtractionCallback::AdvanceProgress(uint32_t count) {
  m_uTotalSoFar += count;
  return OnProgress(count);
}
