#include "pack/archive_builder.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pack/pack_error.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/host.h"

namespace pack {

namespace {
constexpr uint64_t kChunkSize = 1 << 20;
constexpr size_t kWindow = 32768;
// Bytes read but not yet written, at most: a few chunks per thread, whatever the file sizes.
constexpr uint64_t kChunksPerThread = 4;
constexpr uint64_t kMinBudget = 8 * kChunkSize;
// A file of up to this many chunks is gathered whole before its entry is written, so that one
// that does not shrink can still go in Stored; a larger one is written chunk by chunk as a
// Deflate stream (stored blocks where a chunk does not shrink) and its header completed after.
constexpr size_t kWholeChunks = 4;
constexpr size_t kProbeFrom = 65536;

struct Job {
  size_t item;
  size_t chunk;
  uint64_t offset;
  size_t length;
  bool last;
};

struct Chunk {
  bool ready = false;
  bool stored = false;  // data holds the raw bytes: level 0, incompressible, or not shrunk
  uint32_t crc = 0;
  size_t length = 0;
  std::vector<uint8_t> data;
};

std::string ReadFailure(const std::string& path, unsigned long error) {
  return path + ": cannot read: " + platform::SystemErrorMessage(error);
}

// Reads exactly `length` bytes at `offset`; a short read means the file changed under us.
void ReadExactly(platform::File& file, uint64_t offset, uint8_t* out, size_t length) {
  size_t got = 0;
  try {
    got = file.ReadAt(offset, out, length);
  } catch (const CFileException& e) {
    throw PackError(ReadFailure(file.Path(), e.m_lOsError));
  }
  if (got != length) throw ErrorAbout(file.Path(), "changed while it was being packed");
}

class Deflater {
 public:
  explicit Deflater(int level) {
    m_stream = {};
    if (deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&m_stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Compress(const uint8_t* dictionary, size_t dictionaryLength, const uint8_t* input,
                size_t length, bool last, std::vector<uint8_t>& out) {
    deflateReset(&m_stream);
    if (dictionaryLength > 0)
      deflateSetDictionary(&m_stream, dictionary, static_cast<uInt>(dictionaryLength));
    out.resize(deflateBound(&m_stream, static_cast<uLong>(length)) + 16);
    m_stream.next_in = const_cast<Bytef*>(input);
    m_stream.avail_in = static_cast<uInt>(length);
    size_t produced = 0;
    for (;;) {
      m_stream.next_out = out.data() + produced;
      m_stream.avail_out = static_cast<uInt>(out.size() - produced);
      int result = deflate(&m_stream, last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = out.size() - m_stream.avail_out;
      if (result == Z_STREAM_ERROR) throw PackError("deflate failed");
      bool finished =
          last ? result == Z_STREAM_END : (m_stream.avail_in == 0 && m_stream.avail_out != 0);
      if (finished) break;
      out.resize(out.size() * 2);
    }
    out.resize(produced);
  }

 private:
  z_stream m_stream;
};

// Already-compressed data (media, archives) costs deflate its full time for no gain. A fast
// trial on three samples of a chunk finds it; such a chunk goes in as stored blocks.
constexpr size_t kSample = 16384;

bool LooksIncompressible(Deflater& fast, const uint8_t* data, size_t length,
                         std::vector<uint8_t>& out) {
  for (size_t part = 0; part < 3; ++part) {
    size_t at = (length - kSample) / 2 * part;
    fast.Compress(nullptr, 0, data + at, kSample, true, out);
    if (out.size() < kSample - kSample / 64) return false;
  }
  return true;
}

class Pipeline {
 public:
  Pipeline(const std::vector<SourceItem>& items, const ArchiveOptions& options)
      : m_items(items), m_options(options), m_chunks(items.size()) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].isFolder) continue;
      uint64_t size = items[i].size;
      size_t count =
          static_cast<size_t>(std::max<uint64_t>(1, (size + kChunkSize - 1) / kChunkSize));
      m_chunks[i].resize(count);
      for (size_t c = 0; c < count; ++c) {
        uint64_t offset = c * kChunkSize;
        m_jobs.push_back({i, c, offset, static_cast<size_t>(std::min(kChunkSize, size - offset)),
                          c + 1 == count});
      }
    }
    unsigned threads = options.threads ? options.threads : platform::ProcessorCount();
    m_budget = std::max<uint64_t>(kMinBudget, uint64_t{threads} * kChunksPerThread * kChunkSize);
    for (unsigned t = 0; t < threads; ++t) m_workers.emplace_back([this] { Work(); });
  }

