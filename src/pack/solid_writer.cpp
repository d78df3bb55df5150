#include "pack/solid_writer.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame's progress (a static library)
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "bytes/byte_order.h"
#include "pack/pack_error.h"
#include "pack/pe/pe_image.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/host.h"
#include "zipformat/address_filter.h"
#include "zipformat/branch_filter.h"
#include "zipformat/solid_format.h"
#include "zipformat/zip_format.h"

namespace pack {

using namespace zipformat;

namespace {

constexpr size_t kMaxEntries = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kReadSize = 4 << 20;
constexpr size_t kHeadSize = 4096;

struct CContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void Check(size_t result, const char* what) {
  if (ZSTD_isError(result))
    throw PackError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The filter a file goes through, if any.
struct FileFilter {
  uint8_t kind = kFilterX86Branch;
  CodeStretch stretch;
  AddressImage image;  // kFilterX64Address's
};
using Filters = std::vector<std::optional<FileFilter>>;

// The index records; `crcs` empty: all zero, for the first writing.
std::vector<uint8_t> Index(const std::vector<SourceItem>& items, const Filters& filtered,
                           const std::vector<uint32_t>& crcs, const SolidOptions& options) {
  std::vector<uint8_t> index;
  bytes::ByteWriter out(index);
  for (size_t i = 0; i < items.size(); ++i) {
    const SourceItem& item = items[i];
    CentralRecord c;
    c.versionMadeBy = kVersionMadeBy;
    c.versionNeeded = kVersionNeeded;
    for (char ch : item.name)
      if (static_cast<unsigned char>(ch) >= 0x80) c.flag = kFlagUtf8;
    c.method = kMethodZstd;
    ToDosTime(options.fixedTime ? *options.fixedTime : item.modified, options.fixedTime.has_value(),
              c.modDate, c.modTime);
    c.crc = crcs.empty() ? 0 : crcs[i];
    c.size = item.isFolder ? 0 : static_cast<uint32_t>(item.size);
    c.nameLength = static_cast<uint16_t>(item.name.size());
    const std::optional<FileFilter>& filter = filtered[i];
    const bool address = filter && filter->kind == kFilterX64Address;
    if (filter) c.extraLength = 4 + (address ? kExtraAddressFilterSize : kExtraFilterSize);
    c.externalAttr = item.attributes;
    c.localHeaderOffset = static_cast<uint32_t>(i);
    WriteRecord(out, c);
    out.Bytes(item.name.data(), item.name.size());
    if (!filter) continue;
    out.U16(kExtraFilterId)
        .U16(address ? kExtraAddressFilterSize : kExtraFilterSize)
        .U8(filter->kind)
        .U32(filter->stretch.offset)
        .U32(filter->stretch.length);
    if (address) out.U64(filter->image.base).U32(filter->image.size);
  }
  return index;
}

// Compresses what it is given into one frame, writing the output as it comes.
class Compressor {
 public:
  // `compressed` is told the frame's input bytes compressed so far: with worker threads the
  // library takes input far ahead of compressing it, so what it took says little of the time
  // left.
  // `out` null: the frame is only counted (Written), at `level`.
  Compressor(OutputFile* out, const SolidOptions& options, int level, unsigned windowLog,
             uint64_t total, std::function<void(uint64_t)> compressed)
      : m_out(out),
        m_context(ZSTD_createCCtx()),
        m_buffer(ZSTD_CStreamOutSize()),
        m_compressed(std::move(compressed)) {
    if (!m_context) throw std::bad_alloc();
    ZSTD_CCtx* c = m_context.get();
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), "level");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, static_cast<int>(windowLog)), "window");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum");
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size");
    const unsigned threads = options.threads ? options.threads : platform::ProcessorCount();
    // Without worker threads in the library the frame is made on this thread alone.
    if (threads > 1) ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, static_cast<int>(threads));
    Check(ZSTD_CCtx_setPledgedSrcSize(c, total), "size");
  }

  void Add(const uint8_t* data, size_t size) { Run(data, size, ZSTD_e_continue); }
  void End() { Run(nullptr, 0, ZSTD_e_end); }
  uint64_t Written() const { return m_written; }

 private:
  void Run(const uint8_t* data, size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{m_buffer.data(), m_buffer.size(), 0};
      const size_t left = ZSTD_compressStream2(m_context.get(), &out, &in, mode);
      Check(left, "compress");
      if (m_out) m_out->Write(m_buffer.data(), out.pos);
      m_written += out.pos;
      if (m_compressed) m_compressed(ZSTD_getFrameProgression(m_context.get()).consumed);
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  }

  OutputFile* m_out;
  std::unique_ptr<ZSTD_CCtx, CContextFree> m_context;
  std::vector<uint8_t> m_buffer;
  std::function<void(uint64_t)> m_compressed;
  uint64_t m_written = 0;
};

