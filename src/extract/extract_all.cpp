#include "extract/extract_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "extract/entry_extractor.h"
#include "extract/file_closer.h"
#include "platform/sync.h"

namespace {

const char kIncomplete[] = "not extracted completely (its time or attributes could not be set)";

// Adds a failure to the report. Out of memory, the failure goes unreported rather than out of
// the loop, which promises to go on.
void Record(ExtractReport& report, const ZipReader& reader, uint16_t index, std::string error,
            int cause = 0, unsigned long systemError = 0) {
  try {
    EntryFailure failure;
    ZipEntryInfo entry;
    if (reader.GetEntryInfo(entry, index)) failure.name = std::move(entry.m_szFileName);
    failure.index = index;
    failure.error = std::move(error);
    failure.cause = cause;
    failure.systemError = systemError;
    report.failures.push_back(std::move(failure));
  } catch (const std::bad_alloc&) {
  }
}

// Runs `action` on every entry until the cancel flag is set, recording what it raises and what
// it returns (empty: the entry went well); a failing entry is skipped.
template <typename Action>
void EachEntry(ZipReader& reader, const int& cancelFlag, ExtractReport& report, Action action,
               uint16_t first = 0, uint16_t end = 0xFFFF, const std::atomic<bool>* stop = nullptr) {
  end = std::min(end, reader.GetEntryCount());
  for (uint16_t index = first; index < end && cancelFlag == 0 && !(stop && *stop); ++index) {
    try {
      std::string problem = action(index);
      if (!problem.empty()) Record(report, reader, index, std::move(problem));
    } catch (const CZipException& e) {
      Record(report, reader, index, e.GetErrorMessage(), e.m_iCause);
    } catch (const CFileException& e) {
      Record(report, reader, index, e.GetErrorMessage(), 0, e.m_lOsError);
    } catch (const CException& e) {
      Record(report, reader, index, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
      Record(report, reader, index, CZipException(CZipException::memError).DescribeError(),
             CZipException::memError);
    }
  }
  report.cancelled = cancelFlag != 0;
}

void SortByIndex(ExtractReport& report) {
  std::stable_sort(report.failures.begin(), report.failures.end(),
                   [](const EntryFailure& a, const EntryFailure& b) { return a.index < b.index; });
}

// The lanes of an archive (ZipReader::GetLaneCount), taken side by side: lane 0 on the caller's
// thread as a one-lane archive's entries are, each other lane on a worker of its own that writes
// its files itself (a solid archive decodes each lane on a thread of its own again, inside the
// reader). What the workers write
// reaches the caller's callback on the caller's thread, with the caller's own pieces and while
// it waits for them at the end, in pieces no larger than the reader's; when the callback asks to
// stop, or the cancel flag is set, every lane stops at its next piece.
class Lanes {
 public:
  Lanes(ZipReader& reader, ExtractionCallback* callback, const int& cancelFlag)
      : m_reader(reader), m_target(callback), m_cancelFlag(cancelFlag), m_own(*this) {}
  // Leaving early (something unexpected was raised) stops the workers where they are.
  ~Lanes() {
    m_stop = true;
    Join();
  }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // The callback for the caller's own lane.
  ExtractionCallback* Own() { return m_target ? &m_own : nullptr; }

  // Starts a worker for each lane after the first; `action(index, callback)` does one entry.
  // A worker that cannot be had leaves its lane to the caller, after its own.
  template <typename Action>
  void Start(const Action& action) {
    const size_t count = m_reader.GetLaneCount();
    m_workers.reserve(count);
    for (size_t lane = 1; lane < count; ++lane) {
      m_workers.push_back(std::make_unique<Worker>(*this));
      Worker& worker = *m_workers.back();
      worker.first = m_reader.GetLaneFirst(lane);
      worker.end = m_reader.GetLaneFirst(lane + 1);
      try {
        worker.thread = std::thread([this, &worker, action] { Run(worker, action); });
      } catch (const std::system_error&) {
        worker.started = false;
      }
    }
  }

  // Runs the lanes no worker took on this thread, waits for the workers while passing on their
  // progress, and adds their failures to the report, in the order of the entries.
  template <typename Action>
  void Finish(ExtractReport& report, const Action& action) {
    for (auto& worker : m_workers)
      if (!worker->started) Run(*worker, action);
    for (;;) {
      {
        std::unique_lock<platform::Mutex> lock(m_mutex);
        const auto done = [&] {
          for (const auto& worker : m_workers)
            if (!worker->done) return false;
          return true;
        };
        if (done()) break;
        // The caller's callback keeps its window alive and sees a cancel while it waits.
        m_changed.WaitFor(lock, m_target ? 20 : 1000, done);
      }
      Pass(0);
    }
    Join();
    Pass(0);
    for (auto& worker : m_workers)
      for (EntryFailure& failure : worker->report.failures)
        report.failures.push_back(std::move(failure));
    SortByIndex(report);
  }

  bool Stopped() const { return m_stop.load(); }
  const std::atomic<bool>& StopFlag() const { return m_stop; }

 private:
  // The callback of a worker's entries: its pieces wait for the caller's thread.
  class WorkerCallback final : public ExtractionCallback {
   public:
    explicit WorkerCallback(Lanes& lanes) : m_lanes(lanes) {}
    bool OnProgress(uint32_t count) override {
      m_lanes.m_pending.fetch_add(count);
      return !m_lanes.Stopped();
    }

   private:
    Lanes& m_lanes;
  };
  // The callback of the caller's own lane: everything goes to the caller's callback, the
  // workers' pieces with its own.
  class OwnCallback final : public ExtractionCallback {
   public:
    explicit OwnCallback(Lanes& lanes) : m_lanes(lanes) {}
    void BeginEntry(const std::string& name, const std::string& destination) override {
      m_lanes.m_target->m_iKind = m_iKind;
      m_lanes.m_target->BeginEntry(name, destination);
    }
    void SetEntryTotal(uint32_t total) override { m_lanes.m_target->SetEntryTotal(total); }
    void EndEntry() override { m_lanes.m_target->EndEntry(); }
    bool AdvanceProgress(uint32_t count) override { return m_lanes.Pass(count); }
    bool OnProgress(uint32_t count) override { return m_lanes.Pass(count); }

   private:
    Lanes& m_lanes;
  };
  struct Worker {
    explicit Worker(Lanes& lanes) : callback(lanes) {}
    uint16_t first = 0, end = 0;
    std::thread thread;
    bool started = true;
    bool done = false;  // under the mutex
    ExtractReport report;
    WorkerCallback callback;
    ZipReader::LaneWork work;  // its lane's files are its own to finish
  };

  template <typename Action>
  void Run(Worker& worker, const Action& action) {
    for (uint16_t index = worker.first; index < worker.end && !Stopped(); ++index) {
      try {
        std::string problem = action(index, &worker.callback, worker.work);
        if (!problem.empty()) Record(worker.report, m_reader, index, std::move(problem));
      } catch (const CZipException& e) {
        Record(worker.report, m_reader, index, e.GetErrorMessage(), e.m_iCause);
      } catch (const CFileException& e) {
        Record(worker.report, m_reader, index, e.GetErrorMessage(), 0, e.m_lOsError);
      } catch (const CException& e) {
        Record(worker.report, m_reader, index, e.GetErrorMessage());
      } catch (const std::bad_alloc&) {
        Record(worker.report, m_reader, index,
               CZipException(CZipException::memError).DescribeError(), CZipException::memError);
      }
    }
    {
      std::lock_guard<platform::Mutex> lock(m_mutex);
      worker.done = true;
    }
    m_changed.NotifyAll();
  }

  // On the caller's thread: `own` bytes of its own and what the workers wrote to the callback;
  // false when the run is to stop.
  bool Pass(uint32_t own) {
    uint64_t count = uint64_t{own} + m_pending.exchange(0);
    if (m_target && !Stopped() && m_cancelFlag == 0) {
      // Nothing to pass still reaches the callback: it keeps the window alive meanwhile.
      do {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, ZipReader::kPieceSize));
        if (!m_target->AdvanceProgress(piece)) m_stop = true;
        count -= piece;
      } while (count > 0 && !Stopped());
    }
    if (m_cancelFlag != 0) m_stop = true;
    return !Stopped();
  }

