// The run of a cached package. A first start extracts, as an uncached one does, into a private
// folder beside the published ones, and publishes it whole with one rename; later starts check
// the published folder cheaply and run it as it is. Nothing here ever runs a folder that failed
// its check: what differs is extracted again in place, and what the program added stays. Nothing
// here deletes a published folder but the removal of a version built before the one starting.
#include "app/cache_run.h"

#include <windows.h>

#include <memory>
#include <set>
#include <vector>

#include "app/cache_manifest.h"
#include "app/launcher_app.h"
#include "app/run_progress.h"
#include "app/run_sequence.h"
#include "app/run_view.h"
#include "cleanup/cleanup_step.h"
#include "cleanup/extraction_folder.h"
#include "cleanup/sweep.h"
#include "digest/sha256.h"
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
constexpr char kBuiltName[] = ".launchpack-built";
constexpr char kProgramFolderName[] = "app";
// A manifest larger than this is no manifest of ours.
constexpr uint64_t kMaxManifest = 64u << 20;
// How often a start goes round (published by another launcher meanwhile, removed meanwhile, ...)
// before it takes a copy of its own for this one run.
constexpr int kAttempts = 3;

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

bool ReadSmallFile(const std::string& path, std::string& text) {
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

// Writes beside the file and then replaces it, so that a reader finds the old text or the new.
bool WriteSmallFile(const std::string& path, const std::string& text) {
  const std::string next = path + ".new";
  platform::File file;
  if (!file.Create(next)) return false;
  try {
    file.Write(text.data(), text.size());
    file.Close();
  } catch (const CFileException&) {
    file.Close();
    platform::RemoveFile(next);
    return false;
  }
  return platform::RenameFile(next, path) || (platform::RemoveFile(next), false);
}

// The build time of the version published in a key folder; 0 when it is not known (a folder
// published by a launcher that did not record it).
int64_t PublishedBuildTime(const std::string& keyFolder) {
  std::string text;
  if (!ReadSmallFile(keyFolder + "\\" + kBuiltName, text)) return 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return ReadBuildTime(text);
}

// True when the archive is the one the header's keys were made for: its central directory,
// which holds every entry's size and CRC, hashes to the CacheIndex. A package without one (or
// with another archive put in after the build) never uses published files.
bool MatchesIndex(ZipReader& reader, const LaunchSettings& settings) {
  if (settings.m_strCacheIndex.empty()) return false;
  std::vector<uint8_t> catalogue;
  try {
    catalogue = reader.CatalogueBytes();
  } catch (const CException&) {
    return false;
  }
  Sha256 hash;
  hash.Update(catalogue.data(), catalogue.size());
  return hash.HexDigest() == settings.m_strCacheIndex;
}

// A key folder and its program folder are real folders (no links) and what the manifest names
// is there as it was published.
bool PassesCheck(const std::string& keyFolder) {
  const std::string files = keyFolder + "\\" + kProgramFolderName;
  if (!platform::IsRealFolder(keyFolder) || !platform::IsRealFolder(files)) return false;
  std::string manifest;
  return ReadSmallFile(keyFolder + "\\" + kManifestName, manifest) && TreeMatches(files, manifest);
}

// Holds the key folder's lock shared and checks the folder against its manifest. True: it may be
// run, and `lock` keeps it from being removed meanwhile.
bool UsePublished(const std::string& keyFolder, platform::FolderLock& lock) {
  if (!platform::IsRealFolder(keyFolder) || !platform::IsOwnedByCurrentUser(keyFolder) ||
      lock.Open(keyFolder, false) != LockResult::kHeld)
    return false;
  if (PassesCheck(keyFolder)) return true;
  lock.Close();
  return false;
}

// True when the path below `folder`, or a folder on the way to it, is a link: nothing there is
// touched. Below a missing folder there is nothing to follow.
bool LinkOnTheWay(const std::string& folder, const std::string& relative) {
  for (size_t end = 0; end != std::string::npos;) {
    end = relative.find('\\', end + 1);
    const uint32_t attributes = platform::GetAttributes(folder + "\\" + relative.substr(0, end));
    if (attributes == platform::kInvalidAttributes) return false;
    if ((attributes & platform::kAttrReparsePoint) != 0) return true;
  }
  return false;
}

enum class Repair {
  kDone,    // every file of the manifest is as published again
  kBusy,    // a launcher uses the folder: it is repaired by a later start
  kFailed,  // it could not be repaired (or is not ours to repair)
};

// Extracts again, in place, the files of a published folder that are missing or differ from
// what was published (a program that rewrote a file it was shipped with, a file deleted by
// hand); files that the program added are left as they are. Without a manifest every file of the
// archive is extracted again. Only while nobody else uses the folder.
Repair RepairPublished(const std::string& keyFolder, const std::string& archivePath,
                       const LaunchSettings& settings, const int* cancelFlag) {
  platform::FolderLock lock;
  switch (lock.Open(keyFolder, true)) {
    case LockResult::kHeld:
      break;
    case LockResult::kAbsent:
      // A folder of ours without its lock (removed by hand, or a publish under way that this
      // then finishes): it is marked as ours again, unless another launcher does so first.
      if (!lock.Create(keyFolder)) return Repair::kBusy;
      break;
    default:
      return Repair::kBusy;
  }
  // Held alone: nobody runs or removes the folder meanwhile, and it cannot be moved away and
  // replaced. A link found now is left alone.
  const std::string files = keyFolder + "\\" + kProgramFolderName;
  if (!platform::IsRealFolder(keyFolder) || !platform::IsOwnedByCurrentUser(keyFolder))
    return Repair::kFailed;
  if (!platform::PathExists(files)) platform::CreateFolder(files);
  if (!platform::IsRealFolder(files)) return Repair::kFailed;

  std::string manifest;
  std::vector<std::string> damaged, named;
  const bool haveManifest = ReadSmallFile(keyFolder + "\\" + kManifestName, manifest) &&
                            FindDamaged(files, manifest, damaged, &named);
  const std::set<std::string> wanted(damaged.begin(), damaged.end());

  ZipReader reader;
  try {
    reader.OpenArchive(archivePath);
  } catch (const CException&) {
    return Repair::kFailed;
  }
  static const char kSkipped[] = "not damaged";
  std::vector<std::string> extracted;
  bool cleared = true;
  auto choose = [&](uint16_t index, const ZipEntryInfo& info) -> std::string {
    if (info.IsFolderEntry()) return haveManifest ? kSkipped : "";
    std::string relative;
    try {
      relative = reader.DestinationOf(index);
    } catch (const CException&) {
      return "";  // fails as it did when it was first extracted
    }
    if (haveManifest && wanted.count(relative) == 0) return kSkipped;
    // The damaged file makes way. A link in its place or on the way to it is never touched, nor
    // followed: the repair fails, and the folder is left as it is.
    const std::string path = files + "\\" + relative;
    if (LinkOnTheWay(files, relative)) {
      cleared = false;
      return kSkipped;
    }
    if (platform::GetAttributes(path) != platform::kInvalidAttributes) {
      platform::SetAttributes(path, 0x80);  // a read-only file can be removed
      if (!platform::RemoveFile(path)) cleared = false;
    }
    extracted.push_back(relative);
    return "";
  };
  ZipEntryInfo info;
  const ExtractReport report =
      ExtractAll(reader, info, files, settings.m_nUsePW, settings.m_strPassword, nullptr, nullptr,
                 cancelFlag, choose);
  if (report.cancelled || !report.closeError.empty() || !cleared) return Repair::kFailed;
  for (const EntryFailure& failure : report.failures)
    if (failure.error != kSkipped) return Repair::kFailed;
  std::string repaired;
  if (!DescribeFiles(files, haveManifest ? named : extracted, repaired) ||
      !WriteSmallFile(keyFolder + "\\" + kManifestName, repaired))
    return Repair::kFailed;
  if (PublishedBuildTime(keyFolder) != settings.m_nCacheBuilt && settings.m_nCacheBuilt > 0)
    WriteSmallFile(keyFolder + "\\" + kBuiltName, std::to_string(settings.m_nCacheBuilt));
  return Repair::kDone;
}

// Moves the complete staging folder to the key's place. True when it is published and `inUse`
// holds its lock, shared, from the first moment on.
bool Publish(cleanup::ExtractionFolder& staging, const std::string& keyFolder,
             platform::FolderLock& inUse) {
  // A folder with an open file in it cannot be renamed, so the lock goes; its file goes with it:
  // a folder without one is no launcher's to remove, so no sweep takes it in the meantime.
  staging.OwnerLock().Release();
  if (!platform::RenameFolder(staging.Path(), keyFolder)) {
    staging.Lock();  // still this run's own, to run once or to remove
    return false;
  }
  staging.Disown();
  // Another launcher may have found it without a lock and taken it first: then it goes round.
  return inUse.Create(keyFolder, false);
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
  // Folders that another user made first (in a shared /T: folder, say) could hold anything, and
  // a link where a folder of ours should be leads to folders that are not ours: the package then
  // runs as an uncached one and leaves them as they are.
  const std::string root = base + "\\" + kCacheFolderName;
  const std::string appFolder = AppFolder(base, settings);
  if (!EnsurePrivateFolder(root) || !platform::IsOwnedByCurrentUser(root) ||
      !EnsurePrivateFolder(appFolder) || !platform::IsOwnedByCurrentUser(appFolder))
    return false;
  const std::string keyFolder = appFolder + "\\" + settings.m_strCacheKey;
  const std::string keyProgramFolder = keyFolder + "\\" + kProgramFolderName;
  if (platform::PathExists(keyFolder) &&
      (!platform::IsRealFolder(keyFolder) || !platform::IsOwnedByCurrentUser(keyFolder)))
    return false;
  {
    // Another archive (changed after the build) never runs the files published for this one.
    ZipReader reader;
    if (!OpenOwnArchive(reader)) return true;
    if (!MatchesIndex(reader, settings)) return false;
  }

  // A copy of this run's own, extracted beside the published folders.
  std::unique_ptr<cleanup::ExtractionFolder> staging;
  bool locked = false, complete = false;
  // False when the run ends here (cancelled, or a failure already told).
  auto extract = [&]() -> bool {
    unsigned long error = 0;
    staging =
        std::make_unique<cleanup::ExtractionFolder>(ChooseExtractionFolderIn(appFolder, error));
    if (!staging->Owns()) {
      Fail(platform::SystemErrorMessage(error), error);
      return false;
    }
    locked = staging->Lock();
    const std::string files = staging->Path() + "\\" + kProgramFolderName;
    if (!platform::CreateFolder(files)) {
      error = platform::LastError();
      Fail(platform::SystemErrorMessage(error), error);
      return false;
    }
    ZipReader reader;
    ZipEntryInfo info;
    if (!OpenOwnArchive(reader)) return false;
    RunProgress progress(view);
    const ExtractReport report =
        ExtractAll(reader, info, files, settings.m_nUsePW, settings.m_strPassword, &progress,
                   &progress, cancelFlag);
    if (StopsForFailedEntry(report)) return false;
    if (*cancelFlag != 0 || settings.m_strRun.empty()) return false;
    if (view.IsShown()) view.Hide();
    // Only a complete extraction is published; anything less serves this one run, as an
    // uncached package's folder does, and goes.
    std::string manifest;
    complete =
        locked && report.Ok() && DescribeTree(files, manifest) &&
        WriteSmallFile(staging->Path() + "\\" + kManifestName, manifest) &&
        (settings.m_nCacheBuilt == 0 || WriteSmallFile(staging->Path() + "\\" + kBuiltName,
                                                       std::to_string(settings.m_nCacheBuilt)));
    return true;
  };

  platform::FolderLock inUse;
  bool ready = false;
  for (int attempt = 0; attempt < kAttempts && !ready; ++attempt) {
    if (UsePublished(keyFolder, inUse)) {
      ready = true;
    } else if (platform::PathExists(keyFolder)) {
      // Published, but not as it was: repaired in place, or, while another launcher runs it (or
      // it cannot be repaired), left for later while this run takes a copy of its own.
      if (!platform::IsRealFolder(keyFolder) ||
          RepairPublished(keyFolder, OwnFile(), settings, cancelFlag) != Repair::kDone)
        break;
    } else {
      if (!staging || !staging->Owns()) {
        if (!extract()) return true;
        if (!complete) break;
      }
      ready = Publish(*staging, keyFolder, inUse) && PassesCheck(keyFolder);
      if (!ready) inUse.Close();
    }
  }

  if (!ready) {
    // This one run from a copy of its own, removed afterwards as an uncached package's is.
    if (!staging || !staging->Owns()) {
      if (!extract()) return true;
    }
    if (view.IsShown()) view.Hide();
    if (!locked || staging->OwnerLock().Held() || staging->Lock())
      StartProgram(view, staging->Path() + "\\" + kProgramFolderName, settings,
                   staging->OwnerLock(), programRan);
    else
      m_app.m_nExitCode = ERROR_FILE_NOT_FOUND;
    return true;
  }
  if (staging) staging->CleanUp();  // extracted, but another launcher published first

  // Versions of this app built before this one, which no launcher runs any more. Versions built
  // later, or whose build time is not known, stay.
  const int64_t built = settings.m_nCacheBuilt;
  cleanup::RemoveUnusedKeys(appFolder, settings.m_strCacheKey, cleanup::kSweepBudgetMs,
                            [built](const std::string& folder) {
                              const int64_t other = PublishedBuildTime(folder);
                              return built > 0 && other > 0 && other < built;
                            });
  if (view.IsShown()) view.Hide();
  StartProgram(view, keyProgramFolder, settings, inUse, programRan);
  return true;
}
