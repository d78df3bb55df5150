/*
 * The portable halves of the text layer: TextToUtf8 keeps valid UTF-8 and otherwise tries the
 * platform's ANSI conversion, and UpperCase folds ASCII letters only.
 */
#include "bytes/utf8.h"
#include "platform/codepage.h"

namespace platform {

std::string TextToUtf8(const std::string& text) {
  if (utf8::IsValid(text)) return text;
  std::string converted;
  return AnsiToUtf8(text, converted) ? converted : text;
}

std::string UpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace platform