  void Join() {
    m_stop = m_stop || m_cancelFlag != 0;
    for (auto& worker : m_workers)
      if (worker->thread.joinable()) worker->thread.join();
  }

  ZipReader& m_reader;
  ExtractionCallback* m_target;
  const int& m_cancelFlag;
  OwnCallback m_own;
  std::atomic<uint64_t> m_pending{0};
  std::atomic<bool> m_stop{false};
  platform::Mutex m_mutex;
  platform::Condition m_changed;
  std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace

ExtractReport ExtractAll(ZipReader& reader, ZipEntryInfo& info, const std::string& folder,
                         int usePassword, const std::string& password, ExtractionCallback* callback,
                         platform::ProgressControl* progressBar, const int* cancelFlag,
                         const EntryFilter& skip) {
  static const int kNeverCancelled = 0;
  if (cancelFlag == nullptr) cancelFlag = &kNeverCancelled;
  if (callback) reader.SetProgressCallback(callback, ZipReader::extractKind);

  uint32_t total = 0;
  for (uint16_t index = 0; index < reader.GetEntryCount() && *cancelFlag == 0; ++index) {
    if (reader.GetEntryInfo(info, index) && !info.IsFolderEntry()) total += info.m_uUncomprSize;
  }
  if (progressBar && progressBar->IsLive()) progressBar->SetRange32(0, static_cast<int32_t>(total));

  ExtractReport report;
  {
    // Each file's time, close and attributes are done on a second thread while the next entry
    // is written. Every file is finished before the report is made; the guard also detaches the
    // closer when something unexpected leaves early.
    zip_internal::FileCloser closer;
    struct Detach {
      ZipReader& reader;
      ~Detach() {
        reader.SetDecodeAhead(false);
        reader.SetFileCloser(nullptr);
      }
    } detach{reader};
    reader.SetFileCloser(&closer);
    // The next entry is decoded on another thread while this one is written.
    reader.SetDecodeAhead(true);
    const auto skipped = [&](uint16_t index) {
      if (!skip) return std::string();
      ZipEntryInfo entry;
      reader.GetEntryInfo(entry, index);
      return skip(index, entry);
    };
    // An entry of the caller's own, the reader removing whatever it wrote for one that fails.
    const auto extract = [&](uint16_t index) {
      closer.SetEntry(index);
      const bool complete =
          reader.ExtractEntry(index, folder, true, nullptr, ZipReader::kPieceSize);
      return complete ? std::string() : std::string(kIncomplete);
    };
    if (reader.GetLaneCount() > 1) {
      // The skip and the password are settled on this thread alone, before the workers start.
      std::vector<std::string> reasons(reader.GetEntryCount());
      for (uint16_t index = 0; index < reasons.size(); ++index) reasons[index] = skipped(index);
      if (usePassword != 0) reader.SetPassword(password.c_str());
      const uint16_t second = reader.GetLaneFirst(1);
      reader.SetDecodeAheadEnd(second);
      Lanes lanes(reader, callback, *cancelFlag);
      reader.SetProgressCallback(lanes.Own(), ZipReader::extractKind);
      const auto laneEntry = [&](uint16_t index, ExtractionCallback* laneCallback,
                                 ZipReader::LaneWork& work) {
        if (!reasons[index].empty()) return reasons[index];
        const bool complete = reader.ExtractLaneEntry(index, &folder, work, laneCallback);
        return complete ? std::string() : std::string(kIncomplete);
      };
      lanes.Start(laneEntry);
      EachEntry(
          reader, *cancelFlag, report,
          [&](uint16_t index) { return reasons[index].empty() ? extract(index) : reasons[index]; },
          0, second, &lanes.StopFlag());
      lanes.Finish(report, laneEntry);
      reader.SetProgressCallback(callback, ZipReader::extractKind);
      report.cancelled = *cancelFlag != 0;
    } else {
      EachEntry(reader, *cancelFlag, report, [&](uint16_t index) {
        std::string reason = skipped(index);
        if (!reason.empty()) return reason;
        if (usePassword != 0) reader.SetPassword(password.c_str());
        return extract(index);
      });
    }
    const std::vector<uint16_t> unfinished = closer.TakeFailures();
    reader.SetFileCloser(nullptr);
    // An entry whose file was handed over had no failure of its own: its place is by its index.
    for (uint16_t index : unfinished) Record(report, reader, index, kIncomplete);
    if (!unfinished.empty()) SortByIndex(report);
  }

  try {
    reader.CloseArchive(0, false);
  } catch (const CException& e) {
    report.closeError = e.GetErrorMessage();
  } catch (const std::bad_alloc&) {
  }
  return report;
}

ExtractReport TestAll(ZipReader& reader, int usePassword, const std::string& password) {
  static const int kNeverCancelled = 0;
  ExtractReport report;
  reader.SetDecodeAhead(true);
  const auto test = [&](uint16_t index) {
    reader.TestEntry(index, ZipReader::kPieceSize);
    return std::string();
  };
  if (reader.GetLaneCount() > 1) {
    if (usePassword != 0) reader.SetPassword(password.c_str());
    const uint16_t second = reader.GetLaneFirst(1);
    reader.SetDecodeAheadEnd(second);
    Lanes lanes(reader, nullptr, kNeverCancelled);
    const auto laneTest = [&](uint16_t index, ExtractionCallback*, ZipReader::LaneWork& work) {
      reader.ExtractLaneEntry(index, nullptr, work, nullptr);
      return std::string();
    };
    lanes.Start(laneTest);
    EachEntry(reader, kNeverCancelled, report, test, 0, second);
    lanes.Finish(report, laneTest);
  } else {
    EachEntry(reader, kNeverCancelled, report, [&](uint16_t index) {
      if (usePassword != 0) reader.SetPassword(password.c_str());
      return test(index);
    });
  }
  reader.SetDecodeAhead(false);
  return report;
}
