#include "app/run_sequence.h"

#include <windows.h>

#include <new>
#include <string>

#include "app/cache_run.h"
#include "app/command_line.h"
#include "app/data_segment.h"
#include "app/launch_and_wait.h"
#include "app/launcher_app.h"
#include "app/run_progress.h"
#include "app/run_view.h"
#include "cleanup/extraction_folder.h"
#include "cleanup/sweep.h"
#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "package/launch_settings.h"
#include "platform/file.h"
#include "platform/ui.h"
#include "platform/wide.h"

namespace {

// Exit codes of runs that start nothing although they should have started a program.
constexpr unsigned long kNoDataSegment = ERROR_BAD_FORMAT;       // 11
constexpr unsigned long kDamagedArchive = ERROR_FILE_CORRUPT;    // 1392
constexpr unsigned long kUnreadableArchive = ERROR_OPEN_FAILED;  // 110
constexpr unsigned long kProgramMissing = ERROR_FILE_NOT_FOUND;  // 2
constexpr unsigned long kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;  // 8

// The archive is opened for reading only, as one file (no split volumes).
constexpr int kOpenReadOnly = 1;
constexpr int kSingleVolume = 0;

// A file exception's text is shown through a fixed buffer of 1000 characters. The text is UTF-8:
// a cut never splits a character.
std::string LimitedText(std::string text) {
  if (text.size() <= 999) return text;
  size_t size = 999;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

// The exit code for an entry that could not be extracted: the system's code when there is one
// (a full disk, say), else what its kind of failure means.
unsigned long ExitCodeFor(const EntryFailure& failure) {
  if (failure.systemError != 0) return failure.systemError;
  if (failure.cause == CZipException::memError) return kOutOfMemory;
  return kDamagedArchive;
}

// What extracting the archive writes below its folder, by the names the reader writes it under;
// entries whose names it refuses write nothing.
cleanup::WrittenTree WrittenBy(const ZipReader& reader) {
  cleanup::WrittenTree tree;
  ZipEntryInfo info;
  for (uint16_t index = 0; index < reader.GetEntryCount(); ++index) {
    if (!reader.GetEntryInfo(info, index)) continue;
    try {
      (info.IsFolderEntry() ? tree.folders : tree.files).push_back(reader.DestinationOf(index));
    } catch (const CZipException&) {
    }
  }
  return tree;
}

// True for a path on a drive (C:\...) or a share (\\server\...), or one in the verbatim form: what
// the system gives as a module's path, unless a device took its name.
bool IsFullPath(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return true;
  return path.rfind("\\\\", 0) == 0 && path.rfind("\\\\.\\", 0) != 0;
}

// The launcher's own path as it was started. A name like a device's (con.exe) can make the
// module's name the device's ("con" under Wine); the name of the process's image, which the
// system keeps from the file it mapped, stands in then.
std::string OwnPath() {
  // Not platform::ExecutablePath: its file also holds the random source, whose import (bcrypt.dll)
  // a launcher must not carry.
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string module = n == 0 ? std::string() : platform::Narrow(path, n);
  if (IsFullPath(module)) return module;
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (QueryFullProcessImageNameW(GetCurrentProcess(), 0, &image[0], &size))
    return platform::Narrow(image.data(), size);
  return module;
}

}  // namespace

RunSequence::RunSequence(LauncherApp& app) : m_strModulePath(OwnPath()), m_app(app) {
  if (m_strModulePath.empty()) platform::ShowMessage("Could not get module name");
}

std::string RunSequence::OwnFile() const { return platform::VerbatimPath(m_strModulePath); }

bool RunSequence::IsSilentByHeader() {
  LaunchSettings settings;
  ReadLaunchSettings(LocateDataSegment(OwnFile()), settings);
  // A cached package that has been published starts without extracting, so without a window.
  return settings.m_nProg == 0 ||
         (settings.m_bCached && IsPublished(m_app.m_strBaseFolder, settings));
}

std::string RunSequence::ChooseExtractionFolder(unsigned long& error) {
  std::string base = m_app.m_strBaseFolder;
  if (base.empty()) {
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n > MAX_PATH) {
      error = n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
      return std::string();
    }
    base = platform::Narrow(temp, n);
    while (!base.empty() && base.back() == '\\') base.pop_back();
  }
  return ChooseExtractionFolderIn(base, error);
}

std::string RunSequence::ChooseExtractionFolderIn(const std::string& base, unsigned long& error) {
  platform::WaitCursor wait;
  // Leftovers first, so that their numbers are free again. With nothing to remove this is one
  // listing of the base folder and one failed open per running launcher's folder.
  cleanup::SweepAbandonedFolders(base, cleanup::kSweepBudgetMs);
  // The folder is made here, at once: a name that another launcher takes first is skipped, so
  // two launchers started together never share a folder. It is made private to this user, so
  // that nobody else who can write to the base folder can change what is about to be started.
  for (int n = 0; n >= 0; ++n) {
    std::string candidate = base + "\\" + cleanup::kExtractionFolderPrefix + std::to_string(n);
    if (platform::CreatePrivateFolder(candidate)) return candidate;
    const platform::OsError reason = platform::LastError();
    if (!platform::IsAlreadyExistsError(reason)) {
      error = reason;
      return std::string();
    }
  }
  error = ERROR_ALREADY_EXISTS;
  return std::string();
}