  ~Pipeline() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) worker.join();
  }

  size_t ChunkCount(size_t i) const { return m_chunks[i].size(); }

  // Waits for every chunk of item `i` and hands them over. The writer calls this in order.
  std::vector<Chunk> Take(size_t i) {
    std::unique_lock<std::mutex> guard(m_lock);
    WaitFor(guard, i, m_chunks[i].size() - 1);
    return std::move(m_chunks[i]);
  }

  // Waits for chunk `c` of item `i` and hands it over; for items taken a chunk at a time, in
  // order.
  Chunk TakeChunk(size_t i, size_t c) {
    std::unique_lock<std::mutex> guard(m_lock);
    WaitFor(guard, i, c);
    return std::move(m_chunks[i][c]);
  }

  void Release(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_inFlight -= bytes;
    }
    m_changed.notify_all();
  }

 private:
  // Chunks 0 to `last` of item `i` are ready. The jobs up to there may run whatever the budget:
  // the bytes in flight belong to them, and the writer can release nothing before it has them.
  void WaitFor(std::unique_lock<std::mutex>& guard, size_t i, size_t last) {
    m_headItem = i;
    m_headChunk = last;
    m_changed.notify_all();
    m_changed.wait(guard, [&] {
      if (m_error) return true;
      return std::all_of(m_chunks[i].begin(),
                         m_chunks[i].begin() + static_cast<ptrdiff_t>(last) + 1,
                         [](const Chunk& c) { return c.ready; });
    });
    if (m_error) std::rethrow_exception(m_error);
  }

  bool Needed(const Job& job) const {
    return job.item < m_headItem || (job.item == m_headItem && job.chunk <= m_headChunk);
  }

  void Work() {
    try {
      std::unique_ptr<Deflater> deflater, probe;
      if (m_options.level > 0) {
        deflater = std::make_unique<Deflater>(m_options.level);
        probe = std::make_unique<Deflater>(1);
      }
      std::vector<uint8_t> input;
      for (;;) {
        Job job;
        {
          std::unique_lock<std::mutex> guard(m_lock);
          m_changed.wait(guard, [&] {
            if (m_stop || m_error || m_next == m_jobs.size()) return true;
            return m_inFlight < m_budget || Needed(m_jobs[m_next]);
          });
          if (m_stop || m_error || m_next == m_jobs.size()) return;
          job = m_jobs[m_next++];
          m_inFlight += job.length;
        }
        Chunk chunk = Run(job, deflater.get(), probe.get(), input);
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_chunks[job.item][job.chunk] = std::move(chunk);
        }
        m_changed.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_error) m_error = std::current_exception();
      }
      m_changed.notify_all();
    }
  }

  Chunk Run(const Job& job, Deflater* deflater, Deflater* probe, std::vector<uint8_t>& input) {
    const SourceItem& item = m_items[job.item];
    platform::File file;
    if (!file.OpenRead(item.path)) throw PackError(ReadFailure(item.path, file.Error()));
    size_t dictionary = deflater ? static_cast<size_t>(std::min<uint64_t>(kWindow, job.offset)) : 0;
    input.resize(dictionary + job.length);
    ReadExactly(file, job.offset - dictionary, input.data(), input.size());
    const uint8_t* data = input.data() + dictionary;

    Chunk chunk;
    chunk.length = job.length;
    chunk.crc = static_cast<uint32_t>(
        crc32_z(crc32(0, Z_NULL, 0), data, static_cast<z_size_t>(job.length)));
    bool single = job.chunk == 0 && job.last;
    if (deflater && job.length >= kProbeFrom &&
        LooksIncompressible(*probe, data, job.length, chunk.data)) {
      chunk.data.assign(data, data + job.length);
      chunk.stored = true;
    } else if (deflater) {
      deflater->Compress(input.data(), dictionary, data, job.length, job.last, chunk.data);
      if (single && chunk.data.size() >= job.length) {
        chunk.data.assign(data, data + job.length);
        chunk.stored = true;
      }
    } else {
      chunk.data.assign(data, data + job.length);
      chunk.stored = true;
    }
    chunk.ready = true;
    return chunk;
  }

  const std::vector<SourceItem>& m_items;
  const ArchiveOptions& m_options;
  std::vector<Job> m_jobs;
  std::vector<std::vector<Chunk>> m_chunks;
  std::vector<std::thread> m_workers;
  std::mutex m_lock;
  std::condition_variable m_changed;
  size_t m_next = 0;
  size_t m_headItem = 0, m_headChunk = 0;  // what the writer waits for
  uint64_t m_inFlight = 0;
  uint64_t m_budget = 0;
  bool m_stop = false;
  std::exception_ptr m_error;
};

