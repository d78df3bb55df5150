#include "package/launch_settings.h"

#include <climits>

#include "digest/archive_password.h"
#include "digest/sha256.h"
#include "markup/markup_document.h"
#include "platform/codepage.h"

int ReadInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // saturate rather than overflow
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

const char* SourceInName(SourceIn mode) {
  switch (mode) {
    case SourceIn::kEnvironment:
      return "env";
    case SourceIn::kBoth:
      return "both";
    case SourceIn::kArgument:
      break;
  }
  return "arg";
}

bool ParseSourceIn(const std::string& text, SourceIn& mode) {
  for (SourceIn known : {SourceIn::kArgument, SourceIn::kEnvironment, SourceIn::kBoth}) {
    if (text == SourceInName(known)) {
      mode = known;
      return true;
    }
  }
  return false;
}

bool ReadLaunchSettings(const std::string& header, LaunchSettings& settings) {
  MarkupDocument document;
  if (!document.LoadText(header.c_str()) || !document.FindElement("QB_ZCD")) return false;
  // Each lookup starts again at the root's first child, so the order of the children is free
  // and the first of two equal names wins.
  auto read = [&document](const char* name, std::string& value) {
    document.RestartChildSearch();
    if (!document.FindChildElement(name)) return false;
    value = document.GetChildText();
    return true;
  };
  std::string text;
  // Texts are UTF-8 inside. The packer writes them so; a header from a tool that wrote the ANSI
  // code page is read in it. The identifier is not converted: the password is made from its bytes.
  if (read("Run", settings.m_strRun)) settings.m_strRun = platform::TextToUtf8(settings.m_strRun);
  if (read("Title", settings.m_strTitle))
    settings.m_strTitle = platform::TextToUtf8(settings.m_strTitle);
  if (read("UsePW", text)) settings.m_nUsePW = ReadInteger(text);
  if (read("Prog", text)) settings.m_nProg = ReadInteger(text);
  settings.m_bHasPid = read("pid", settings.m_strPid);
  if (read("Source", settings.m_strSource)) {
    settings.m_bHasSource = true;
    // An unknown value (a later launcher's, a typing error) passes the path as today.
    if (!ParseSourceIn(settings.m_strSource, settings.m_eSourceIn))
      settings.m_eSourceIn = SourceIn::kArgument;
  }
  std::string app, key;
  const bool hasApp = read("CacheApp", app);
  settings.m_bHasCache = read("Cache", key);
  settings.m_strCacheApp = app;
  settings.m_strCacheKey = key;
  if (read("CacheIndex", text) && IsSha256Hex(text)) settings.m_strCacheIndex = text;
  if (read("CacheBuilt", text)) settings.m_nCacheBuilt = ReadBuildTime(text);
  // Both name folders that the launcher makes, reuses and removes: anything doubtful runs the
  // package as an uncached one rather than touching a path it was not meant to.
  settings.m_bCached = hasApp && settings.m_bHasCache && IsSafeAppId(app) && IsCacheKey(key);
  read("Packer", settings.m_strPacker);
  read("Solid", settings.m_strSolid);
  settings.m_strPassword = DeriveArchivePassword(document);
  return true;
}

bool IsCacheKey(const std::string& text) { return IsSha256Hex(text); }

int64_t ReadBuildTime(const std::string& text) {
  if (text.empty() || text.size() > 18) return 0;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAppIdChar(char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; }

// The names Windows keeps for devices in every folder, with or without an extension.
bool IsDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

constexpr size_t kMaxAppId = 64;

}  // namespace

bool IsSafeAppId(const std::string& text) {
  if (text.empty() || text.size() > kMaxAppId || !IsAsciiAlnum(text.front()) || text.back() == '.')
    return false;
  for (char c : text)
    if (!IsAppIdChar(c)) return false;
  return !IsDeviceName(text);
}

std::string MakeAppId(const std::string& text) {
  // The readable part only helps a person find the folder; the digest tells the texts apart.
  constexpr size_t kDigestPart = 17;  // '-' and 16 hex digits
  std::string id;
  for (char c : text) {
    if (id.empty() && !IsAsciiAlnum(c)) continue;
    id += IsAppIdChar(c) ? c : '_';
  }
  if (id.size() > kMaxAppId - kDigestPart) id.resize(kMaxAppId - kDigestPart);
  while (!id.empty() && (id.back() == '.' || id.back() == '_')) id.pop_back();
  if (id.empty()) id = "app";
  Sha256 hash;
  hash.Update(text.data(), text.size());
  // A device name's stem is followed by '-', never by a dot: no id made here names a device.
  return id + "-" + hash.HexDigest().substr(0, kDigestPart - 1);
}
