// Composing is the packer's half of the header: kept apart from the reader, so that the launcher,
// which only reads, does not carry it.
#include "package/launch_settings.h"

// The ampersand is escaped too, so text already holding an entity comes back as written: "&amp;"
// becomes "&amp;amp;", and "a<b" becomes "a&lt;b".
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

// Builds one CRLF-terminated line per element in a fixed order. Free texts pass through
// EscapeMarkup, while numbers are written in decimal with to_string.
std::string ComposeHeader(const LaunchSettings& settings) {
  const std::string eol = "\r\n";
  std::string text = "<QB_ZCD>" + eol;
  text += "<Message/>" + eol;
  text += "<Title>" + EscapeMarkup(settings.m_strTitle) + "</Title>" + eol;
  text += "<Run>" + EscapeMarkup(settings.m_strRun) + "</Run>" + eol;
  text += "<Prog>" + std::to_string(settings.m_nProg) + "</Prog>" + eol;
  text += "<UsePW>" + std::to_string(settings.m_nUsePW) + "</UsePW>" + eol;
  // Only written when m_bHasPid is set; an empty identifier that is present still gives an empty
  // pid element.
  if (settings.m_bHasPid) text += "<pid>" + EscapeMarkup(settings.m_strPid) + "</pid>" + eol;
  // Left out for kArgument, the mode a reader assumes when no Source element is present.
  if (settings.m_eSourceIn != SourceIn::kArgument)
    text += std::string("<Source>") + SourceInName(settings.m_eSourceIn) + "</Source>" + eol;
  if (settings.m_bCached) {
    text += "<CacheApp>" + EscapeMarkup(settings.m_strCacheApp) + "</CacheApp>" + eol;
    // The key and index are written unescaped; a reader accepts them only as SHA-256 hex digits.
    text += "<Cache>" + settings.m_strCacheKey + "</Cache>" + eol;
    text += "<CacheIndex>" + settings.m_strCacheIndex + "</CacheIndex>" + eol;
    text += "<CacheBuilt>" + std::to_string(settings.m_nCacheBuilt) + "</CacheBuilt>" + eol;
  }
  if (!settings.m_strSolid.empty())
    text += "<Solid>" + EscapeMarkup(settings.m_strSolid) + "</Solid>" + eol;
  if (!settings.m_strPacker.empty())
    text += "<Packer>" + EscapeMarkup(settings.m_strPacker) + "</Packer>" + eol;
  text += "</QB_ZCD>" + eol;
  return text;
}
