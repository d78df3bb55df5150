// The run's view as the extraction sees it: a progress bar whose range is the run's total, and
// a callback that moves the view's bar as data are written and turns its cancel flag into a
// stop request.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/run_view.h"
#include "extract/zip_reader.h"
#include "platform/ui.h"

class RunProgress final : public ExtractionCallback, public platform::ProgressControl {
 public:
  explicit RunProgress(RunView& view) : m_view(view) {}

  // ExtractionCallback
  bool OnProgress(uint32_t count) override;
  // platform::ProgressControl
  bool IsLive() const override { return m_view.IsShown(); }
  void SetRange32(int32_t low, int32_t high) override;
  void SetPos(int32_t position) override { m_view.SetPosition(static_cast<uint32_t>(position)); }

  uint32_t Position() const { return m_nPosition; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRefresh{25};

  RunView& m_view;
  uint32_t m_nPosition = 0;  // bytes written in the whole run, across all entries
  uint32_t m_nRangeEnd = 0;
  bool m_bRefreshed = false;
  Clock::time_point m_lastRefresh;
};
