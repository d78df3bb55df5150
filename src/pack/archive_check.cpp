#include "pack/archive_check.h"

#include <cstdio>

#include "platform/codepage.h"

namespace pack {

std::vector<name_check::Problem> CheckEntryNames(const std::vector<ZipEntryInfo>& entries) {
  std::vector<name_check::Entry> names;
  names.reserve(entries.size());
  for (const ZipEntryInfo& info : entries) {
    name_check::Entry entry;
    // The rules read UTF-8; a name the system's text holds otherwise is checked as it is.
    if (!platform::AnsiToUtf8(info.m_szFileName, entry.name)) entry.name = info.m_szFileName;
    entry.isFolder = info.IsFolderEntry();
    names.push_back(std::move(entry));
  }
  return name_check::CheckEntries(names);
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F in UTF-8: C2 followed by 80 to 9F.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F || c1) {
      char escaped[12];
      if (c1) {
        std::snprintf(escaped, sizeof escaped, "\\xc2\\x%02x",
                      static_cast<unsigned char>(text[++i]));
      } else {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      }
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace pack
