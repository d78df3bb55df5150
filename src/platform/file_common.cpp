#include "platform/file.h"

namespace platform {

FileView::~FileView() { Release(); }

FileView::FileView(FileView&& other) noexcept
    : m_base(other.m_base), m_length(other.m_length), m_data(other.m_data) {
  other.m_base = nullptr;
  other.m_length = 0;
  other.m_data = nullptr;
}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    Release();
    m_base = other.m_base;
    m_length = other.m_length;
    m_data = other.m_data;
    other.m_base = nullptr;
    other.m_length = 0;
    other.m_data = nullptr;
  }
  return *this;
}

}  // namespace platform
