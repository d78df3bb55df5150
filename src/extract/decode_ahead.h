// Decoding ahead: while ExtractAll decodes and writes one entry, a second thread decrypts,
// inflates and checksums a later one whole, into the other of two sets of whole-entry buffers.
// It works only on the entry's bytes and its own buffers: no callback, no file, no exception
// crosses to it, and the entry's stream still checks everything in its place and order, then
// takes the result (EntryStream::AdoptWhole) or decodes as if nothing had been done ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "extract/whole_entry.h"
#include "platform/file.h"
#include "platform/sync.h"

namespace zip_internal {

// One entry's data, as its central record and local header place them.
struct AheadJob {
  uint16_t index = 0;
  uint64_t dataStart = 0;       // source offset of the data, encryption header included
  uint32_t compressedSize = 0;  // the same span's length
  uint32_t size = 0;            // declared, decoded
  bool deflated = false;
  bool encrypted = false;
  std::string password;
  // The data: in place (mapped, `view` holding the mapping), or already read into the buffers'
  // input (`inBuffers`).
  const uint8_t* data = nullptr;
  bool inBuffers = false;
  platform::FileView view;
};

// What came of a job: the decoded data (in the buffers it was given) and their CRC-32, or
// nothing when they did not decode cleanly.
struct AheadResult {
  const uint8_t* data = nullptr;
  uint32_t crc = 0;
};

class DecodeAhead {
 public:
  DecodeAhead() = default;
  // Waits for the job in hand, then ends the worker.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Starts `job` on the worker, decoding into `buffers`, which are the worker's until Take or
  // Drop. False, with nothing started, while a job is in hand, when the job has no data, or when
  // the worker cannot run.
  bool Start(AheadJob job, WholeEntryBuffers& buffers);
  // The job started and not yet taken, or null.
  const AheadJob* Pending() const { return m_pending ? &m_job : nullptr; }
  // Waits for the pending job and gives its result; the buffers are the caller's again.
  AheadResult Take();
  // Waits for the pending job, if any, and forgets it.
  void Drop() { Take(); }

 private:
  void Work();
  AheadResult Decode();

  platform::Mutex m_mutex;
  platform::Condition m_changed;
  AheadJob m_job;
  WholeEntryBuffers* m_buffers = nullptr;
  bool m_pending = false;  // started, not taken (the caller's thread only)
  bool m_queued = false;   // for the worker to do
  bool m_done = false;     // done, result set
  bool m_stop = false;
  AheadResult m_result;
  std::thread m_worker;  // started with the first job
};

}  // namespace zip_internal
