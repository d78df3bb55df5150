#include "app/run_progress.h"

void RunProgress::SetRange32(int32_t low, int32_t high) {
  (void)low;  // the range always starts at 0
  m_nRangeEnd = static_cast<uint32_t>(high);
  m_view.SetRange(m_nRangeEnd);
}

bool RunProgress::OnProgress(uint32_t count) {
  m_nPosition += count;
  // Every bar update and every look at the queue costs a round trip to the window system; made
  // for each 64 KiB piece they cost more than the extraction itself. So the bar moves and the
  // queue is pumped at most every kRefresh (a cancel is still seen within that time), and
  // always on the piece that completes the range, so the bar ends on the full total.
  const Clock::time_point now = Clock::now();
  const bool due = !m_bRefreshed || now - m_lastRefresh >= kRefresh || m_nPosition == m_nRangeEnd;
  if (due) {
    m_bRefreshed = true;
    m_lastRefresh = now;
    m_view.SetPosition(m_nPosition);
    m_view.Pump();
  }
  return *m_view.CancelFlag() == 0;
}
