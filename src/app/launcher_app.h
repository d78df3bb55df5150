// The launcher's application object: reads its options, runs once, ends with an exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

class RunView;

class LauncherApp : public platform::WinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;

  // The first command-line argument that is `option`, or starts with it when it takes a value
  // (see FindOption).
  std::string FindOption(const std::string& option) const;

  // The run start: carries out one run and returns when it is over.
  void StartRun();

  std::string m_strBaseFolder;
  int m_bSilent = 0;
  int m_nExitCode = 0;
  // The dialog run: shows the progress window and carries out the run inside it. The program
  // sets it (the window lives above this library); left null, every run is silent.
  void (*m_pfnDialogRun)(LauncherApp& app) = nullptr;
  // The view of a run without the progress window (the console launcher's: Ctrl+C cancels it).
  // Left null, such a run shows nothing and is never cancelled.
  RunView* m_pSilentView = nullptr;
};

// The one application object (made by the launcher program, src/app/the_launcher.cpp).
LauncherApp& TheLauncher();

// The runtime's parsed argument vector, argument 0 included.
std::vector<std::string> CommandLineArguments();
