/*
 * Decodes a lane's zstd data on a worker thread into a ring of kBuffers buffers, while the
 * caller's thread takes the bytes in order and undoes the filters in each buffer as it reaches it.
 * The two sides meet under m_mutex and m_changed. The worker publishes buffer k by raising
 * m_published and waits while it is kBuffers ahead of m_reading; the caller advances m_reading to
 * hand a slot back. A worker failure is stored with m_done and reaches the caller only after the
 * published buffers are used up.
 */
#include "extract/solid_stream.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "extract/zip_exception.h"
#include "platform/exceptions.h"
#include "zipformat/branch_filter.h"

namespace zip_internal {

namespace {

// The stream is read in pieces this large: each read is a system call.
constexpr size_t kInputSize = 1 << 20;

struct DContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// What the worker ran into, carried to the caller's thread.
struct WorkerFailure {
  int cause = 0;
  unsigned long osError = 0;
};

// Window and allocation errors keep their own causes; every other decoding error counts as damage.
int CauseOf(size_t result) {
  switch (ZSTD_getErrorCode(result)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      return CZipException::solidWindowTooLarge;
    case ZSTD_error_memory_allocation:
      return CZipException::memError;
    default:
      return CZipException::solidStreamDamaged;
  }
}

}  // namespace

// The buffers are sized before the thread starts, because it writes into them at once. m_worker,
// declared last, is set after every other member.
SolidStream::SolidStream(ZipSource& source, const SolidStreamPlace& place,
                         std::vector<FilteredSpan> spans, platform::Mutex* sourceLock)
    : m_source(source), m_sourceLock(sourceLock), m_place(place), m_spans(std::move(spans)) {
  for (Buffer& buffer : m_buffers) buffer.data.resize(kBufferSize);
  try {
    m_worker = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the system is out of resources, which the entry reports as memory.
    throw std::bad_alloc();
  }
}

// The worker checks m_stop only before each buffer, so the join may wait while it finishes the
// buffer it is filling.
SolidStream::~SolidStream() {
  {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.NotifyAll();
  m_worker.join();
}

void SolidStream::Work() {
  int cause = 0;
  unsigned long osError = 0;
  try {
    Decode();
  } catch (const WorkerFailure& failure) {
    cause = failure.cause;
    osError = failure.osError;
  } catch (const CFileException& e) {
    cause = CZipException::generic;
    osError = e.m_lOsError;
  } catch (const std::bad_alloc&) {
    cause = CZipException::memError;
  } catch (...) {
    cause = CZipException::solidStreamDamaged;
  }
  {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    m_done = true;
    m_cause = cause;
    m_osError = osError;
  }
  m_changed.NotifyAll();
}

// Take a span [1000, 3000) with end 2000 and m_scanned 1500: it filters [1500, 2000) with last
// false, the span stays current, and the next call picks up at 2000.
uint64_t SolidStream::Unfilter(uint8_t* data, uint64_t dataStart, uint64_t end) {
  uint64_t at = m_scanned;
  while (m_span < m_spans.size() && at < end) {
    const FilteredSpan& span = m_spans[m_span];
    const uint64_t spanEnd = span.start + span.size;
    if (spanEnd <= at) {
      ++m_span;
      continue;
    }
    if (span.start >= end) break;
    const uint64_t from = std::max(at, span.start);
    const uint64_t to = std::min(end, spanEnd);
    const size_t n = static_cast<size_t>(to - from);
    uint8_t* piece = data + (from - dataStart);
    const bool last = to == spanEnd;
    const size_t done = span.filter == zipformat::kFilterX64Address
                            ? zipformat::AddressConvert(piece, n, span.image, last)
                            : zipformat::BranchDecode(piece, n, from - span.file, last);
    if (done < n) return from + done;  // an instruction or address runs into the next buffer
    at = to;
    if (to == spanEnd) ++m_span;
  }
  return end;
}

void SolidStream::Decode() {
  const std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
  if (!context) throw std::bad_alloc();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                          static_cast<int>(m_place.maxWindowLog))))
    throw WorkerFailure{CZipException::solidWindowTooLarge, 0};
  // frameLeft starts nonzero so that a lane with no bytes counts as cut short.
  std::vector<uint8_t> input(static_cast<size_t>(std::min<uint64_t>(kInputSize, m_place.size)));
  ZSTD_inBuffer in{input.data(), 0, 0};
  uint64_t readPos = 0;
  size_t frameLeft = 1;  // 0 right after a frame's end
  uint8_t carry[8];
  size_t carried = 0;

  for (size_t k = 0;; ++k) {
    {
      std::unique_lock<platform::Mutex> lock(m_mutex);
      // Take m_reading at 2: the worker fills up to buffer 5 and waits before 6, which would reuse
      // buffer 2's slot.
      m_changed.Wait(lock, [&] { return m_stop || k < m_reading + kBuffers; });
      if (m_stop) return;
    }
    Buffer& buffer = m_buffers[k % kBuffers];
    // The carried bytes open this buffer at bufferStart, because m_decoded left them out of the
    // previous one.
    std::memcpy(buffer.data.data(), carry, carried);
    size_t filled = carried;
    const uint64_t bufferStart = m_decoded;
    bool end = false;
    WorkerFailure failure;
    while (filled < kBufferSize) {
      if (in.pos == in.size) {
        if (readPos == m_place.size) {
          end = true;
          break;
        }
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(input.size(), m_place.size - readPos));
        size_t got = 0;
        if (m_sourceLock) {
          std::lock_guard<platform::Mutex> lock(*m_sourceLock);
          got = m_source.ReadAt(m_place.offset + readPos, input.data(), n);
        } else {
          got = m_source.ReadAt(m_place.offset + readPos, input.data(), n);
        }
        if (got != n) {
          failure.cause = CZipException::solidStreamDamaged;
          break;
        }
        in = ZSTD_inBuffer{input.data(), n, 0};
        readPos += n;
      }
      ZSTD_outBuffer out{buffer.data.data() + filled, kBufferSize - filled, 0};
      const size_t result = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(result)) {
        failure.cause = CauseOf(result);
        break;
      }
      filled += out.pos;
      // The decoder returns 0 once a frame is fully decoded and flushed, so frameLeft 0 marks a
      // frame's end.
      frameLeft = result;
      if (bufferStart + filled > m_place.total) {
        // More data than the index accounts for.
        filled = static_cast<size_t>(m_place.total - bufferStart);
        failure.cause = CZipException::solidStreamDamaged;
        break;
      }
    }
    if (end && (frameLeft != 0 || bufferStart + filled != m_place.total))
      failure.cause = CZipException::solidStreamDamaged;  // cut short
    // A full buffer with more to come keeps its last bytes for the next one too.
    const bool more = failure.cause == 0 && !end && bufferStart + filled < m_place.total;
    // A full 1 MiB buffer with more to come publishes 1 MiB minus 7 bytes and carries 7. A final
    // or failed buffer carries none.
    carried = more ? kSlack : 0;
    const size_t length = filled - carried;
    std::memcpy(carry, buffer.data.data() + length, carried);
    m_decoded = bufferStart + length;
    {
      std::lock_guard<platform::Mutex> lock(m_mutex);
      buffer.length = length;
      buffer.slack = carried;
      buffer.raw = failure.cause != 0;
      // Published even when decoding failed, so the caller still gets the bytes decoded before the
      // damage; the failure is thrown afterwards and recorded by Work.
      m_published = k + 1;
    }
    m_changed.NotifyAll();
    if (failure.cause != 0) throw failure;
    if (end) return;
  }
}

