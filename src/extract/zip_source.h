// Where the reader reads its archive from: tests hand it buffers, the launcher its own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() = 0;
  // Reads up to n bytes at offset; fewer only at the end. Raises CFileException on error.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) = 0;
  // The n bytes at offset in place, where the source can give them without a copy: bytes in
  // memory, or a mapping that `keep` then holds (the bytes stay valid while it lives). Null when
  // it cannot, or when they run past the end; callers then read.
  virtual const uint8_t* Map(uint64_t /*offset*/, size_t /*n*/, platform::FileView& /*keep*/) {
    return nullptr;
  }
};

// A file opened read-only, others' writes denied. Raises CFileException when it cannot be opened.
class FileZipSource : public ZipSource {
 public:
  explicit FileZipSource(const std::string& path);
  uint64_t Size() override;
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override;
  const uint8_t* Map(uint64_t offset, size_t n, platform::FileView& keep) override;

 private:
  platform::File m_file;
  uint64_t m_size = 0;
};

// Bytes in memory: either its own copy or a view of bytes the caller keeps alive.
class MemoryZipSource : public ZipSource {
 public:
  explicit MemoryZipSource(std::vector<uint8_t> bytes);
  MemoryZipSource(const void* data, size_t size);
  uint64_t Size() override { return m_size; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override;
  const uint8_t* Map(uint64_t offset, size_t n, platform::FileView& keep) override;

 private:
  std::vector<uint8_t> m_own;
  const uint8_t* m_data;
  size_t m_size;
};

// Another source read by several threads in turn: each read and mapping holds a lock, so that a
// file's shared position is never moved under another reader's feet.
class SharedZipSource : public ZipSource {
 public:
  explicit SharedZipSource(std::unique_ptr<ZipSource> inner) : m_inner(std::move(inner)) {}
  uint64_t Size() override;
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override;
  const uint8_t* Map(uint64_t offset, size_t n, platform::FileView& keep) override;

 private:
  std::unique_ptr<ZipSource> m_inner;
  platform::Mutex m_lock;
};