// Raw bytes inside a Deflate stream: stored blocks of at most 65535 bytes, each a byte with the
// final bit and type 00 (the stream is byte-aligned here), then LEN and its complement.
constexpr size_t kStoredBlock = 65535;

uint64_t StoredBlocksSize(size_t length) {
  size_t blocks = length == 0 ? 1 : (length + kStoredBlock - 1) / kStoredBlock;
  return length + 5 * uint64_t{blocks};
}

void WriteStoredBlocks(ZipWriter& zip, const std::vector<uint8_t>& raw, bool final) {
  size_t at = 0;
  do {
    size_t length = std::min(kStoredBlock, raw.size() - at);
    bool last = at + length == raw.size();
    uint8_t head[5] = {static_cast<uint8_t>(final && last ? 1 : 0),
                       static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(~length & 0xFF),
                       static_cast<uint8_t>((~length >> 8) & 0xFF)};
    zip.WriteData(head, sizeof head);
    zip.WriteData(raw.data() + at, length);
    at += length;
  } while (at < raw.size());
}

// Reads a whole file chunk by chunk, handing each chunk to `each` (when given); returns its CRC.
uint32_t ReadChunks(const SourceItem& item,
                    const std::function<void(const uint8_t*, size_t)>& each = nullptr) {
  platform::File file;
  if (!file.OpenRead(item.path)) throw PackError(ReadFailure(item.path, file.Error()));
  std::vector<uint8_t> buffer(static_cast<size_t>(kChunkSize));
  uLong crc = crc32(0, Z_NULL, 0);
  for (uint64_t offset = 0; offset < item.size; offset += kChunkSize) {
    size_t length = static_cast<size_t>(std::min(kChunkSize, item.size - offset));
    ReadExactly(file, offset, buffer.data(), length);
    crc = crc32_z(crc, buffer.data(), length);
    if (each) each(buffer.data(), length);
  }
  return static_cast<uint32_t>(crc);
}

// A multi-chunk file that deflate could not shrink goes in Stored: read it again, and make
// sure it is still what was compressed.
void CopyStored(ZipWriter& zip, const SourceItem& item, uint32_t expectedCrc) {
  uint32_t crc =
      ReadChunks(item, [&zip](const uint8_t* data, size_t size) { zip.WriteData(data, size); });
  if (crc != expectedCrc) throw ErrorAbout(item.path, "changed while it was being packed");
}

// The CRC of a whole file, read before its chunks are written: an encrypted entry's header
// needs it, and a large entry is written before its last chunk is compressed.
uint32_t FileCrc(const SourceItem& item) { return ReadChunks(item); }