void SolidStream::Raise() const {
  // A cause of 0 with no buffer left means the caller asked for more than the worker produced,
  // which is reported as damage.
  if (m_cause == CZipException::generic && m_osError != 0) throw CFileException(m_osError, {});
  throw CZipException(m_cause != 0 ? m_cause : CZipException::solidStreamDamaged);
}

void SolidStream::Prepare(Buffer& buffer) {
  const uint64_t start = m_taken;
  // The bytes the last buffer held back are this one's first: as the filters left them there.
  std::memcpy(buffer.data.data(), m_slack, m_slackSize);
  if (m_span < m_spans.size()) {
    if (buffer.raw) {
      // Damaged data go as they are: the files' checksums find them wherever they stop.
      m_scanned = start + buffer.length;
    } else {
      // Every position of the buffer has its eight bytes here, the slack's included.
      m_scanned = std::max(m_scanned, start);
      // The max skips positions that no span touched. m_scanned may already lie inside this
      // buffer's opening slack, which the previous buffer filtered.
      m_scanned = Unfilter(buffer.data.data(), start, start + buffer.length + buffer.slack);
    }
  }
  m_slackSize = buffer.slack;
  // Saved as filtered, to replace the raw copy the worker put at the start of the next buffer.
  std::memcpy(m_slack, buffer.data.data() + buffer.length, m_slackSize);
}

SolidStream::Buffer& SolidStream::Current() {
  std::unique_lock<platform::Mutex> lock(m_mutex);
  for (;;) {
    m_changed.Wait(lock, [&] { return m_reading < m_published || m_done; });
    if (m_reading < m_published) {
      Buffer& buffer = m_buffers[m_reading % kBuffers];
      if (!m_prepared) {
        // The buffer is the caller's until it moves on: the worker fills the others meanwhile.
        lock.unlock();
        // Filters without the lock; the worker leaves this slot alone until m_reading passes it.
        Prepare(buffer);
        m_prepared = true;
        lock.lock();
      }
      if (m_readAt < buffer.length) return buffer;
      // Moving on frees the slot and wakes a worker waiting for room. An empty final buffer is
      // passed over the same way.
      ++m_reading;
      m_readAt = 0;
      m_prepared = false;
      lock.unlock();
      m_changed.NotifyAll();
      lock.lock();
      continue;
    }
    // The worker ended with nothing more: what it found, or a stream shorter than the index.
    Raise();
  }
}

const uint8_t* SolidStream::Some(size_t n, size_t& got) {
  got = 0;
  if (n == 0) return nullptr;
  Buffer& buffer = Current();
  got = std::min(n, buffer.length - m_readAt);
  const uint8_t* at = buffer.data.data() + m_readAt;
  m_readAt += got;
  m_taken += got;
  return at;
}

const uint8_t* SolidStream::Next(size_t n, uint8_t* scratch) {
  size_t got = 0;
  const uint8_t* at = Some(n, got);
  // Asking for 100 bytes with 40 left in the buffer copies those 40, then 60 from the next buffer,
  // and returns scratch.
  if (got == n) return at;
  std::memcpy(scratch, at, got);
  size_t have = got;
  while (have < n) {
    at = Some(n - have, got);
    std::memcpy(scratch + have, at, got);
    have += got;
  }
  return scratch;
}

void SolidStream::Skip(uint64_t n) {
  while (n > 0) {
    size_t got = 0;
    Some(static_cast<size_t>(std::min<uint64_t>(n, kBufferSize)), got);
    n -= got;
  }
}

void SolidStream::Finish() {
  std::unique_lock<platform::Mutex> lock(m_mutex);
  // The worker ends only after its last buffer, once the frame end and the exact length have been
  // checked; a failure it recorded is raised here.
  m_changed.Wait(lock, [&] { return m_done; });
  if (m_cause != 0) Raise();
}

}  // namespace zip_internal