std::string ReadFailure(const std::string& path, unsigned long error) {
  return path + ": cannot read: " + platform::SystemErrorMessage(error);
}

// Reads `want` bytes of the item at `offset`: fewer mean the file changed while it was packed.
void ReadPiece(platform::File& file, const SourceItem& item, uint64_t offset, uint8_t* out,
               size_t want) {
  size_t got = 0;
  try {
    got = file.ReadAt(offset, out, want);
  } catch (const CFileException& e) {
    throw PackError(ReadFailure(item.path, e.m_lOsError));
  }
  if (got != want) throw ErrorAbout(item.path, "changed while it was being packed");
}

// One file's bytes into the compressor, through its filter if it has one; returns their CRC-32.
uint32_t AddFile(Compressor& compressor, const SourceItem& item,
                 const std::optional<FileFilter>& filter, std::vector<uint8_t>& buffer) {
  platform::File file;
  if (!file.OpenRead(item.path)) throw PackError(ReadFailure(item.path, file.Error()));
  uLong crc = crc32(0, nullptr, 0);
  uint64_t done = 0;
  size_t carried = 0;  // bytes at the buffer's start the filter has not finished with
  const CodeStretch* code = filter ? &filter->stretch : nullptr;
  while (done < item.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadSize, item.size - done));
    ReadPiece(file, item, done, buffer.data() + carried, want);
    crc = crc32(crc, buffer.data() + carried, static_cast<uInt>(want));
    const size_t n = carried + want;
    // The scan before found no home in the file; one now would not decode as it was.
    if (filter && filter->kind == kFilterX64Address && AddressHomeIn(buffer.data(), n))
      throw ErrorAbout(item.path, "changed while it was being packed");
    const uint64_t offset = done - carried;
    done += want;
    size_t ready = n;
    if (code) {
      // The part of [offset, done) in the code stretch goes through the filter.
      const uint64_t from = std::max<uint64_t>(offset, code->offset);
      const uint64_t to = std::min<uint64_t>(done, uint64_t{code->offset} + code->length);
      if (from < to) {
        const auto skip = static_cast<size_t>(from - offset);
        const auto length = static_cast<size_t>(to - from);
        const bool last = to == uint64_t{code->offset} + code->length;
        uint8_t* at = buffer.data() + skip;
        const size_t filtered = filter->kind == kFilterX64Address
                                    ? AddressConvert(at, length, filter->image, last)
                                    : BranchEncode(at, length, from, last);
        if (filtered < length) ready = skip + filtered;
      }
    }
    compressor.Add(buffer.data(), ready);
    carried = n - ready;
    std::memmove(buffer.data(), buffer.data() + ready, carried);
  }
  // A file that grew is read no further; its size in the index is the one scanned.
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::optional<CodeStretch> BranchFilterStretch(const std::string& name, const uint8_t* head,
                                               size_t size, uint64_t fileSize) {
  const std::string lower = Lower(name);
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = lower.substr(dot + 1);
  if (ext != "exe" && ext != "dll" && ext != "sys" && ext != "ocx" && ext != "drv" &&
      ext != "cpl" && ext != "scr" && ext != "efi" && ext != "pyd" && ext != "node")
    return std::nullopt;
  const auto pe = ReadPeInfo(head, size);
  if (!pe || (pe->machine != kMachineI386 && pe->machine != kMachineAmd64)) return std::nullopt;
  // The section table, from the headers in `head`.
  bytes::ByteReader dos(head, size);
  dos.Seek(0x3C);
  const uint32_t peOffset = dos.U32();
  bytes::ByteReader file(head, size);
  file.Seek(peOffset + 6);
  const uint16_t sections = file.U16();
  file.Seek(peOffset + 20);
  const uint16_t optionalSize = file.U16();
  file.Seek(peOffset + 24 + optionalSize);
  uint64_t start = UINT64_MAX, end = 0;
  for (uint16_t i = 0; i < sections && file.Ok(); ++i) {
    file.Skip(16);
    const uint32_t rawSize = file.U32();
    const uint32_t rawOffset = file.U32();
    file.Skip(12);
    const uint32_t characteristics = file.U32();
    constexpr uint32_t kCode = 0x00000020, kExecute = 0x20000000;
    if (!file.Ok() || (characteristics & (kCode | kExecute)) == 0 || rawSize == 0) continue;
    start = std::min<uint64_t>(start, rawOffset);
    end = std::max<uint64_t>(end, uint64_t{rawOffset} + rawSize);
  }
  end = std::min(end, fileSize);
  if (start >= end) return std::nullopt;
  return CodeStretch{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
}

std::optional<AddressImage> AddressFilterImage(const uint8_t* head, size_t size) {
  bytes::ByteReader dos(head, size);
  if (dos.U16() != 0x5A4D) return std::nullopt;  // "MZ"
  dos.Seek(0x3C);
  const uint32_t peOffset = dos.U32();
  bytes::ByteReader pe(head, size);
  pe.Seek(peOffset);
  if (!dos.Ok() || pe.U32() != 0x00004550) return std::nullopt;  // "PE\0\0"
  pe.Seek(size_t{peOffset} + 24);
  const uint16_t magic = pe.U16();
  pe.Skip(22);
  AddressImage image;
  image.base = pe.U64();
  pe.Skip(24);
  image.size = pe.U32();
  if (!pe.Ok() || magic != 0x20B || !AddressFilterUsable(image)) return std::nullopt;
  return image;
}

namespace {

// Whether the file holds the address filter's home anywhere, read a piece at a time.
bool HomeInFile(const SourceItem& item, std::vector<uint8_t>& buffer) {
  platform::File file;
  if (!file.OpenRead(item.path)) throw PackError(ReadFailure(item.path, file.Error()));
  uint64_t done = 0;
  size_t kept = 0;  // the last bytes of the piece before, where the home may start
  while (done < item.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadSize, item.size - done));
    ReadPiece(file, item, done, buffer.data() + kept, want);
    const size_t n = kept + want;
    if (AddressHomeIn(buffer.data(), n)) return true;
    done += want;
    kept = std::min<size_t>(3, n);
    std::memmove(buffer.data(), buffer.data() + n - kept, kept);
  }
  return false;
}

