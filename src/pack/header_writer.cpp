#include "pack/header_writer.h"

#include <cstdint>
#include <cstdio>

#include "digest/archive_password.h"
#include "markup/markup_document.h"
#include "pack/pack_error.h"
#include "platform/host.h"

namespace pack {

std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ComposeHeader(const LaunchHeader& header) {
  const std::string eol = "\r\n";
  std::string text = "<QB_ZCD>" + eol;
  text += "<Message/>" + eol;
  text += "<Title>" + EscapeMarkup(header.title) + "</Title>" + eol;
  text += "<Run>" + EscapeMarkup(header.run) + "</Run>" + eol;
  text += std::string("<Prog>") + (header.silent ? "0" : "1") + "</Prog>" + eol;
  text += std::string("<UsePW>") + (header.usePassword ? "1" : "0") + "</UsePW>" + eol;
  if (header.usePassword) text += "<pid>" + EscapeMarkup(header.pid) + "</pid>" + eol;
  text += "</QB_ZCD>" + eol;
  return text;
}

std::string MakeIdentifier() {
  uint8_t bytes[16];
  if (!platform::SecureRandomBytes(bytes, sizeof bytes))
    throw PackError("launchpack: the system's random source failed; no identifier was made");
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    id += hex;
  }
  return id;
}

std::string PasswordFor(const std::string& headerText) {
  MarkupDocument document;
  if (!document.LoadText(headerText.c_str()) || !document.FindElement("QB_ZCD")) return {};
  return DeriveArchivePassword(document);
}

}  // namespace pack
