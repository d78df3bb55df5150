// Text inside is UTF-8 on every system. These convert what arrives in another code page: archive
// names written by MS-DOS tools, and text that older tools wrote in the system's ANSI code page.
#pragma once

#include <string>

namespace platform {

// Names written by MS-DOS tools are in the OEM code page. On Windows they take the way they
// always took to the file system (OEM to the ANSI code page, as OemToCharBuff maps it), then
// become UTF-8; on POSIX, code page 437 to UTF-8.
std::string OemToUtf8(const std::string& oem);
// Text in the ANSI code page as UTF-8 (on POSIX, whose 8-bit text is UTF-8, only checked). False
// when it does not convert.
bool AnsiToUtf8(const std::string& ansi, std::string& utf8);
// Text that may come from either kind of writer (the header's texts): as it is when it is valid
// UTF-8, else read in the ANSI code page; as it is when that fails too.
std::string TextToUtf8(const std::string& text);

// Upper-case copy for finding options: ASCII letters only. UTF-8's multi-byte characters consist
// of bytes from 0x80 up, so none of them can turn into or hide an ASCII letter.
std::string UpperCase(const std::string& text);

}  // namespace platform
