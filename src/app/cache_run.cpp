// The run of a cached package. A first start extracts, as an uncached one does, into a private
// folder beside the published ones, and publishes it whole with one rename; later starts check
// the published folder cheaply and run it as it is. Nothing here ever runs a folder that failed
// its check: such a folder is extracted afresh.
#include "app/cache_run.h"

#include <windows.h>

#include "app/cache_manifest.h"
#include "app/launcher_app.h"
#include "app/run_progress.h"
#include "app/run_sequence.h"
#include "app/run_view.h"
#include "cleanup/cleanup_step.h"
#include "cleanup/extraction_folder.h"
#include "cleanup/sweep.h"
#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "package/launch_settings.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/ui.h"

namespace {

constexpr char kCacheFolderName[] = "Launchpack";
constexpr char kManifestName[] = ".launchpack-manifest";
constexpr char kProgramFolderName[] = "app";
// A manifest larger than this is no manifest of ours.
constexpr uint64_t kMaxManifest = 64u << 20;

using LockResult = platform::FolderLock::Result;

std::string AppFolder(const std::string& base, const LaunchSettings& settings) {
  return base + "\\" + kCacheFolderName + "\\" + settings.m_strCacheApp;
}

std::string DefaultBase(const std::string& baseOption) {
  return baseOption.empty() ? platform::LocalAppDataFolder() : baseOption;
}

// Makes a missing folder private to the user; true when a real folder (no link) is there, also
// when another launcher made it in the meantime.
bool EnsurePrivateFolder(const std::string& path) {
  return platform::IsRealFolder(path) || platform::CreatePrivateFolder(path) ||
         platform::IsRealFolder(path);
}

bool ReadManifest(const std::string& path, std::string& text) {
  platform::File file;
  if (!file.OpenRead(path)) return false;
  try {
    const uint64_t size = file.Size();
    if (size == 0 || size > kMaxManifest) return false;
    text.resize(static_cast<size_t>(size));
    return file.ReadAt(0, &text[0], text.size()) == text.size();
  } catch (const CFileException&) {
    return false;
  }
}

bool WriteManifest(const std::string& path, const std::string& text) {
  platform::File file;
  if (!file.Create(path)) return false;
  try {
    file.Write(text.data(), text.size());
    file.Close();
    return true;
  } catch (const CFileException&) {
    return false;
  }
}

// Holds the key folder's lock shared and checks the folder against its manifest. True: it may be
// run, and `lock` keeps it from being removed meanwhile.
bool UsePublished(const std::string& keyFolder, platform::FolderLock& lock) {
  if (!platform::IsRealFolder(keyFolder) || !platform::IsOwnedByCurrentUser(keyFolder) ||
      lock.Open(keyFolder, false) != LockResult::kHeld)
    return false;
  std::string manifest;
  if (ReadManifest(keyFolder + "\\" + kManifestName, manifest) &&
      TreeMatches(keyFolder + "\\" + kProgramFolderName, manifest))
    return true;
  lock.Close();
  return false;
}

// Removes a published folder that failed its check, unless a launcher still runs it.
void RemoveDamaged(const std::string& keyFolder) {
  platform::FolderLock lock;
  switch (lock.Open(keyFolder, true)) {
    case LockResult::kHeld:
      cleanup::CleanUpLockedFolder(keyFolder, lock, 0, true);
      break;
    case LockResult::kAbsent:
      // Only launchers make key folders here, each with its lock: one without is a removal that
      // stopped half-way (a file was held), which nobody can be using.
      cleanup::CleanUpExtractionFolder(keyFolder);
      break;
    default:
      break;
  }
}

// Moves the staging folder to the key's place. True when the key is published afterwards, by
// this run or by another launcher that was faster; the staging folder is then this run's no more,
// or still this run's to remove.
bool Publish(cleanup::ExtractionFolder& staging, const std::string& keyFolder) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A folder with an open file in it cannot be renamed: the lock is let go for the moment.
    staging.OwnerLock().Close();
    if (platform::RenameFolder(staging.Path(), keyFolder)) {
      staging.Disown();
      return true;
    }
    if (staging.OwnerLock().Open(staging.Path(), true) != LockResult::kHeld) {
      // Another launcher's sweep took it in that moment and removes it.
      staging.Disown();
      return platform::IsRealFolder(keyFolder);
    }
    if (!platform::IsRealFolder(keyFolder)) return false;
    platform::FolderLock look;
    if (UsePublished(keyFolder, look)) return true;  // another launcher published it first
    RemoveDamaged(keyFolder);
  }
  return false;
}

}  // namespace

