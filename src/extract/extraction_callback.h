// What the reader tells its caller while it extracts: each entry's start, total and end, and
// every piece of data written, to which the caller answers whether to go on.
#pragma once

#include <cstdint>
#include <string>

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
