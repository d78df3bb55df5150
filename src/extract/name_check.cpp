/*
 * Checks single names against what Windows can create below a folder: device names, forbidden
 * characters, trailing dots or spaces, and lengths counted in UTF-16 units. It also folds text to
 * Windows' comparison case through an upcase table and checks a Run setting. NameProblem splits
 * the name, refuses it if absolute or empty, then reports the first component's problem from
 * ComponentProblem, and only then the whole length. Each check returns its first reason as text,
 * or empty text.
 */
#include "extract/name_check.h"

#include <cstdint>

#include "bytes/utf8.h"
#include "extract/name_text.h"

namespace name_check {

using namespace internal;

namespace {

#include "upcase_table.inc"

// The character as Windows compares names: each UTF-16 unit goes to its simple uppercase
// mapping. Characters beyond the Basic Multilingual Plane are two units (surrogates), which the
// table leaves alone, so they stay as they are.
uint32_t Fold(uint32_t c) { return MapCase(c, kUpcaseRanges); }

}  // namespace

bool IsDeviceName(const std::string& component) {
  // The base is what comes before the first dot, with trailing spaces dropped: "nul .txt" gives
  // "nul", which Upper turns into "NUL".
  size_t end = component.find('.');
  if (end == std::string::npos) end = component.size();
  while (end > 0 && component[end - 1] == ' ') --end;
  std::string base;
  for (size_t i = 0; i < end; ++i) base += Upper(component[i]);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  // COM and LPT need at least one character after them; "COM10" leaves "10", which is neither one
  // byte nor a UTF-8 superscript, so it is not a device.
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  const std::string digit = base.substr(3);
  if (digit.size() == 1) {
    const auto d = static_cast<unsigned char>(digit[0]);
    // ASCII digits, or the superscripts one to three as a single Latin-1 (ANSI) byte.
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string ComponentProblem(const std::string& component) {
  if (component.empty()) return "the name has an empty component";
  // A component of only dots and spaces, such as ".." or ". .", gets its own message here, before
  // the trailing-dot rule would catch it.
  if (component.find_first_not_of(". ") == std::string::npos)
    return "the name has a '" + component + "' component, which leaves its folder";
  for (char ch : component) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    if (std::string("<>:\"|?*").find(ch) != std::string::npos)
      return std::string("the name holds '") + ch + "', which Windows does not allow";
  }
  // This runs after the character loop, so a control character or a forbidden character is
  // reported before a trailing dot.
  if (component.back() == '.' || component.back() == ' ')
    return "the name ends in a dot or a space, which Windows drops";
  if (IsDeviceName(component)) return "the name is a device name on Windows";
  if (WindowsLength(component) > kMaxComponent)
    return "the name has a component of " + std::to_string(WindowsLength(component)) +
           " characters; Windows allows " + std::to_string(kMaxComponent);
  return {};
}

std::string NameProblem(const std::string& name) {
  bool absolute = false;
  std::vector<std::string> parts = Split(name, absolute);
  if (absolute) return "the name is absolute; it must be relative to the extraction folder";
  if (parts.empty()) return "the name is empty";
  for (const std::string& part : parts) {
    std::string problem = ComponentProblem(part);
    if (!problem.empty()) return problem;
  }
  // This is reached only when every component has passed, so the length is checked last.
  size_t length = WindowsLength(Join(parts, parts.size()));
  if (length > kMaxPath)
    return "the name is " + std::to_string(length) + " characters long; Windows allows " +
           std::to_string(kMaxPath);
  return {};
}

std::string FoldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    uint32_t cp = Decode(text, i, n);
    // Decode gives a length of one with a value of 0x80 or more for a byte that does not begin
    // valid UTF-8, so that byte is copied as it is.
    if (n == 1 && cp >= 0x80) {
      out += text[i];  // not UTF-8: the byte as it is
    } else {
      utf8::Append(Fold(cp), out);
    }
  }
  return out;
}

size_t Utf8Length(const std::string& text, size_t i) {
  size_t length = 0;
  const uint32_t cp = Decode(text, i, length);
  // The same sign of a byte that is not valid UTF-8 gives 0.
  return length == 1 && cp >= 0x80 ? 0 : length;
}

std::string RunProblem(const std::string& run) {
  if (run.empty()) return {};
  bool absolute = false;
  std::vector<std::string> parts = Split(run, absolute);
  // A run that ends in a separator names a folder rather than a file.
  if (absolute || IsSeparator(run.back()))
    return "does not name a file inside the extraction folder";
  for (const std::string& part : parts)
    if (part.empty() || part.find_first_not_of(". ") == std::string::npos)
      return "does not name a file inside the extraction folder";
  return {};
}

}  // namespace name_check
