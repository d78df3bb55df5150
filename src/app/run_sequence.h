// One complete run of the launcher: settings, extraction folder, extraction, launch and wait,
// clean-up, cancellation notice, quit request.
#pragma once

#include <string>

class LauncherApp;
class RunView;
class ZipReader;
struct ExtractReport;
struct LaunchSettings;
namespace platform {
class FolderLock;
}

class RunSequence {
 public:
  explicit RunSequence(LauncherApp& app);
  virtual ~RunSequence() = default;

  void Execute();
  // True when the header asks for a run without the progress window (Prog 0).
  bool IsSilentByHeader();
  // Creates and returns a fresh folder "<base>\qb_ext_temp_<n>" under the /T: folder or the
  // temporary folder; empty text (and the error in `error`) when none can be made. The caller
  // owns the folder from here on (cleanup::ExtractionFolder).
  std::string ChooseExtractionFolder(unsigned long& error);
  // The same below `base`, after removing the folders there that launchers killed before they
  // could clean up left behind (cleanup::SweepAbandonedFolders).
  std::string ChooseExtractionFolderIn(const std::string& base, unsigned long& error);

  // What shows the run: the progress dialog in a dialog run, the console launcher's view in its
  // runs (nothing shown, Ctrl+C cancels). Null in another silent run, which shows nothing and is
  // never cancelled.
  RunView* m_pView = nullptr;

  std::string m_strModulePath;

 private:
  // Shows why the run cannot go on and ends it with `error` as the exit code.
  void Fail(const std::string& message, unsigned long error);
  // The launcher's own file, named so that no device name captures it (a package called
  // con.exe reads itself, not the console).
  std::string OwnFile() const;
  // Opens the launcher's own file as the archive; false (the reason shown, the exit code set)
  // when it cannot be opened.
  bool OpenOwnArchive(ZipReader& reader);
  // After the extraction: true when an entry failed for any reason but a cancellation or a wrong
  // password (whose run ends as the program's absence says; once any entry met a wrong password,
  // the other failures count as its too). The first failed entry and its
  // reason are shown, and the exit code is its system code (ERROR_FILE_CORRUPT for damaged data);
  // nothing may be started then. Both the plain and the cached run ask this.
  bool StopsForFailedEntry(const ExtractReport& report);
  // Starts the Run program from `folder` with the launcher's arguments, hands it `lock` (the
  // folder's, held by this run) and waits; sets the exit code. `programRan` tells whether it ran.
  // Nothing starts when `view` was cancelled before (a console's Ctrl+C, say), and from then on
  // `view` takes no cancel command.
  void StartProgram(RunView& view, const std::string& folder, const LaunchSettings& settings,
                    platform::FolderLock& lock, bool& programRan);
  // The run of a cached package (app/cache_run.cpp): the published folder when it is intact,
  // else a fresh extraction that is then published. False, having done nothing, when the cache's
  // place cannot be used (no such folder, or one that someone else made): the package then runs
  // as an uncached one.
  bool RunCached(const LaunchSettings& settings, RunView& view, bool& programRan);

  LauncherApp& m_app;
};
