// The decoded bytes of a solid archive's stream (zipformat/solid_format.h), in order, made on a
// second thread: it reads the stream and decodes it into a few buffers of bounded size, while
// the caller's thread undoes the filters of the files that went through one and writes what is
// ready. The decoder is what limits the pace, so it does nothing else. The memory stays within the
// window the stream needs (refused above a limit) and the buffers, whatever the archive's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extract/zip_source.h"
#include "platform/sync.h"
#include "zipformat/address_filter.h"
#include "zipformat/solid_format.h"

namespace zip_internal {

// A stretch of the decoded data that went through a filter: part of one file.
struct FilteredSpan {
  uint64_t start = 0;
  uint64_t size = 0;
  uint64_t file = 0;  // where that file starts: the branch filter's offsets count from there
  uint8_t filter = zipformat::kFilterX86Branch;
  zipformat::AddressImage image;  // the address filter's
};

struct SolidStreamPlace {
  uint64_t offset = 0;  // in the source
  uint64_t size = 0;
  uint64_t total = 0;         // the decoded length the index gives
  unsigned maxWindowLog = 0;  // the decoder refuses a frame that needs more
};

class SolidStream {
 public:
  static constexpr size_t kBufferSize = 1 << 20;
  static constexpr size_t kBuffers = 4;

  // Starts decoding at the stream's beginning. `spans` in order, within the total. The worker
  // reads the source holding `sourceLock` when there is one: streams that share a source whose
  // reads move a file pointer share a lock.
  SolidStream(ZipSource& source, const SolidStreamPlace& place, std::vector<FilteredSpan> spans,
              platform::Mutex* sourceLock = nullptr);
  // Stops the worker, wherever it is.
  ~SolidStream();
  SolidStream(const SolidStream&) = delete;
  SolidStream& operator=(const SolidStream&) = delete;

  // The next n bytes of decoded data, in place or gathered into `scratch` (n bytes at least),
  // valid until the next call. Raises CZipException (solidStreamDamaged, solidWindowTooLarge,
  // memError) when the stream ends early or is damaged; n must not run past the total.
  const uint8_t* Next(size_t n, uint8_t* scratch);
  // As Next, but any part of n: what lies in one buffer. got > 0 unless n is 0.
  const uint8_t* Some(size_t n, size_t& got);
  // Skips n bytes.
  void Skip(uint64_t n);
  // After the total has been taken: the stream ends there, its checksums matched and nothing
  // follows. Raises as Next.
  void Finish();
  uint64_t Position() const { return m_taken; }

 private:
  // Bytes of every full buffer with more to come that the worker holds back for the next one;
  // they are also left after the buffer's own, so that the filters can look at the eight bytes
  // from any position of it.
  static constexpr size_t kSlack = 7;
  struct Buffer {
    std::vector<uint8_t> data;  // kBufferSize
    size_t length = 0;
    size_t slack = 0;  // kSlack, or 0 where the stream ends or broke off
    bool raw = false;  // decoding failed in it: the bytes go as they are
  };
  void Work();
  void Decode();
  // Undoes the filters in the buffer the caller has just reached, which starts at m_taken.
  void Prepare(Buffer& buffer);
  // Undoes the filters in the decoded bytes [m_scanned, end), which lie at data from dataStart;
  // returns how far it got: where an address or instruction runs past end, or end.
  uint64_t Unfilter(uint8_t* data, uint64_t dataStart, uint64_t end);
  [[noreturn]] void Raise() const;
  // Waits for the buffer the caller reads next; raises what the worker found if none comes.
  Buffer& Current();

  ZipSource& m_source;
  platform::Mutex* m_sourceLock;
  SolidStreamPlace m_place;
  std::vector<FilteredSpan> m_spans;

  platform::Mutex m_mutex;
  platform::Condition m_changed;
  Buffer m_buffers[kBuffers];
  size_t m_published = 0;  // buffers handed to the caller, counted from the start
  size_t m_reading = 0;    // the buffer the caller reads; those before it are free again
  bool m_stop = false;
  bool m_done = false;  // the worker ended: cleanly when m_cause is 0
  int m_cause = 0;
  unsigned long m_osError = 0;  // with the generic cause: reading the stream failed

  // The worker's own.
  uint64_t m_decoded = 0;  // decoded bytes handed over

  // The caller's side.
  size_t m_readAt = 0;      // in the current buffer
  bool m_prepared = false;  // the current buffer's filters are undone
  uint64_t m_taken = 0;
  uint64_t m_scanned = 0;        // the filters are done with the decoded bytes before this
  size_t m_span = 0;             // the first filtered span not wholly done
  uint8_t m_slack[kSlack] = {};  // the last buffer's slack as the filters left it
  size_t m_slackSize = 0;

  std::thread m_worker;  // last: it ends before what it works on
};

}  // namespace zip_internal
