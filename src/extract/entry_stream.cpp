#include "extract/entry_stream.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "extract/zip_exception.h"
#include "platform/sync.h"
#include "zipformat/zip_format.h"

namespace zip_internal {

using namespace zipformat;

// A piped entry's decoded bytes, made by its worker in a ring of buffers: the worker fills
// buffer k while k < reading + kBuffers, the caller reads buffer `reading` and frees it by
// moving on. Each buffer holds a whole number of the 64 KiB pieces callers ask for.
struct EntryStream::Piped {
  static constexpr size_t kBufferSize = 1 << 20;
  static constexpr size_t kBuffers = 4;

  platform::Mutex mutex;
  platform::Condition changed;
  std::unique_ptr<uint8_t[]> block{new uint8_t[kBufferSize * kBuffers]};
  size_t lengths[kBuffers] = {};
  size_t published = 0;  // buffers filled, counted from the start
  size_t reading = 0;    // the buffer the caller reads; those before it are free again
  bool stop = false;     // the caller is done with the entry
  bool done = false;     // the worker ended: with `failure`, or with the whole entry
  std::exception_ptr failure;
  size_t readAt = 0;  // the caller's place in buffer `reading`
  std::thread worker;

  uint8_t* Buffer(size_t k) { return block.get() + (k % kBuffers) * kBufferSize; }
};

EntryStream::EntryStream(ZipSource& source, std::vector<uint8_t>& input, const ZipEntryInfo& info,
                         uint16_t nameLength, uint64_t localHeaderPos, uint64_t limit,
                         const std::string& password)
    : m_source(source), m_input(input), m_info(info) {
  const uint64_t size = m_source.Size();
  if (localHeaderPos >= size || size - localHeaderPos < kLocalHeaderSize) Fail(101);
  if (limit < localHeaderPos + kLocalHeaderSize) Fail(CZipException::overlappingData);

  // One read takes the header and, for small entries, all of the data.
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(m_input.size(), limit - localHeaderPos));
  const size_t got = m_source.ReadAt(localHeaderPos, m_input.data(), want);
  if (got < kLocalHeaderSize) Fail(101);
  bytes::ByteReader in(m_input.data(), got);
  LocalHeader h;
  if (!ReadRecord(in, h)) Fail(101);
  const bool descriptor = (m_info.m_uFlag & kFlagDescriptor) != 0;
  if ((h.flag & kFlagsRepeatedLocally) != (m_info.m_uFlag & kFlagsRepeatedLocally) ||
      h.method != m_info.m_uMethod || h.nameLength != nameLength)
    Fail(101);
  if (!descriptor && (h.crc != m_info.m_uCrc32 || h.compressedSize != m_info.m_uComprSize ||
                      h.size != m_info.m_uUncomprSize))
    Fail(101);
  if (m_info.m_uMethod != kMethodStored && m_info.m_uMethod != kMethodDeflated) Fail(101);

  const uint64_t dataStart = localHeaderPos + kLocalHeaderSize + h.nameLength + h.extraLength;
  m_dataEnd = dataStart + m_info.m_uComprSize;
  if (m_dataEnd > size) Fail(101);
  if (m_dataEnd > limit) Fail(CZipException::overlappingData);

  const bool encrypted = m_info.IsEncrypted();
  const uint32_t overhead = encrypted ? kEncryptionHeaderSize : 0;
  if (m_info.m_uComprSize < overhead) Fail(101);
  if (m_info.m_uMethod == kMethodStored && m_info.m_uComprSize - overhead != m_info.m_uUncomprSize)
    Fail(101);
  if (encrypted && password.empty()) Fail(CZipException::badPassword);

  // What the first read brought beyond the header is the start of the data.
  const uint64_t readEnd = localHeaderPos + got;
  if (dataStart < readEnd) {
    m_head = static_cast<size_t>(dataStart - localHeaderPos);
    m_tail = static_cast<size_t>(std::min(readEnd, m_dataEnd) - localHeaderPos);
    m_inPos = std::min(readEnd, m_dataEnd);
  } else {
    m_head = m_tail = 0;
    m_inPos = dataStart;
  }

  if (encrypted) {
    m_keys = std::make_unique<TraditionalCipher>(password);
    m_keys->Decrypt(m_input.data() + m_head, m_tail - m_head);
    uint8_t header[kEncryptionHeaderSize];
    TakeInput(header, sizeof header);
    if (header[kEncryptionHeaderSize - 1] !=
        EncryptionCheckByte(m_info.m_uFlag, m_info.m_uCrc32, m_info.m_uModTime))
      Fail(CZipException::badPassword);
  }