bool IsPublished(const std::string& baseOption, const LaunchSettings& settings) {
  const std::string base = DefaultBase(baseOption);
  return !base.empty() && platform::PathExists(AppFolder(base, settings) + "\\" +
                                               settings.m_strCacheKey + "\\" + kManifestName);
}

bool RunSequence::RunCached(const LaunchSettings& settings, RunView& view, bool& programRan) {
  const int* cancelFlag = view.CancelFlag();
  const std::string base = DefaultBase(m_app.m_strBaseFolder);
  if (base.empty()) return false;
  // Folders that another user made first (in a shared /T: folder, say) could hold anything.
  const std::string root = base + "\\" + kCacheFolderName;
  const std::string appFolder = AppFolder(base, settings);
  if (!EnsurePrivateFolder(root) || !platform::IsOwnedByCurrentUser(root) ||
      !EnsurePrivateFolder(appFolder) || !platform::IsOwnedByCurrentUser(appFolder))
    return false;
  const std::string keyFolder = appFolder + "\\" + settings.m_strCacheKey;
  const std::string keyProgramFolder = keyFolder + "\\" + kProgramFolderName;

  platform::FolderLock inUse;
  if (!UsePublished(keyFolder, inUse)) {
    // A first start, or a published folder that no longer passes: extract afresh, beside it.
    if (platform::PathExists(keyFolder)) RemoveDamaged(keyFolder);
    unsigned long error = 0;
    cleanup::ExtractionFolder staging(ChooseExtractionFolderIn(appFolder, error));
    if (!staging.Owns()) {
      Fail(platform::SystemErrorMessage(error), error);
      return true;
    }
    const bool locked = staging.Lock();
    const std::string files = staging.Path() + "\\" + kProgramFolderName;
    if (!platform::CreateFolder(files)) {
      error = platform::LastError();
      Fail(platform::SystemErrorMessage(error), error);
      return true;
    }
    ZipReader reader;
    ZipEntryInfo info;
    if (!OpenOwnArchive(reader)) return true;
    RunProgress progress(view);
    const ExtractReport report =
        ExtractAll(reader, info, files, settings.m_nUsePW, settings.m_strPassword, &progress,
                   &progress, cancelFlag);
    if (StopsForFailedEntry(report)) return true;
    if (*cancelFlag != 0 || settings.m_strRun.empty()) return true;
    if (view.IsShown()) view.Hide();
    // Only a complete extraction is published; anything less serves this one run, as an
    // uncached package's folder does, and goes.
    std::string manifest;
    const bool published = locked && report.Ok() && DescribeTree(files, manifest) &&
                           WriteManifest(staging.Path() + "\\" + kManifestName, manifest) &&
                           Publish(staging, keyFolder) && UsePublished(keyFolder, inUse);
    if (!published) {
      if (staging.Owns() && (!locked || staging.OwnerLock().Held())) {
        StartProgram(files, settings, staging.OwnerLock(), programRan);
      } else {
        m_app.m_nExitCode = ERROR_FILE_NOT_FOUND;
      }
      return true;
    }
    staging.CleanUp();  // a copy of its own, when another launcher published first
  }

  // Versions of this app that no launcher runs any more.
  cleanup::RemoveUnusedKeys(appFolder, settings.m_strCacheKey, cleanup::kSweepBudgetMs);
  if (view.IsShown()) view.Hide();
  StartProgram(keyProgramFolder, settings, inUse, programRan);
  return true;
}
