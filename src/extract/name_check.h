// The names a package may hold: what Windows can create below the extraction folder, one file
// per name. The packer checks a folder or an archive with these rules before it writes a package,
// and `verify` and `extract` check every package they read with the same rules, so a package one
// of them accepts is one the others accept too.
//
// Names are UTF-8 (other bytes are taken one character each), with '/' or '\' separators; a
// folder entry's name may end in a separator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace name_check {

constexpr size_t kMaxComponent = 255;  // characters (UTF-16 units) in one component
constexpr size_t kMaxPath = 260;       // characters in the whole name below the folder

// True for the names Windows opens as devices wherever they stand: CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 (also with the superscript digits 1-3, in UTF-8 or as one Latin-1 byte), CONIN$ and
// CONOUT$, in any case, with any extension and with spaces before the extension ("nul .txt").
bool IsDeviceName(const std::string& component);

// Why one component cannot be created on Windows, or empty text when it can.
std::string ComponentProblem(const std::string& component);

// Why a whole name cannot be extracted below a folder (absolute, "..", an empty component, a bad
// component, too long), or empty text when it can.
std::string NameProblem(const std::string& name);

// UTF-8 text in the one form Windows compares names in: every character of the Basic
// Multilingual Plane goes to its simple uppercase mapping (Unicode's, as the upcase table of an
// NTFS volume has it: "ǆ", "ǅ" and "Ǆ" are one name); characters beyond that plane, and bytes
// that are not UTF-8, stay as they are.
std::string FoldCase(const std::string& text);

// True for a component in the form of the short (8.3) names Windows or Wine make up for long
// ones: Windows' at most eight characters, the last of them '~' and digits ("AAAAAA~1.TXT",
// "PROGRA~12"), Wine's eight, the fifth '~' and the last three a hash ("AAAA~LLZ.TXT"); both with
// an extension of at most three.
bool IsShortNameAliasForm(const std::string& component);

struct Entry {
  std::string name;
  bool isFolder = false;
};

struct Problem {
  size_t index;         // of the entry in the list checked
  std::string problem;  // completes "NAME: the name ..." or "NAME: ..."
};

// Every entry that cannot be extracted with the entries before it: a bad name (NameProblem), a
// file whose name another file has already (in any case), a file where a folder is needed or the
// reverse; and a name of a short-name alias form that Windows may give another name in the same
// folder (before or after it), or the very short name Wine gives one. One problem per entry at
// most, in the list's order.
std::vector<Problem> CheckEntries(const std::vector<Entry>& entries);

// The length of the valid UTF-8 character that starts at `i`, or 0 when none does there.
size_t Utf8Length(const std::string& text, size_t i);

// Why a Run setting does not name a file inside the extraction folder, or empty text.
std::string RunProblem(const std::string& run);

}  // namespace name_check