  if (m_info.m_uMethod == kMethodDeflated) {
    m_inflating = true;
  }
}

EntryStream::~EntryStream() {
  if (m_piped) {
    {
      std::lock_guard<platform::Mutex> lock(m_piped->mutex);
      m_piped->stop = true;
    }
    m_piped->changed.NotifyAll();
    m_piped->worker.join();
  }
}

void EntryStream::Fail(int cause) const { throw CZipException(cause, m_info.m_szFileName); }

void EntryStream::Refill() {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(m_input.size(), m_dataEnd - m_inPos));
  if (m_source.ReadAt(m_inPos, m_input.data(), want) != want) Fail(101);
  if (m_keys) m_keys->Decrypt(m_input.data(), want);
  m_inPos += want;
  m_head = 0;
  m_tail = want;
}

void EntryStream::RefillKeeping() {
  const size_t kept = m_tail - m_head;
  std::memmove(m_input.data(), m_input.data() + m_head, kept);
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(m_input.size() - kept, m_dataEnd - m_inPos));
  if (m_source.ReadAt(m_inPos, m_input.data() + kept, want) != want) Fail(101);
  if (m_keys) m_keys->Decrypt(m_input.data() + kept, want);
  m_inPos += want;
  m_head = 0;
  m_tail = kept + want;
}

void EntryStream::TakeInput(uint8_t* out, size_t n) {
  while (n > 0) {
    if (m_head == m_tail) {
      if (m_inPos >= m_dataEnd) Fail(101);
      Refill();
    }
    const size_t k = std::min(n, m_tail - m_head);
    std::memcpy(out, m_input.data() + m_head, k);
    m_head += k;
    out += k;
    n -= k;
  }
}

bool EntryStream::DecodeWhole(WholeEntryBuffers& buffers, uint64_t reserve) {
  // Stored data have nothing to inflate: the stream copies them through its input buffer.
  if (m_produced != 0 || m_whole != nullptr || !m_inflating) return false;
  const size_t buffered = m_tail - m_head;
  const size_t compressed = static_cast<size_t>(buffered + (m_dataEnd - m_inPos));
  const size_t size = m_info.m_uUncomprSize;
  try {
    buffers.Prepare(WholeEntryNeed(static_cast<uint32_t>(compressed), m_info.m_uUncomprSize),
                    reserve);
    // All of the (decrypted) compressed data in one place: where the header's read brought it
    // already, in place in a mapping of the source, or else at the end of the buffers' block.
    const uint8_t* in = m_input.data() + m_head;
    if (m_inPos < m_dataEnd) {
      const size_t rest = compressed - buffered;
      const uint8_t* mapped =
          m_keys ? nullptr : m_source.Map(m_inPos - buffered, compressed, m_view);
      if (mapped != nullptr) {
        in = mapped;
      } else {
        uint8_t* all = buffers.Input(compressed);
        std::memcpy(all, m_input.data() + m_head, buffered);
        if (m_source.ReadAt(m_inPos, all + buffered, rest) != rest) return false;
        if (m_keys) m_keys->Decrypt(all + buffered, rest);
        in = all;
      }
      m_inPos = m_dataEnd;
    }
    m_head = m_tail;
    uint8_t* out = buffers.Output(size);
    // Short data, data that go on past the declared size and damage are all the stream's to
    // report, with the pieces before them written as it writes them.
    if (!InflateWhole(in, compressed, out, size)) return false;
    m_streamEnded = true;
    m_whole = out;
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_crc = static_cast<uint32_t>(libdeflate_crc32(0, m_whole, size));
  return true;
}

bool EntryStream::AdoptWhole(const uint8_t* data, uint32_t crc, uint64_t dataStart) {
  if (m_produced != 0 || m_whole != nullptr || data == nullptr) return false;
  if (dataStart != m_dataEnd - m_info.m_uComprSize) return false;
  m_head = m_tail;
  m_inPos = m_dataEnd;
  if (m_inflating) m_streamEnded = true;
  m_whole = data;
  m_crc = crc;
  return true;
}

const uint8_t* EntryStream::Next(uint8_t* scratch, size_t n, size_t& got) {
  if (m_piped) return TakePiped(scratch, n, got);
  if (m_whole != nullptr) {
    got = static_cast<size_t>(std::min<uint64_t>(n, m_info.m_uUncomprSize - m_produced));
    const uint8_t* piece = m_whole + m_produced;
    m_produced += static_cast<uint32_t>(got);
    return piece;
  }
  if (!m_inflating) {
    // Stored: each piece in place in the input buffer, checksummed there.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(n, m_info.m_uUncomprSize - m_produced));
    if (m_tail - m_head < want && m_inPos < m_dataEnd && want <= m_input.size()) RefillKeeping();
    if (m_tail - m_head >= want) {
      const uint8_t* piece = m_input.data() + m_head;
      m_head += want;
      m_crc = libdeflate_crc32(m_crc, piece, want);
      m_produced += static_cast<uint32_t>(want);
      got = want;
      return piece;
    }
  }
  got = Read(scratch, n);
  return scratch;
}

size_t EntryStream::Read(uint8_t* out, size_t n) {
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(n, m_info.m_uUncomprSize - m_produced));
  if (want == 0) return 0;
  if (m_whole != nullptr) {
    std::memcpy(out, m_whole + m_produced, want);
    m_produced += static_cast<uint32_t>(want);
    return want;
  }
  if (m_piped) {
    size_t got = 0;
    const uint8_t* piece = TakePiped(out, want, got);
    if (piece != out) std::memcpy(out, piece, got);
    return got;
  }
  const size_t got = m_inflating ? ReadDeflated(out, want) : ReadStored(out, want);
  m_crc = libdeflate_crc32(m_crc, out, got);
  m_produced += static_cast<uint32_t>(got);
  // The data ended before the size the archive declares.
  if (got < want) Fail(101);
  return got;
}

