#include "pack/output_file.h"

#include <cstring>

#include "pack/pack_error.h"
#include "platform/exceptions.h"

namespace pack {

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

OutputFile::OutputFile(const std::string& target) : m_target(target) {
  // A name of our own beside the target, so the final rename stays on one volume.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    m_temporary = target + ".part" + (attempt == 0 ? "" : std::to_string(attempt));
    if (m_file.CreateNew(m_temporary)) break;
    if (!platform::IsAlreadyExistsError(m_file.Error()))
      throw ErrorAbout(
          target, "cannot create the output file: " + platform::SystemErrorMessage(m_file.Error()));
  }
  if (!m_file.IsOpen()) throw ErrorAbout(target, "cannot find a free temporary name beside it");
  m_buffer.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
  if (!m_committed) {
    m_file.Close();
    platform::RemoveFile(m_temporary);
  }
}

void OutputFile::Write(const void* data, size_t size) {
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
  if (!platform::RenameFile(m_temporary, m_target))
    throw ErrorAbout(m_target, "cannot replace it with the new package: " +
                                   platform::SystemErrorMessage(platform::LastError()));
  m_committed = true;
}

}  // namespace pack
