/*
 * Implements the three sources: a file read at offsets, bytes in memory (owned or borrowed), and a
 * wrapper that runs each call on an inner source under one mutex. Map gives bytes in place only
 * when the whole range lies inside the source; otherwise it returns null and callers read.
 */
#include "extract/zip_source.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/exceptions.h"

FileZipSource::FileZipSource(const std::string& path) {
  if (!m_file.OpenRead(path)) throw CFileException(m_file.Error(), path);
  // The size is taken once, on opening, and Size returns it from then on.
  m_size = m_file.Size();
}

uint64_t FileZipSource::Size() { return m_size; }

size_t FileZipSource::ReadAt(uint64_t offset, void* buffer, size_t n) {
  return m_file.ReadAt(offset, buffer, n);
}

const uint8_t* FileZipSource::Map(uint64_t offset, size_t n, platform::FileView& keep) {
  // Written as a subtraction so offset + n cannot overflow: with size 100, offset 90 and n 20, the
  // result is null.
  if (n == 0 || offset > m_size || n > m_size - offset) return nullptr;
  keep = m_file.MapView(offset, n);
  return keep.Data();
}

// m_data points into m_own only after m_own is filled, which the member order guarantees.
MemoryZipSource::MemoryZipSource(std::vector<uint8_t> bytes)
    : m_own(std::move(bytes)), m_data(m_own.data()), m_size(m_own.size()) {}

MemoryZipSource::MemoryZipSource(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

size_t MemoryZipSource::ReadAt(uint64_t offset, void* buffer, size_t n) {
  if (offset >= m_size) return 0;
  // Clipped to the end: with size 100, offset 90 and n 20, it copies 10 bytes.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
  if (count > 0) std::memcpy(buffer, m_data + offset, count);
  return count;
}

const uint8_t* MemoryZipSource::Map(uint64_t offset, size_t n, platform::FileView&) {
  // Unlike the file source, a zero length inside the range gives a pointer, and keep stays
  // untouched.
  if (offset > m_size || n > m_size - offset) return nullptr;
  return m_data + offset;
}

uint64_t SharedZipSource::Size() {
  std::lock_guard<platform::Mutex> lock(m_lock);
  return m_inner->Size();
}

size_t SharedZipSource::ReadAt(uint64_t offset, void* buffer, size_t n) {
  std::lock_guard<platform::Mutex> lock(m_lock);
  return m_inner->ReadAt(offset, buffer, n);
}

const uint8_t* SharedZipSource::Map(uint64_t offset, size_t n, platform::FileView& keep) {
  std::lock_guard<platform::Mutex> lock(m_lock);
  return m_inner->Map(offset, n, keep);
}