void RunSequence::Fail(const std::string& message, unsigned long error) {
  platform::ShowMessage(message);
  m_app.m_nExitCode = static_cast<int>(error);
}

bool RunSequence::OpenOwnArchive(ZipReader& reader) {
  try {
    reader.OpenArchive(OwnFile(), kOpenReadOnly, kSingleVolume);
    return true;
  } catch (const CZipException& e) {
    Fail(e.DescribeError(), kDamagedArchive);
  } catch (const CFileException& e) {
    // Named as the user knows it.
    const CFileException shown(e.m_lOsError, m_strModulePath);
    Fail(LimitedText(shown.GetErrorMessage()),
         e.m_lOsError != 0 ? e.m_lOsError : kUnreadableArchive);
  } catch (const CException&) {
    m_app.m_nExitCode = static_cast<int>(kUnreadableArchive);
  } catch (const std::bad_alloc&) {
    m_app.m_nExitCode = static_cast<int>(kOutOfMemory);
  }
  return false;
}

bool RunSequence::StopsForFailedEntry(const ExtractReport& report) {
  if (report.cancelled || report.failures.empty()) return false;
  // One password serves every entry. A wrong one passes an entry's one-byte check about once in
  // 256, and that entry's data then fail as damaged: such failures are the wrong password's too,
  // and the run ends as a wrong password ends it.
  for (const EntryFailure& failure : report.failures)
    if (failure.cause == CZipException::badPassword) return false;
  const EntryFailure& failure = report.failures.front();
  Fail("Could not extract " + failure.name + ": " + failure.error, ExitCodeFor(failure));
  return true;
}

void RunSequence::StartProgram(RunView& view, const std::string& folder,
                               const LaunchSettings& settings, platform::FolderLock& lock,
                               bool& programRan) {
  if (!view.EndCancellation()) return;
  const std::string program = folder + "\\" + settings.m_strRun;
  if (!platform::PathExists(program)) {
    // Nothing to start (a wrong password, a damaged entry, a misspelt name): not a success.
    m_app.m_nExitCode = static_cast<int>(kProgramMissing);
    return;
  }
  // The launcher's path: a last argument, a variable for the program alone, or both.
  const std::string arguments =
      ProgramArguments(CommandLineArguments(), m_strModulePath, settings.m_eSourceIn);
  const ProgramVariable source{kSourceVariable, m_strModulePath};
  const bool inEnvironment = settings.m_eSourceIn != SourceIn::kArgument;
  // The program holds the folder's lock too: should the launcher be killed, the folder is still
  // in use for as long as the program runs.
  HandToProgram(lock.InheritableHandle());
  m_app.m_nExitCode = LaunchAndWait(program, arguments, folder, kWaitForProgram, kShowNormal,
                                    inEnvironment ? &source : nullptr);
  HandToProgram(nullptr);
  programRan = true;
}

void RunSequence::Execute() {
  SilentRunView silent;
  RunView& view = m_pView != nullptr ? *m_pView : silent;
  const int* cancelFlag = view.CancelFlag();
  bool programRan = false;
  try {
    platform::WaitCursor wait;

    bool segmentFound = false;
    const std::string header = LocateDataSegment(OwnFile(), &segmentFound);
    LaunchSettings settings;
    ReadLaunchSettings(header, settings);

    if (view.IsShown())
      view.SetTitle(settings.m_strTitle.empty() ? "Loading" : settings.m_strTitle);

    if (settings.m_bCached && RunCached(settings, view, programRan)) {
      if (*cancelFlag != 0) platform::ShowWarning("Extraction Cancelled", "Status");
      PostQuitMessage(0);
      return;
    }

    unsigned long folderError = 0;
    cleanup::ExtractionFolder folder(ChooseExtractionFolder(folderError));
    if (!folder.Owns()) {
      Fail(platform::SystemErrorMessage(folderError), folderError);
      PostQuitMessage(0);
      return;
    }
    // Marks the folder as this run's own, for the sweep of a later launcher should this one be
    // killed. Without a lock the run goes on as before.
    folder.Lock();

    ZipReader reader;
    ZipEntryInfo info;
    if (!OpenOwnArchive(reader)) {
      folder.RemoveEmpty();
      PostQuitMessage(0);
      return;
    }

    // Known before the reader closes the archive: the clean-up deletes it by name.
    const cleanup::WrittenTree written = WrittenBy(reader);
    RunProgress progress(view);
    const ExtractReport report =
        ExtractAll(reader, info, folder.Path(), settings.m_nUsePW, settings.m_strPassword,
                   &progress, &progress, cancelFlag);

    // A program is never started from an extraction that lost a file.
    const bool failed = StopsForFailedEntry(report);
    if (!failed && !settings.m_strRun.empty() && *cancelFlag == 0) {
      if (view.IsShown()) view.Hide();
      StartProgram(view, folder.Path(), settings, folder.OwnerLock(), programRan);
    } else if (!failed && !segmentFound) {
      m_app.m_nExitCode = static_cast<int>(kNoDataSegment);
    }

    folder.CleanUp(&written);
  } catch (const std::bad_alloc&) {
    // The folder's owner has cleaned it up on the way out. A program that ran keeps its code.
    if (!programRan) m_app.m_nExitCode = static_cast<int>(kOutOfMemory);
  }

  if (*cancelFlag != 0) platform::ShowWarning("Extraction Cancelled", "Status");
  PostQuitMessage(0);
}
