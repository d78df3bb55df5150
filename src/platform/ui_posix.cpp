// Native stand-ins: there is no window system, so a message box becomes a line on stderr.
#include <cstdio>
#include <string>

namespace platform::detail {

void ShowSystemMessage(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void ShowSystemWarning(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}
void WriteErrorLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void BeginSystemWaitCursor() {}
void EndSystemWaitCursor() {}

}  // namespace platform::detail
