// MarkupDocument: the reader for the launch header, a small subset of XML.
//
// Loading records only where elements start and end and how they nest, in a table of index-linked
// records; attributes are ignored and text is read later, on request, from the document text.
// Exactly one top-level element is parsed; processing instructions, comments, CDATA sections and
// declarations are stepped over wherever an element may start.
//
// A cursor selects the top-level element by name (FindElement), then a child of it by name
// (FindChildElement), whose text GetChildText returns with CDATA and the five predefined entity
// references decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One element's place in the document text (byte offsets) and its links (table indices, 0 = none).
struct ElementRecord {
  int32_t startTagOpen;   // the `<` of the start tag
  int32_t startTagClose;  // the `>` of the start tag
  int32_t endTagOpen;     // the `<` of the end tag; the `/` of `<x/>`; the scan position while
                          // the element's content is parsed
  int32_t endTagClose;    // the `>` of the end tag; equal to startTagClose for `<x/>`
  int32_t parent;         // 0 for the top-level element
  int32_t firstChild;
  int32_t nextSibling;
};

// The tokenizer's state over a NUL-terminated text.
struct TokenSpan {
  const char* text;
  int32_t first;  // first byte of the token
  int32_t last;   // last byte of the token (inclusive); last < first for an empty quoted token
  int32_t next;   // where the next token search starts
  bool quoted;
};

class MarkupDocument {
 public:
  // Nesting deeper than this fails the load, so no text can exhaust the stack. No text that fits
  // the launcher's header (1023 bytes, at least three bytes per level) comes near it.
  static constexpr int kMaxDepth = 1024;

  MarkupDocument();
  virtual ~MarkupDocument();
  MarkupDocument(const MarkupDocument&) = delete;
  MarkupDocument& operator=(const MarkupDocument&) = delete;

  // Replaces the document by a copy of `text` (nullptr counts as empty text) and parses it. True
  // when one top-level element was parsed completely; otherwise the document holds no elements.
  // Either way the cursor is reset.
  bool LoadText(const char* text);

  // The message of the most recent failed load; a later successful load does not clear it.
  const std::string& GetError() const { return m_error; }

  // Selects the next element named `name` at the current level (after a load: the top-level
  // element). False leaves the cursor unchanged.
  bool FindElement(const std::string& name);
  // Selects the next child named `name` of the current element. False leaves the cursor unchanged,
  // and so does a call without a current element.
  bool FindChildElement(const std::string& name);
  // Makes the next FindChildElement start at the current element's first child.
  void RestartChildSearch() { m_child = 0; }
  // The decoded text of the current child; empty without one.
  std::string GetChildText() const;

  // The element table, for inspection: its size in slots, the slots in use (slot 0 included) and
  // one record (slot 0 is the document record; its firstChild is the top-level element).
  int32_t TableSize() const { return static_cast<int32_t>(m_table.size()); }
  int32_t SlotsInUse() const { return m_nextFree; }
  const ElementRecord& Element(int32_t index) const {
    return m_table.at(static_cast<size_t>(index));
  }

 private:
  // Moves `span` to the next token; false at the end of the text.
  static bool NextToken(TokenSpan& span);
  // Steps over the `<?` / `<!` node whose `<` is at span.next; false when it is cut off.
  bool SkipMarkupNode(TokenSpan& span) const;
  // Parses one element below `parent`: its index, 0 at an end tag, -1 on failure.
  int32_t ParseElement(int32_t parent);
  int32_t TakeSlot();
  void GiveBackSlot(int32_t index);
  int32_t Fail(int32_t slot, const std::string& message);

  // Searches `parent`'s children after `start` (from the first when 0) for one named `name`.
  int32_t FindAmongChildren(int32_t parent, int32_t start, const std::string& name) const;
  std::string GetElementText(int32_t index) const;
  std::string DecodeEntities(int32_t first, int32_t last) const;

  std::string m_text;
  std::string m_error;
  std::vector<ElementRecord> m_table;
  int32_t m_parent = 0;   // parent of the current element
  int32_t m_element = 0;  // current element
  int32_t m_child = 0;    // current child
  int32_t m_nextFree = 1;
  int m_depth = 0;
};
