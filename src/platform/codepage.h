// Conversions between the code pages an archive's names may come in and the system's 8-bit
// text (the ANSI code page on Windows, UTF-8 on POSIX).
#pragma once

#include <string>

namespace platform {

// Names written by MS-DOS tools are in the OEM code page (437 on POSIX).
std::string OemToAnsi(const std::string& oem);
// Names flagged as UTF-8. False when the text is not valid UTF-8 or holds a character the
// system's 8-bit text cannot represent.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi);
// The reverse, for names read from the file system (the packer writes UTF-8 names).
bool AnsiToUtf8(const std::string& ansi, std::string& utf8);

}  // namespace platform

namespace platform {
// Upper-case copy; multi-byte characters of the system code page are left whole.
std::string UpperCase(const std::string& text);
}  // namespace platform
