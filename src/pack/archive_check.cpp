#include "pack/archive_check.h"

#include <cstdio>

#include "bytes/utf8.h"

namespace pack {

std::vector<name_check::Problem> CheckEntryNames(const std::vector<ZipEntryInfo>& entries) {
  std::vector<name_check::Entry> names;
  names.reserve(entries.size());
  for (const ZipEntryInfo& info : entries) {
    name_check::Entry entry;
    // The reader gives names as UTF-8; one that is not (a stray byte) is checked as it is.
    entry.name = info.m_szFileName;
    entry.isFolder = info.IsFolderEntry();
    names.push_back(std::move(entry));
  }
  return name_check::CheckEntries(names);
}

std::string Printable(const std::string& text) {
  // Text is UTF-8 inside: a byte that is no part of a UTF-8 character is escaped.
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c >= 0x80 ? name_check::Utf8Length(text, i) : 1;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 controls (CSI among them).
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (length == 0) {
      escape(c);
    } else {
      out.append(text, i, length);
      i += length - 1;
    }
  }
  return out;
}

}  // namespace pack
