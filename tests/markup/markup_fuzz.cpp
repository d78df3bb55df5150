// Feeds arbitrary bytes to the header reader as the launcher does: load, select the root, read
// every setting, derive the password. Checks the element table and the password's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "digest/archive_password.h"
#include "markup/markup_document.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckTable(const MarkupDocument& doc, int32_t length) {
  for (int32_t k = 1; k < doc.SlotsInUse(); ++k) {
    const ElementRecord& e = doc.Element(k);
    Check(0 <= e.startTagOpen && e.startTagOpen < e.startTagClose);
    Check(e.startTagClose <= e.endTagClose && e.endTagClose < length);
    Check(e.endTagOpen <= e.endTagClose);
    Check(e.parent >= 0 && e.parent < k);
    Check(e.firstChild == 0 || e.firstChild > k);
    Check(e.nextSibling == 0 || e.nextSibling > k);
  }
}

void ReadSettings(MarkupDocument& doc, const char* root) {
  if (!doc.FindElement(root)) return;
  for (const char* key : {"Message", "Title", "Run", "Prog", "UsePW", "pid", "a", "Run[2]"}) {
    doc.RestartChildSearch();
    if (doc.FindChildElement(key)) (void)doc.GetChildText();
  }
  // Walk all children of one name without restarting.
  doc.RestartChildSearch();
  while (doc.FindChildElement("a")) (void)doc.GetChildText();
  std::string password = DeriveArchivePassword(doc);
  Check(password.empty() || password.size() == 32);
  for (char c : password) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MarkupDocument doc;
  bool loaded = doc.LoadText(text.c_str());
  int32_t length = static_cast<int32_t>(std::string(text.c_str()).size());
  Check(doc.TableSize() >= length / 64 + 8);
  if (!loaded) {
    Check(doc.SlotsInUse() == 1 && !doc.FindElement("QB_ZCD"));
    return 0;
  }
  CheckTable(doc, length);
  ReadSettings(doc, "QB_ZCD");
  ReadSettings(doc, "a");
  // Reuse the same document for a second text, as the launcher reuses nothing but might.
  if (doc.LoadText(text.c_str() + length / 2)) ReadSettings(doc, "QB_ZCD");
  return 0;
}
