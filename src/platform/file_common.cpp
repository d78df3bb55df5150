/*
 * Holds the platform-independent parts of the file layer. FileView's moves hand the mapping to the
 * new object and empty the source, so only one object ever releases it. The DOS date and time
 * check also lives here.
 */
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

bool IsCalendarDosTime(uint16_t dosDate, uint16_t dosTime) {
  const unsigned year = 1980u + (dosDate >> 9), month = (dosDate >> 5) & 0x0Fu,
                 day = dosDate & 0x1Fu;
  const unsigned hour = dosTime >> 11, minute = (dosTime >> 5) & 0x3Fu,
                 seconds = (dosTime & 0x1Fu) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || seconds > 59) return false;
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The day must not pass the month's length, and February gains one extra day in a leap year.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1u : 0u);
}

}  // namespace platform