// The filter a file goes through: the address filter for a 64-bit program, the branch filter
// for a program's code when it is asked for and the address filter is not used.
std::optional<FileFilter> FilterOf(const SourceItem& item, const uint8_t* head, size_t got,
                                   const SolidOptions& options, std::vector<uint8_t>& buffer) {
  if (options.addressFilter) {
    const auto image = AddressFilterImage(head, got);
    if (image && !HomeInFile(item, buffer)) {
      FileFilter filter;
      filter.kind = kFilterX64Address;
      filter.stretch = CodeStretch{0, static_cast<uint32_t>(item.size)};
      filter.image = *image;
      return filter;
    }
  }
  if (!options.branchFilter) return std::nullopt;
  const auto code = BranchFilterStretch(item.name, head, got, item.size);
  if (!code) return std::nullopt;
  FileFilter filter;
  filter.stretch = *code;
  return filter;
}

unsigned WindowLogFor(uint64_t size, unsigned most) {
  // zstd makes the window no larger than the data: 2^10 at least.
  unsigned log = 10;
  while (log < most && (uint64_t{1} << log) < size) ++log;
  return log;
}

// The files of entries [first, end) as one frame of their own; returns its size.
uint64_t WriteFrame(OutputFile& out, const std::vector<SourceItem>& items, const Filters& filtered,
                    size_t first, size_t end, uint64_t decoded, unsigned windowLog,
                    const SolidOptions& options, std::vector<uint32_t>& crcs,
                    std::vector<uint8_t>& buffer, uint64_t& done) {
  const uint64_t start = done;
  std::function<void(uint64_t)> compressed;
  if (options.progress)
    compressed = [&options, start](uint64_t bytes) { options.progress(start + bytes); };
  Compressor compressor(&out, options, options.level, windowLog, decoded, compressed);
  for (size_t i = first; i < end; ++i) {
    if (items[i].isFolder) continue;
    crcs[i] = AddFile(compressor, items[i], filtered[i], buffer);
    done += items[i].size;
  }
  compressor.End();
  return compressor.Written();
}