size_t EntryStream::ReadStored(uint8_t* out, size_t n) {
  // Through the input buffer: one large read serves many output pieces.
  size_t done = 0;
  while (done < n) {
    if (m_head == m_tail) {
      if (m_inPos >= m_dataEnd) break;
      Refill();
    }
    const size_t k = std::min(n - done, m_tail - m_head);
    std::memcpy(out + done, m_input.data() + m_head, k);
    m_head += k;
    done += k;
  }
  return done;
}

void EntryStream::Inflate(size_t& room) {
  // Made at the first call: entries decoded whole never need one.
  if (!m_inflater) {
    try {
      m_inflater = std::make_unique<Inflater>();
    } catch (const std::bad_alloc&) {
      Fail(CZipException::memError);
    }
  }
  // The decoder wants its lookahead at hand unless the data end within it.
  if (m_tail - m_head < Inflater::kLookahead && m_inPos < m_dataEnd) RefillKeeping();
  const uint8_t* in = m_input.data() + m_head;
  size_t inSize = m_tail - m_head;
  const Inflater::Result result = m_inflater->Inflate(in, inSize, m_out, room, m_inPos >= m_dataEnd);
  m_head = static_cast<size_t>(in - m_input.data());
  switch (result) {
    case Inflater::Result::kEnd:
      m_streamEnded = true;
      return;
    case Inflater::Result::kOutputFull:
    case Inflater::Result::kNeedInput:
      return;
    case Inflater::Result::kDamaged:
      Fail(CZipException::dataError);
    case Inflater::Result::kTruncated:
      Fail(101);
  }
}

size_t EntryStream::ReadDeflated(uint8_t* out, size_t n) {
  m_out = out;
  size_t room = n;
  while (room > 0 && !m_streamEnded) Inflate(room);
  return n - room;
}

void EntryStream::CheckStreamEnd() {
  uint8_t extra = 0;
  while (m_inflating && !m_streamEnded) {
    m_out = &extra;
    size_t room = 1;
    Inflate(room);
    if (room == 0) Fail(101);
  }
}

void EntryStream::Finish() {
  if (m_produced != m_info.m_uUncomprSize) Fail(101);
  if (m_piped) {
    // The worker checked the stream's end after the last byte.
    std::unique_lock<platform::Mutex> lock(m_piped->mutex);
    m_piped->changed.Wait(lock, [this] { return m_piped->done; });
    if (m_piped->failure) std::rethrow_exception(m_piped->failure);
  } else {
    CheckStreamEnd();
  }
  if (m_crc != m_info.m_uCrc32) Fail(CZipException::badCrc);
  if (m_info.m_uFlag & kFlagDescriptor) CheckDescriptor();
}

