/*
 * The Windows side of the text layer: UTF-8 and wide text are converted by MultiByteToWideChar and
 * WideCharToMultiByte, each called once to measure and once to convert. OEM names travel from OEM
 * to ANSI, then to wide text, then to UTF-8.
 */
#include <windows.h>

#include <vector>

#include "platform/codepage.h"
#include "platform/wide.h"

namespace platform {

namespace {
bool ToWide(UINT codePage, DWORD flags, const std::string& text, std::wstring& wide) {
  wide.clear();
  // Empty input succeeds with empty output here, because MultiByteToWideChar rejects a zero length
  // as an error.
  if (text.empty()) return true;
  int n =
      MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &wide[0],
                             n) == n;
}
}  // namespace

std::wstring Widen(const std::string& utf8) {
  std::wstring wide;
  return ToWide(CP_UTF8, 0, utf8, wide) ? wide : std::wstring();
}

std::string Narrow(const wchar_t* wide, size_t length) {
  std::string text;
  if (wide == nullptr || length == 0) return text;
  const int size = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return text;
  text.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, size, &text[0], n, nullptr, nullptr);
  return text;
}

std::string Narrow(const std::wstring& wide) { return Narrow(wide.data(), wide.size()); }

std::string Narrow(const wchar_t* wide) {
  return wide == nullptr ? std::string() : Narrow(wide, wcslen(wide));
}

std::string OemToUtf8(const std::string& oem) {
  if (oem.empty()) return oem;
  // The same call as before the launcher read names as UTF-8, so a name lands in the same file.
  std::vector<char> ansi(oem.size() + 1, 0);
  // Exactly oem.size() bytes are converted; the extra zero byte keeps the buffer terminated, and
  // only those bytes are read back.
  OemToCharBuffA(oem.c_str(), ansi.data(), static_cast<DWORD>(oem.size()));
  std::string utf8;
  // When the ANSI text cannot reach UTF-8, the original OEM bytes are returned unchanged.
  return AnsiToUtf8(std::string(ansi.data(), oem.size()), utf8) ? utf8 : oem;
}

bool AnsiToUtf8(const std::string& ansi, std::string& utf8) {
  std::wstring wide;
  if (!ToWide(CP_ACP, 0, ansi, wide)) return false;
  utf8 = Narrow(wide);
  return true;
}

}  // namespace platform
