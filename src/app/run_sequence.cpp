#include "app/run_sequence.h"

#include <windows.h>

#include <new>

#include "app/command_line.h"
#include "app/data_segment.h"
#include "app/launch_and_wait.h"
#include "app/launch_settings.h"
#include "app/launcher_app.h"
#include "cleanup/cleanup_step.h"
#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "platform/file.h"
#include "platform/ui.h"

namespace {

// Exit codes of runs that start nothing although they should have started a program.
constexpr unsigned long kNoDataSegment = ERROR_BAD_FORMAT;       // 11
constexpr unsigned long kDamagedArchive = ERROR_FILE_CORRUPT;    // 1392
constexpr unsigned long kUnreadableArchive = ERROR_OPEN_FAILED;  // 110
constexpr unsigned long kProgramMissing = ERROR_FILE_NOT_FOUND;  // 2

// A file exception's text is shown through a fixed buffer of 1000 characters.
std::string LimitedText(std::string text) {
  if (text.size() > 999) text.resize(999);
  return text;
}

}  // namespace

RunSequence::RunSequence(LauncherApp& app) : m_app(app) {
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0) {
    platform::ShowMessage("Could not get module name");
  } else {
    m_strModulePath = path;
  }
}

bool RunSequence::IsSilentByHeader() {
  LaunchSettings settings;
  ReadLaunchSettings(LocateDataSegment(m_strModulePath), settings);
  return settings.m_nProg == 0;
}

std::string RunSequence::ChooseExtractionFolder(unsigned long& error) {
  platform::WaitCursor wait;
  std::string base = m_app.m_strBaseFolder;
  if (base.empty()) {
    char temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n > MAX_PATH) {
      error = n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
      return std::string();
    }
    base.assign(temp, n);
    while (!base.empty() && base.back() == '\\') base.pop_back();
  }
  // The folder is made here, at once: a name that another launcher takes first is skipped, so
  // two launchers started together never share a folder. It is made private to this user, so
  // that nobody else who can write to the base folder can change what is about to be started.
  for (int n = 0; n >= 0; ++n) {
    std::string candidate = base + "\\qb_ext_temp_" + std::to_string(n);
    if (platform::CreatePrivateFolder(candidate)) return candidate;
    DWORD reason = platform::LastError();
    if (reason != ERROR_ALREADY_EXISTS && reason != ERROR_FILE_EXISTS) {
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

void RunSequence::Execute() {
  int ownCancelFlag = 0;
  if (m_pCancelFlag == nullptr) m_pCancelFlag = &ownCancelFlag;
  {
    platform::WaitCursor wait;

    bool segmentFound = false;
    const std::string header = LocateDataSegment(m_strModulePath, &segmentFound);
    LaunchSettings settings;
    ReadLaunchSettings(header, settings);

    if (DialogIsLive())
      m_pDialog->SetText(settings.m_strTitle.empty() ? "Loading" : settings.m_strTitle);

    unsigned long folderError = 0;
    const std::string folder = ChooseExtractionFolder(folderError);
    if (folder.empty()) {
      Fail(platform::SystemErrorMessage(folderError), folderError);
      PostQuitMessage(0);
      return;
    }

    ZipReader reader;
    ZipEntryInfo info;
    try {
      reader.OpenArchive(m_strModulePath, 1, 0);
    } catch (const CZipException& e) {
      Fail(e.DescribeError(), kDamagedArchive);
    } catch (const CFileException& e) {
      Fail(LimitedText(e.GetErrorMessage()), e.m_lOsError != 0 ? e.m_lOsError : kUnreadableArchive);
    } catch (const CException&) {
      m_app.m_nExitCode = static_cast<int>(kUnreadableArchive);
    } catch (const std::bad_alloc&) {
      m_app.m_nExitCode = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (m_app.m_nExitCode != 0) {
      RemoveDirectoryA(folder.c_str());
      PostQuitMessage(0);
      return;
    }

    ExtractAll(reader, info, folder, settings.m_nUsePW, settings.m_strPassword, m_pCallback,
               m_pProgressBar, m_pCancelFlag);

    if (!settings.m_strRun.empty() && *m_pCancelFlag == 0) {
      if (DialogIsLive()) m_pDialog->Hide();
      const std::string program = folder + "\\" + settings.m_strRun;
      std::string arguments = BuildArgumentText(CommandLineArguments());
      if (platform::PathExists(program)) {
        arguments += SfxSourceArgument(m_strModulePath);
        m_app.m_nExitCode = LaunchAndWait(program, arguments, folder, 1, 0);
      } else {
        // Nothing to start (a wrong password, a damaged entry, a misspelt name): not a success.
        m_app.m_nExitCode = static_cast<int>(kProgramMissing);
      }
    } else if (!segmentFound) {
      m_app.m_nExitCode = static_cast<int>(kNoDataSegment);
    }

    cleanup::CleanUpExtractionFolder(folder);
  }

  if (*m_pCancelFlag != 0)
    MessageBoxA(DialogIsLive() ? m_pDialog->m_hWnd : nullptr, "Extraction Cancelled", "Status",
                MB_OK | MB_ICONWARNING);
  PostQuitMessage(0);
}
