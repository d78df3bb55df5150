/*
 * Derives the archive password by hashing the header's first pid child text with MD5.
 */
#include "digest/archive_password.h"

#include "digest/md5_digest.h"

std::string DeriveArchivePassword(MarkupDocument& header) {
  // Restarting the search lets an earlier search's position not hide a pid before it.
  header.RestartChildSearch();
  if (!header.FindChildElement("pid")) return std::string();
  std::string text = header.GetChildText();
  Md5Digest md5;
  return md5.HexDigest(text.data(), text.size());
}