uint32_t Combine(uint32_t crc, const Chunk& chunk, bool first) {
  return first ? chunk.crc
               : static_cast<uint32_t>(
                     crc32_combine(crc, chunk.crc, static_cast<z_off_t>(chunk.length)));
}

// A file gathered whole: Stored when it does not shrink, else its chunks joined.
void WriteWhole(ZipWriter& zip, Pipeline& pipeline, size_t i, const SourceItem& item,
                ZipEntryHeader& header, const ArchiveOptions& options) {
  std::vector<Chunk> chunks = pipeline.Take(i);
  uint32_t crc = 0;
  for (size_t c = 0; c < chunks.size(); ++c) crc = Combine(crc, chunks[c], c == 0);
  bool allRaw = true;
  uint64_t compressed = 0;
  for (const Chunk& chunk : chunks) {
    allRaw = allRaw && chunk.stored;
    compressed += chunk.stored ? StoredBlocksSize(chunk.length) : chunk.data.size();
  }
  bool stored = allRaw || compressed >= item.size;
  header.method = stored ? zipformat::kMethodStored : zipformat::kMethodDeflated;
  header.crc = crc;
  header.size = item.size;
  header.compressedSize = stored ? item.size : compressed;
  zip.BeginEntry(header, options.password);
  if (stored && !allRaw) {
    chunks.clear();
    CopyStored(zip, item, crc);
  } else {
    for (size_t c = 0; c < chunks.size(); ++c) {
      Chunk& chunk = chunks[c];
      if (chunk.stored && !stored)
        WriteStoredBlocks(zip, chunk.data, c + 1 == chunks.size());
      else
        zip.WriteData(chunk.data.data(), chunk.data.size());
      std::vector<uint8_t>().swap(chunk.data);
    }
  }
  zip.EndEntry();
  pipeline.Release(item.size);
}

// A large file, a chunk at a time: Deflated, its header completed once the last chunk is in.
void WriteStreamed(ZipWriter& zip, Pipeline& pipeline, size_t i, const SourceItem& item,
                   ZipEntryHeader& header, const ArchiveOptions& options, uint64_t& done) {
  header.method = zipformat::kMethodDeflated;
  header.size = item.size;
  header.crc = options.password ? FileCrc(item) : 0;
  zip.BeginEntry(header, options.password, true);
  uint32_t crc = 0;
  const size_t count = pipeline.ChunkCount(i);
  for (size_t c = 0; c < count; ++c) {
    Chunk chunk = pipeline.TakeChunk(i, c);
    crc = Combine(crc, chunk, c == 0);
    if (chunk.stored)
      WriteStoredBlocks(zip, chunk.data, c + 1 == count);
    else
      zip.WriteData(chunk.data.data(), chunk.data.size());
    pipeline.Release(chunk.length);
    if (options.progress)
      options.progress(done + std::min<uint64_t>(item.size, (c + 1) * kChunkSize));
  }
  zip.EndEntry(crc);
}
}  // namespace

void WriteArchive(ZipWriter& zip, const std::vector<SourceItem>& items,
                  const ArchiveOptions& options) {
  Pipeline pipeline(items, options);
  uint64_t done = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const SourceItem& item = items[i];
    ZipEntryHeader header;
    header.name = item.name;
    for (char ch : item.name) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) header.flags = zipformat::kFlagUtf8;
    }
    header.externalAttributes = item.attributes;
    ToDosTime(options.fixedTime ? *options.fixedTime : item.modified, options.fixedTime.has_value(),
              header.dosDate, header.dosTime);
    if (item.isFolder) {
      zip.BeginEntry(header);
      zip.EndEntry();
      continue;
    }
    if (pipeline.ChunkCount(i) <= kWholeChunks)
      WriteWhole(zip, pipeline, i, item, header, options);
    else
      WriteStreamed(zip, pipeline, i, item, header, options, done);
    done += item.size;
    if (options.progress) options.progress(done);
  }
}

}  // namespace pack
