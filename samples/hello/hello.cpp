// The sample application the demo packs. It writes what it received (its arguments, its
// working folder, the greeting from its data file) to the file named by LAUNCHPACK_DEMO_REPORT
// and exits with the number of arguments it was given, so the exit code shows up too.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* reportPath = std::getenv("LAUNCHPACK_DEMO_REPORT");
  if (reportPath == nullptr || *reportPath == '\0') return argc;
  std::ofstream report(reportPath, std::ios::binary | std::ios::trunc);
  report << "hello.exe received " << argc << " argument(s):\n";
  for (int i = 0; i < argc; ++i) report << "  [" << i << "] " << argv[i] << "\n";
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  report << "working folder: " << folder << "\n";
  std::ifstream greeting("data\\greeting.txt");
  std::string line;
  std::getline(greeting, line);
  report << "data\\greeting.txt says: " << line << "\n";
  return argc;
}
