/*
 * Records an extracted tree as a manifest and later checks a tree against it. Walk collects each
 * plain file below a root under its relative path, with its size and modification time; the
 * describe functions write these as size, tab, time, tab, path lines sorted by path. FindDamaged
 * walks again and parses the lines back, naming listed files that are gone or changed, while files
 * the manifest omits are never reported.
 */
#include "app/cache_manifest.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace {

using Listing = std::map<std::string, std::pair<uint64_t, int64_t>>;  // path: size, time

// Bounds the walk: a tree deeper than this is no tree the launcher extracted. Every path it
// writes fits in 260 characters, so no tree it extracts is deeper than 130 levels.
constexpr int kMaxDepth = 256;

bool Walk(const std::string& root, const std::string& relative, int depth, Listing& listing) {
  // Too deep a tree fails the whole walk instead of giving a partial listing.
  if (depth > kMaxDepth) return false;
  const std::string folder = relative.empty() ? root : root + platform::kPathSeparator + relative;
  std::vector<platform::FolderItem> items;
  try {
    items = platform::ListFolder(folder);
  } catch (const CException&) {
    return false;
  }
  for (const platform::FolderItem& item : items) {
    // Links and special items are skipped, so the walk never descends through a link.
    if (item.isLink || item.isSpecial) continue;
    const std::string path =
        relative.empty() ? item.name : relative + platform::kPathSeparator + item.name;
    if (item.isFolder) {
      if (!Walk(root, path, depth + 1, listing)) return false;
    } else {
      listing[path] = {item.size, item.modified};
    }
  }
  return true;
}

// A decimal number, optionally negative for a time, with nothing else around it.
template <typename Number>
bool ReadNumber(const std::string& text, Number& value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  // Rejects empty text, a lone minus sign or more than 20 characters; digits are checked below.
  if (i == text.size() || text.size() > 20) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // A negative time wraps in unsigned arithmetic and casts back, so "-5" gives 2^64-5, which
  // becomes -5 as int64_t.
  value = negative ? static_cast<Number>(0 - magnitude) : static_cast<Number>(magnitude);
  return true;
}

}  // namespace

bool DescribeTree(const std::string& root, std::string& manifest) {
  Listing listing;
  if (!Walk(root, std::string(), 0, listing)) return false;
  manifest.clear();
  // The map's order sorts the lines by path, so an unchanged tree gives the same text.
  for (const auto& [path, facts] : listing)
    manifest +=
        std::to_string(facts.first) + '\t' + std::to_string(facts.second) + '\t' + path + '\n';
  return true;
}

bool FindDamaged(const std::string& root, const std::string& manifest,
                 std::vector<std::string>& damaged, std::vector<std::string>* named) {
  damaged.clear();
  Listing now;
  // An empty manifest counts as unreadable, not as an empty tree.
  if (manifest.empty() || !Walk(root, std::string(), 0, now)) return false;
  for (size_t start = 0; start < manifest.size();) {
    size_t end = manifest.find('\n', start);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(start, end - start);
    start = end + 1;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    // For "12\t-3\ta", tab1 is 2 and tab2 is 5, giving size 12, time -3, path "a"; any malformed
    // or blank line fails the whole check.
    if (tab2 == std::string::npos || tab2 + 1 >= line.size()) return false;
    uint64_t size = 0;
    int64_t time = 0;
    if (!ReadNumber(line.substr(0, tab1), size) ||
        !ReadNumber(line.substr(tab1 + 1, tab2 - tab1 - 1), time))
      return false;
    const std::string path = line.substr(tab2 + 1);
    if (named) named->push_back(path);
    const auto found = now.find(path);
    if (found == now.end() || found->second != std::make_pair(size, time)) damaged.push_back(path);
  }
  return true;
}

bool TreeMatches(const std::string& root, const std::string& manifest) {
  std::vector<std::string> damaged;
  return FindDamaged(root, manifest, damaged, nullptr) && damaged.empty();
}

bool DescribeFiles(const std::string& root, const std::vector<std::string>& paths,
                   std::string& manifest) {
  Listing now;
  if (!Walk(root, std::string(), 0, now)) return false;
  Listing chosen;
  for (const std::string& path : paths) {
    const auto found = now.find(path);
    // A named path that is not a plain file in the tree fails the call; duplicates appear once.
    if (found == now.end()) return false;
    chosen.insert(*found);
  }
  manifest.clear();
  for (const auto& [path, facts] : chosen)
    manifest +=
        std::to_string(facts.first) + '\t' + std::to_string(facts.second) + '\t' + path + '\n';
  // No paths give an empty manifest, reported as failure, as FindDamaged would reject it.
  return !manifest.empty();
}
