// One file entry's data from its local header on: decrypted, decompressed, bounded by the
// declared size and checked against the central record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/inflater.h"
#include "extract/whole_entry.h"
#include "extract/zip_entry_info.h"
#include "extract/zip_source.h"
#include "zipformat/traditional_cipher.h"

namespace zip_internal {

class EntryStream {
 public:
  // Reads and checks the local header and, for an encrypted entry, the encryption header.
  // nameLength: the name's length as stored (before any code-page conversion).
  // limit: the source offset the entry's data must not pass (the next entry, the central
  // directory). Raises CZipException (101, 110, 122) with nothing left open.
  EntryStream(ZipSource& source, std::vector<uint8_t>& input, const ZipEntryInfo& info,
              uint16_t nameLength, uint64_t localHeaderPos, uint64_t limit,
              const std::string& password);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Inflates all of the entry's data at once into `buffers` (the whole-entry path), before any
  // Read; `reserve` is what the buffers take at their first use (see WholeEntryBuffers). True
  // when the data decoded cleanly to the declared size; Read then hands out pieces of it, and
  // Finish checks them as for a stream. False for stored data (nothing to inflate), and with
  // nothing consumed; false too when memory is short or the data are damaged: the stream has
  // then consumed its input, and the caller opens a fresh one to stream the entry, which raises
  // the exact error in its place.
  bool DecodeWhole(WholeEntryBuffers& buffers, uint64_t reserve);
  // Takes the entry's data decoded whole by a decode ahead (decode_ahead.h) from the data at
  // source offset `dataStart` (its encryption header included), before any Read. False, and
  // nothing changed, when that is not where this stream's data start.
  bool AdoptWhole(const uint8_t* data, uint32_t crc, uint64_t dataStart);
  // Fills up to n bytes of the entry's data; fewer only at its declared end.
  size_t Read(uint8_t* out, size_t n);
  // The next up to n bytes of the entry's data, as Read gives them, in `scratch` or in place
  // (after DecodeWhole, and stored data in the input buffer).
  const uint8_t* Next(uint8_t* scratch, size_t n, size_t& got);
  // Moves the inflating to a second thread, before any Read: it decodes into a few buffers of
  // its own ahead of the caller, who takes the pieces from them with the same bytes, errors and
  // order as from the stream itself. False, with nothing changed, for stored data, data decoded
  // whole, or when no thread or memory is to be had.
  bool Pipe();
  // True after DecodeWhole succeeded.
  bool Whole() const { return m_whole != nullptr; }
  // True once the declared size has been delivered.
  bool Delivered() const { return m_produced == m_info.m_uUncomprSize; }
  // After the last Read: the data end where declared, the CRC matches, the descriptor too.
  void Finish();

 private:
  struct Piped;

  [[noreturn]] void Fail(int cause) const;
  void Refill();
  // Moves the input not yet used to the buffer's start and fills the rest.
  void RefillKeeping();
  bool MoreInput() const { return m_head < m_tail || m_inPos < m_dataEnd; }
  void TakeInput(uint8_t* out, size_t n);
  size_t ReadStored(uint8_t* out, size_t n);
  size_t ReadDeflated(uint8_t* out, size_t n);
  // Once the declared size is reached: the deflate stream ends there and gives nothing more.
  void CheckStreamEnd();
  // The worker of Pipe, and the caller's side of it.
  void PipeWork();
  const uint8_t* TakePiped(uint8_t* scratch, size_t n, size_t& got);
  // One call of the decoder into m_out, topping the input up first; raises for damaged or
  // truncated data, with m_out past what was made before.
  void Inflate(size_t& room);
  void CheckDescriptor();

  ZipSource& m_source;
  std::vector<uint8_t>& m_input;
  const ZipEntryInfo& m_info;
  std::unique_ptr<zipformat::TraditionalCipher> m_keys;
  size_t m_head = 0, m_tail = 0;  // buffered, decrypted input not yet used
  uint64_t m_inPos = 0;           // next source byte to buffer
  uint64_t m_dataEnd = 0;
  uint32_t m_produced = 0;
  uint32_t m_crc = 0;
  std::unique_ptr<Inflater> m_inflater;
  uint8_t* m_out = nullptr;  // where the decoder's next byte goes
  bool m_inflating = false;
  bool m_streamEnded = false;
  const uint8_t* m_whole = nullptr;  // all of the data, once DecodeWhole succeeded
  platform::FileView m_view;         // the mapping m_whole may lie in
  std::unique_ptr<Piped> m_piped;    // after Pipe: the worker and its buffers
};

}  // namespace zip_internal
