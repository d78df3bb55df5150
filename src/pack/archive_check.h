// The checks every command applies to an archive's entries before it trusts them: `build`
// before it writes a package around a given archive, `verify` before it says OK, `extract`
// before it writes anything.
#pragma once

#include <vector>

#include "extract/name_check.h"
#include "extract/zip_reader.h"

namespace pack {

// name_check::CheckEntries over the entries as the reader lists them.
std::vector<name_check::Problem> CheckEntryNames(const std::vector<ZipEntryInfo>& entries);

// Text safe to print on a terminal: control characters (C0, DEL and C1) written as \xNN, or as
// \t, \n, \r; in text that is not in the system's encoding (on POSIX: UTF-8), the bytes that
// belong to no character as \xNN too.
std::string Printable(const std::string& text);

}  // namespace pack