// The size of the frame of entries [first, end) at a quick level with the given window.
uint64_t QuickFrameSize(const std::vector<SourceItem>& items, const Filters& filtered, size_t first,
                        size_t end, uint64_t decoded, unsigned windowLog,
                        const SolidOptions& options, std::vector<uint8_t>& buffer) {
  Compressor compressor(nullptr, options, kWindowTrialLevel, windowLog, decoded, nullptr);
  for (size_t i = first; i < end; ++i)
    if (!items[i].isFolder) AddFile(compressor, items[i], filtered[i], buffer);
  compressor.End();
  return compressor.Written();
}

}  // namespace

unsigned SmallerWindowLog(unsigned planned,
                          const std::function<uint64_t(unsigned windowLog)>& frameSize) {
  if (planned <= kSmallWindowLog) return planned;
  const uint64_t reference = frameSize(planned);
  return frameSize(kSmallWindowLog) <= reference + reference / kWindowSlackPart ? kSmallWindowLog
                                                                                : planned;
}

std::vector<LanePlan> PlanLanes(const std::vector<uint64_t>& sizes, unsigned lanes,
                                unsigned windowLogBudget) {
  uint64_t total = 0;
  for (uint64_t size : sizes) total += size;
  // Where each lane starts, in entries and in decoded bytes. Lane k starts at the boundary
  // nearest to k/lanes of the total, found from where lane k-1 starts; one that would leave a
  // lane without bytes is passed over.
  std::vector<size_t> firsts{0};
  std::vector<uint64_t> starts{0};
  size_t from = 0;
  uint64_t fromAt = 0;  // bytes before entry `from`
  for (unsigned k = 1; k < lanes; ++k) {
    const uint64_t target = total / lanes * k + total % lanes * k / lanes;
    size_t best = from;
    uint64_t bestAt = fromAt, bestDistance = UINT64_MAX;
    uint64_t at = fromAt;
    for (size_t j = from; j <= sizes.size(); ++j) {
      const uint64_t distance = at > target ? at - target : target - at;
      if (distance < bestDistance) {
        best = j;
        bestAt = at;
        bestDistance = distance;
      }
      if (at > target || j == sizes.size()) break;
      at += sizes[j];
    }
    if (bestAt <= starts.back() || bestAt >= total) continue;
    firsts.push_back(best);
    starts.push_back(bestAt);
    from = best;
    fromAt = bestAt;
  }
  std::vector<LanePlan> plan(firsts.size());
  for (size_t k = 0; k < plan.size(); ++k) {
    plan[k].first = firsts[k];
    plan[k].decoded = (k + 1 < plan.size() ? starts[k + 1] : total) - starts[k];
  }
  // Windows: the smallest lanes first, each taking what it needs or its share of what is left.
  std::vector<size_t> order(plan.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan[a].decoded < plan[b].decoded; });
  uint64_t left = uint64_t{1} << windowLogBudget;
  size_t lanesLeft = plan.size();
  for (size_t k : order) {
    const uint64_t share = left / lanesLeft--;
    unsigned log = 10;
    while (log < windowLogBudget && (uint64_t{1} << (log + 1)) <= share) ++log;
    plan[k].windowLog = std::min(log, WindowLogFor(plan[k].decoded, windowLogBudget));
    left -= uint64_t{1} << plan[k].windowLog;
  }
  return plan;
}

