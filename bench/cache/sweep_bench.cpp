// What the sweep costs a start: SweepAbandonedFolders over a base folder holding, besides many
// other entries, folders of running launchers (their locks held) and folders that are not ours,
// so that it removes nothing. Prints the median and worst of many sweeps, in milliseconds.
//   sweep_bench BASE [other entries] [live folders] [foreign folders] [sweeps]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleanup/sweep.h"
#include "platform/folder_lock.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sweep_bench BASE [others] [live] [foreign] [sweeps]\n");
    return 2;
  }
  const std::string base = argv[1];
  const int others = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int live = argc > 3 ? std::atoi(argv[3]) : 10;
  const int foreign = argc > 4 ? std::atoi(argv[4]) : 10;
  const int sweeps = argc > 5 ? std::atoi(argv[5]) : 200;
  CreateDirectoryA(base.c_str(), nullptr);
  for (int i = 0; i < others; ++i) {
    const std::string path = base + "\\other_" + std::to_string(i) + ".tmp";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  std::vector<platform::FolderLock> locks(static_cast<size_t>(live));
  for (int i = 0; i < live; ++i) {
    const std::string folder = base + "\\qb_ext_temp_" + std::to_string(i);
    CreateDirectoryA(folder.c_str(), nullptr);
    if (!locks[static_cast<size_t>(i)].Create(folder)) {
      std::fprintf(stderr, "no lock in %s\n", folder.c_str());
      return 1;
    }
  }
  for (int i = 0; i < foreign; ++i)
    CreateDirectoryA((base + "\\qb_ext_temp_" + std::to_string(1000 + i)).c_str(), nullptr);

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> ms;
  for (int i = 0; i < sweeps; ++i) {
    QueryPerformanceCounter(&start);
    const int removed = cleanup::SweepAbandonedFolders(base, cleanup::kSweepBudgetMs);
    QueryPerformanceCounter(&end);
    if (removed != 0) {
      std::fprintf(stderr, "the sweep removed %d folders it must not touch\n", removed);
      return 1;
    }
    ms.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                 static_cast<double>(frequency.QuadPart));
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "sweep of %s: %d other entries, %d live and %d foreign folders of our names: "
      "median %.3f ms, worst %.3f ms over %d sweeps\n",
      base.c_str(), others, live, foreign, ms[ms.size() / 2], ms.back(), sweeps);
  return 0;
}
