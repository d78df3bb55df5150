#include "extract/decode_ahead.h"

#include <libdeflate.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "zipformat/traditional_cipher.h"
#include "zipformat/zip_format.h"

namespace zip_internal {

DecodeAhead::~DecodeAhead() {
  Drop();
  if (!m_worker.joinable()) return;
  {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.NotifyAll();
  m_worker.join();
}

bool DecodeAhead::Start(AheadJob job, WholeEntryBuffers& buffers) {
  if (m_pending) return false;
  if (job.data == nullptr) return false;
  if (!m_worker.joinable()) {
    try {
      m_worker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    m_job = std::move(job);
    m_buffers = &buffers;
    m_result = AheadResult();
    m_done = false;
    m_queued = true;
  }
  m_pending = true;
  m_changed.NotifyAll();
  return true;
}

AheadResult DecodeAhead::Take() {
  if (!m_pending) return AheadResult();
  std::unique_lock<platform::Mutex> lock(m_mutex);
  m_changed.Wait(lock, [this] { return m_done; });
  m_pending = false;
  m_buffers = nullptr;
  m_job.view = platform::FileView();
  return m_result;
}

void DecodeAhead::Work() {
  std::unique_lock<platform::Mutex> lock(m_mutex);
  for (;;) {
    m_changed.Wait(lock, [this] { return m_stop || m_queued; });
    if (!m_queued) return;  // stopping, with nothing left
    m_queued = false;
    lock.unlock();
    const AheadResult result = Decode();
    lock.lock();
    m_result = result;
    m_done = true;
    m_changed.NotifyAll();
  }
}

// On the worker: the job's fields and buffers are its own until m_done is set.
AheadResult DecodeAhead::Decode() {
  const AheadJob& job = m_job;
  WholeEntryBuffers& buffers = *m_buffers;
  const size_t overhead = job.encrypted ? zipformat::kEncryptionHeaderSize : 0;
  if (job.compressedSize < overhead) return AheadResult();
  const size_t compressed = job.compressedSize - overhead;
  if (!job.deflated && compressed != job.size) return AheadResult();
  try {
    const uint8_t* in = job.data;
    if (job.encrypted && !job.inBuffers) {
      // Decrypted in a copy of their own; the mapping is read-only.
      uint8_t* copy = buffers.Input(job.compressedSize);
      std::memcpy(copy, in, job.compressedSize);
      in = copy;
    }
    if (job.encrypted) {
      // The same keys the entry's stream uses: its password, run over the encryption header
      // (which the stream checks) and on over the data.
      zipformat::TraditionalCipher keys(job.password);
      uint8_t* data = const_cast<uint8_t*>(in);
      keys.Decrypt(data, job.compressedSize);
    }
    in += overhead;
    const uint8_t* out = in;
    if (job.deflated) {
      uint8_t* inflated = buffers.Output(job.size);
      if (!InflateWhole(in, compressed, inflated, job.size)) return AheadResult();
      out = inflated;
    }
    AheadResult result;
    result.data = out;
    result.crc = static_cast<uint32_t>(libdeflate_crc32(0, out, job.size));
    return result;
  } catch (...) {
    // No memory: the stream decodes the entry again in its place.
    return AheadResult();
  }
}

}  // namespace zip_internal
