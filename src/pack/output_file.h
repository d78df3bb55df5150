// The package being written: a temporary file of this build's own next to the target (the
// target's name plus ".part", or ".2.part" and so on when another build has that one), renamed
// over the target only when everything has been written, and removed otherwise, also when the
// tool is interrupted (Ctrl-C, SIGTERM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_identity.h"

namespace pack {

class OutputFile {
 public:
  explicit OutputFile(const std::string& target);
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  uint64_t Position() const { return m_position; }
  // Flushes, closes and renames the temporary file to the target.
  void Commit();
  // Overwrites bytes written before (a header whose sizes are known only after its data).
  void Patch(uint64_t position, const void* data, size_t size);
  // Hands everything written from `from` on to `sink`, in pieces, as it is in the file now.
  void ReadBack(uint64_t from, const std::function<void(const uint8_t*, size_t)>& sink);
  const std::string& TemporaryPath() const { return m_temporary; }

 private:
  void Flush();
  // True while the temporary name still leads to the file this build created.
  bool StillOurs() const;
  std::string m_target;
  std::string m_temporary;
  platform::FileIdentity m_identity;
  platform::File m_file;
  std::vector<uint8_t> m_buffer;
  uint64_t m_position = 0;
  bool m_committed = false;
};

}  // namespace pack