SolidSummary WriteSolidArchive(OutputFile& out, const std::vector<SourceItem>& items,
                               const SolidOptions& options) {
  if (items.size() > kMaxEntries)
    throw PackError("archive: more than 65535 entries, which the launcher cannot read (" +
                    items[kMaxEntries].name + " would be entry 65536)");
  SolidSummary summary;
  Filters filtered(items.size());
  std::vector<uint8_t> head(kHeadSize);
  std::vector<uint8_t> buffer(kReadSize + 8);
  std::vector<uint64_t> sizes(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const SourceItem& item = items[i];
    if (item.name.size() > 0xFFFF) throw PackError(item.name + ": name too long");
    if (item.isFolder) continue;
    if (item.size > kMax32)
      throw PackError(item.name + ": larger than 4 GiB, which the launcher cannot read");
    summary.total += item.size;
    sizes[i] = item.size;
    if (!(options.branchFilter || options.addressFilter) || item.size < 64) continue;
    platform::File file;
    if (!file.OpenRead(item.path)) throw PackError(ReadFailure(item.path, file.Error()));
    size_t got = 0;
    try {
      got = file.ReadAt(0, head.data(), head.size());
    } catch (const CFileException& e) {
      throw PackError(ReadFailure(item.path, e.m_lOsError));
    }
    filtered[i] = FilterOf(item, head.data(), got, options, buffer);
    if (filtered[i]) ++summary.filtered;
  }

  const uint64_t indexAt = out.Position();
  const std::vector<uint8_t> blank = Index(items, filtered, {}, options);
  if (blank.size() > kMax32) throw PackError("archive: the index would exceed 4 GiB");
  out.Write(blank.data(), blank.size());

  std::vector<LanePlan> plan = PlanLanes(sizes, std::max(1u, options.lanes), options.windowLog);
  std::vector<SolidLane> lanes(plan.size());
  std::vector<uint32_t> crcs(items.size(), 0);
  uint64_t done = 0;
  if (plan.size() == 1) {
    // One stream, as launchers before lanes read it.
    summary.streamSize =
        WriteFrame(out, items, filtered, 0, items.size(), summary.total,
                   std::max(options.windowLog, plan[0].windowLog), options, crcs, buffer, done);
  } else {
    const uint64_t tableAt = out.Position();
    std::vector<uint8_t> table;
    bytes::ByteWriter tableWriter(table);
    WriteLaneTable(tableWriter, lanes);
    out.Write(table.data(), table.size());
    uint64_t offset = table.size();
    for (size_t k = 0; k < plan.size(); ++k) {
      SolidLane& lane = lanes[k];
      lane.firstEntry = static_cast<uint32_t>(plan[k].first);
      lane.offset = offset;
      lane.decoded = plan[k].decoded;
      const size_t end = k + 1 < plan.size() ? plan[k + 1].first : items.size();
      // Quick passes are worth their time only before a slower one.
      if (options.level > kWindowTrialLevel)
        plan[k].windowLog = SmallerWindowLog(plan[k].windowLog, [&](unsigned log) {
          return QuickFrameSize(items, filtered, plan[k].first, end, lane.decoded, log, options,
                                buffer);
        });
      lane.windowLog = static_cast<uint16_t>(plan[k].windowLog);
      lane.size = WriteFrame(out, items, filtered, plan[k].first, end, lane.decoded, lane.windowLog,
                             options, crcs, buffer, done);
      offset += lane.size;
    }
    table.clear();
    WriteLaneTable(tableWriter, lanes);
    out.Patch(tableAt, table.data(), table.size());
    summary.streamSize = offset;
  }
  summary.lanes = plan.size();
  const std::vector<uint8_t> index = Index(items, filtered, crcs, options);
  out.Patch(indexAt, index.data(), index.size());

  SolidTrailer trailer;
  unsigned windowLog = 0;
  for (const LanePlan& lane : plan) windowLog = std::max(windowLog, lane.windowLog);
  trailer.windowLog = static_cast<uint16_t>(windowLog);
  trailer.entries = static_cast<uint32_t>(items.size());
  trailer.indexSize = static_cast<uint32_t>(index.size());
  trailer.streamSize = summary.streamSize;
  trailer.total = summary.total;
  trailer.flags = plan.size() > 1 ? kSolidFlagLanes : 0;
  std::vector<uint8_t> end;
  bytes::ByteWriter writer(end);
  WriteSolidEnd(writer, trailer);
  out.Write(end.data(), end.size());
  return summary;
}

}  // namespace pack