bool EntryStream::Pipe() {
  if (!m_inflating || m_whole != nullptr || m_produced != 0 || m_piped) return false;
  try {
    m_piped = std::make_unique<Piped>();
    m_piped->worker = std::thread([this] { PipeWork(); });
  } catch (const std::bad_alloc&) {
    m_piped.reset();
    return false;
  } catch (const std::system_error&) {
    m_piped.reset();
    return false;
  }
  return true;
}

// On the worker: the inflate state, the input buffer and the source are its own from Pipe on;
// the caller only takes what it publishes.
void EntryStream::PipeWork() {
  Piped& p = *m_piped;
  const uint32_t size = m_info.m_uUncomprSize;
  uint32_t made = 0;
  for (size_t k = 0;; ++k) {
    {
      std::unique_lock<platform::Mutex> lock(p.mutex);
      p.changed.Wait(lock, [&] { return p.stop || k < p.reading + Piped::kBuffers; });
      if (p.stop) return;
    }
    uint8_t* buffer = p.Buffer(k);
    const size_t want = std::min<size_t>(Piped::kBufferSize, size - made);
    std::exception_ptr failure;
    size_t got = 0;
    try {
      if (want > 0) got = ReadDeflated(buffer, want);
      // Data that end before the declared size (as Read finds them).
      if (got < want) Fail(101);
      if (made + got == size) CheckStreamEnd();
    } catch (...) {
      failure = std::current_exception();
      // What inflated before the damage goes to the caller, whose pieces up to it come out.
      if (got == 0 && want > 0 && m_out >= buffer && m_out <= buffer + want)
        got = static_cast<size_t>(m_out - buffer);
    }
    made += static_cast<uint32_t>(got);
    const bool end = failure || made == size;
    {
      std::lock_guard<platform::Mutex> lock(p.mutex);
      p.lengths[k % Piped::kBuffers] = got;
      p.published = k + 1;
      if (end) {
        p.done = true;
        p.failure = failure;
      }
    }
    p.changed.NotifyAll();
    if (end) return;
  }
}

const uint8_t* EntryStream::TakePiped(uint8_t* scratch, size_t n, size_t& got) {
  Piped& p = *m_piped;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(n, m_info.m_uUncomprSize - m_produced));
  got = 0;
  const uint8_t* piece = scratch;
  size_t have = 0;
  std::unique_lock<platform::Mutex> lock(p.mutex);
  while (have < want) {
    p.changed.Wait(lock, [&] { return p.reading < p.published || p.done; });
    if (p.reading == p.published) {
      // The worker ended before this piece was whole: the piece fails as the stream's would.
      lock.unlock();
      if (p.failure) std::rethrow_exception(p.failure);
      Fail(101);
    }
    const size_t length = p.lengths[p.reading % Piped::kBuffers];
    if (p.readAt == length) {
      ++p.reading;
      p.readAt = 0;
      p.changed.NotifyAll();
      continue;
    }
    const size_t k = std::min(want - have, length - p.readAt);
    const uint8_t* at = p.Buffer(p.reading) + p.readAt;
    if (have == 0 && k == want)
      piece = at;  // in place: the buffer stays the caller's until its next call
    else
      std::memcpy(scratch + have, at, k);
    p.readAt += k;
    have += k;
  }
  lock.unlock();
  // Checksummed here, where the writes leave time to spare: the worker's inflate sets the pace.
  m_crc = libdeflate_crc32(m_crc, piece, want);
  m_produced += static_cast<uint32_t>(want);
  got = want;
  return piece;
}

void EntryStream::CheckDescriptor() {
  uint8_t d[24] = {};
  const size_t got = m_source.ReadAt(m_dataEnd, d, sizeof d);
  const uint32_t crc = m_info.m_uCrc32, csize = m_info.m_uComprSize, usize = m_info.m_uUncomprSize;
  auto matches32 = [&](const uint8_t* p) {
    return bytes::Le32(p) == crc && bytes::Le32(p + 4) == csize && bytes::Le32(p + 8) == usize;
  };
  const bool signed_ = bytes::Le32(d) == kDescriptorSignature;
  if (got >= 16 && signed_ && matches32(d + 4)) return;
  if (got >= 12 && matches32(d)) return;
  // Streaming writers may give the sizes 64 bits.
  if (got >= 24 && signed_ && bytes::Le32(d + 4) == crc && bytes::Le64(d + 8) == csize &&
      bytes::Le64(d + 16) == usize)
    return;
  Fail(101);
}

}  // namespace zip_internal
