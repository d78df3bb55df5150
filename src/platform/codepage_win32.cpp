#include <windows.h>
// <windows.h> maps OemToAnsi to OemToCharA; the platform function keeps its own name.
#undef OemToAnsi

#include <vector>

#include "platform/codepage.h"

namespace platform {

namespace {
bool ToWide(UINT codePage, DWORD flags, const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  int n =
      MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &wide[0],
                             n) == n;
}

bool FromWide(UINT codePage, const std::wstring& wide, std::string& text) {
  text.clear();
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  BOOL* check = codePage == CP_UTF8 ? nullptr : &usedDefault;
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                              0, nullptr, check);
  if (n <= 0 || usedDefault) return false;
  text.resize(static_cast<size_t>(n));
  n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                          nullptr, check);
  return n > 0 && !usedDefault;
}
}  // namespace

std::string OemToAnsi(const std::string& oem) {
  if (oem.empty()) return oem;
  std::vector<char> out(oem.size() + 1, 0);
  OemToCharBuffA(oem.c_str(), out.data(), static_cast<DWORD>(oem.size()));
  return std::string(out.data(), oem.size());
}

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi) {
  std::wstring wide;
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide) && FromWide(CP_ACP, wide, ansi);
}

bool AnsiToUtf8(const std::string& ansi, std::string& utf8) {
  std::wstring wide;
  return ToWide(CP_ACP, 0, ansi, wide) && FromWide(CP_UTF8, wide, utf8);
}

}  // namespace platform

#include <mbstring.h>

namespace platform {
std::string UpperCase(const std::string& text) {
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  _mbsupr(buffer.data());
  return std::string(reinterpret_cast<const char*>(buffer.data()), text.size());
}
}  // namespace platform
