// UTF-8 inside, UTF-16 at the Windows calls: the two conversions every wide call goes through.
// Windows only; it needs no <windows.h> of its own.
#pragma once

#include <string>

namespace platform {

// UTF-8 as UTF-16. A byte that starts no valid sequence becomes U+FFFD (the texts given here were
// checked where they came in: names, arguments, paths from the system).
std::wstring Widen(const std::string& utf8);
// UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Narrow(const wchar_t* wide, size_t length);
std::string Narrow(const std::wstring& wide);
// A zero-ended UTF-16 text as UTF-8 (null gives empty text).
std::string Narrow(const wchar_t* wide);

}  // namespace platform
