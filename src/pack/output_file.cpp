#include "pack/output_file.h"

#include <algorithm>
#include <cstring>

#include "pack/pack_error.h"
#include "platform/exceptions.h"
#include "platform/file_identity.h"
#include "platform/interrupt.h"

namespace pack {

namespace {
constexpr size_t kBufferSize = 1 << 20;
// Temporary names tried beside one target: TARGET.part, TARGET.2.part, ...
constexpr unsigned kTemporaryNames = 100;

std::string TemporaryName(const std::string& target, unsigned n) {
  return n == 1 ? target + ".part" : target + "." + std::to_string(n) + ".part";
}
}  // namespace

OutputFile::OutputFile(const std::string& target) : m_target(target) {
  // A file of our own beside the target, so the final rename stays on one volume: the first free
  // temporary name, created new. Whatever is under the others (another build writing the same
  // target, one that was killed outright) is never touched: this build removes and renames only
  // the file it created.
  for (unsigned n = 1; n <= kTemporaryNames && !m_file.IsOpen(); ++n) {
    m_temporary = TemporaryName(target, n);
    if (!m_file.CreateNew(m_temporary) && !platform::IsAlreadyExistsError(m_file.Error()))
      throw ErrorAbout(
          target, "cannot create the output file: " + platform::SystemErrorMessage(m_file.Error()));
  }
  if (!m_file.IsOpen())
    throw ErrorAbout(target, "cannot create the output file: " + TemporaryName(target, 1) + " to " +
                                 TemporaryName(target, kTemporaryNames) +
                                 " are all in the way; remove those no build is writing");
  platform::RemoveOnInterrupt(m_temporary);
  // What the name leads to now, so that a file put there in its place is neither published nor
  // removed.
  if (!platform::GetFileIdentity(m_temporary, false, m_identity))
    m_identity = platform::FileIdentity{};
  m_buffer.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
  if (!m_committed) {
    m_file.Close();
    if (StillOurs()) platform::RemoveFile(m_temporary);
    platform::DisarmInterrupt();
  }
}

bool OutputFile::StillOurs() const {
  platform::FileIdentity now;
  return platform::GetFileIdentity(m_temporary, false, now) && platform::SameFile(now, m_identity);
}

void OutputFile::Write(const void* data, size_t size) {
  if (platform::InterruptRequested()) throw ErrorAbout(m_target, "interrupted; nothing written");
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_position += size;
  if (m_buffer.size() + size > kBufferSize) {
    Flush();
    if (size >= kBufferSize) {
      try {
        m_file.Write(bytes, size);
      } catch (const CFileException& e) {
        throw ErrorAbout(m_target, "cannot write: " + platform::SystemErrorMessage(e.m_lOsError));
      }
      return;
    }
  }
  m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

void OutputFile::Flush() {
  if (m_buffer.empty()) return;
  try {
    m_file.Write(m_buffer.data(), m_buffer.size());
  } catch (const CFileException& e) {
    throw ErrorAbout(m_target, "cannot write: " + platform::SystemErrorMessage(e.m_lOsError));
  }
  m_buffer.clear();
}

void OutputFile::Commit() {
  Flush();
  m_file.Close();
  if (!StillOurs())
    throw ErrorAbout(m_target, "the temporary file " + m_temporary +
                                   " was replaced or removed by another program; nothing written");
  if (!platform::RenameFile(m_temporary, m_target))
    throw ErrorAbout(m_target, "cannot replace it with the new package: " +
                                   platform::SystemErrorMessage(platform::LastError()));
  m_committed = true;
  // Only now: until the rename an interrupt must still remove the temporary file.
  platform::DisarmInterrupt();
}

void OutputFile::Patch(uint64_t position, const void* data, size_t size) {
  Flush();
  try {
    m_file.Seek(position);
    m_file.Write(data, size);
    m_file.Seek(m_position);
  } catch (const CFileException& e) {
    throw ErrorAbout(m_target, "cannot write: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

void OutputFile::ReadBack(uint64_t from, const std::function<void(const uint8_t*, size_t)>& sink) {
  Flush();
  std::vector<uint8_t> piece(kBufferSize);
  try {
    for (uint64_t at = from; at < m_position;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), m_position - at));
      const size_t got = m_file.ReadAt(at, piece.data(), want);
      if (got == 0) throw ErrorAbout(m_target, "cannot read back: the file ended early");
      sink(piece.data(), got);
      at += got;
    }
    m_file.Seek(m_position);
  } catch (const CFileException& e) {
    throw ErrorAbout(m_target, "cannot read back: " + platform::SystemErrorMessage(e.m_lOsError));
  }
}

}  // namespace pack
