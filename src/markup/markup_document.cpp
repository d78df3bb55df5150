#include "markup/markup_document.h"

#include <cstring>

namespace {

// The byte classes of the tokenizer. Bytes 0x80 and above belong to none, and neither does the
// terminating NUL (a plain strchr would find the NUL in every set).
bool InSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool IsWhitespace(char c) { return InSet(c, " \t\n\r"); }
bool IsDelimiter(char c) { return InSet(c, " \t\n\r<>=\\/?!"); }
bool IsNameContinuation(char c) { return InSet(c, " =/["); }

// Offsets are 32-bit; a longer text is refused rather than overflowing them.
constexpr size_t kMaxTextLength = 0x7FFFFF00;

// The token [first, last] matches `name` when `name` starts with it and ends there or goes on
// with a name-continuation byte: token `Run` matches `Run` and `Run[2]`, not `Runs` or `run`.
bool NameMatches(const char* text, const TokenSpan& token, const std::string& name) {
  if (token.last < token.first) return false;
  size_t length = static_cast<size_t>(token.last - token.first) + 1;
  if (name.size() < length || name.compare(0, length, text + token.first, length) != 0)
    return false;
  return name.size() == length || IsNameContinuation(name[length]);
}

// Position of the first `byte` at or after `from`, or -1 when the text ends first.
int32_t ScanFor(const char* text, int32_t from, char byte) {
  while (text[from] != '\0' && text[from] != byte) ++from;
  return text[from] == byte ? from : -1;
}

}  // namespace

MarkupDocument::MarkupDocument() { LoadText(nullptr); }

MarkupDocument::~MarkupDocument() = default;

bool MarkupDocument::LoadText(const char* text) {
  m_nextFree = 1;
  m_parent = m_element = m_child = 0;
  m_depth = 0;
  m_text = text != nullptr ? text : "";

  size_t wanted = m_text.size() / 64 + 8;
  if (m_table.size() < wanted) m_table.resize(wanted);

  int32_t top = 0;
  if (m_text.size() > kMaxTextLength) {
    m_error = "Text too long";
  } else if (!m_text.empty()) {
    m_table[0] = ElementRecord{};
    top = ParseElement(0);
  }
  m_table[0] = ElementRecord{};
  if (top > 0) {
    m_table[0].firstChild = top;
  } else {
    m_nextFree = 1;
  }
  m_parent = m_element = m_child = 0;
  return top > 0;
}

bool MarkupDocument::NextToken(TokenSpan& span) {
  const char* t = span.text;
  int32_t p = span.next;
  span.quoted = false;
  while (IsWhitespace(t[p])) ++p;
  if (t[p] == '\0') {
    span.first = span.last = span.next = p;
    return false;
  }
  if (t[p] == '"' || t[p] == '\'') {
    char quote = t[p];
    int32_t q = p + 1;
    while (t[q] != '\0' && t[q] != quote) ++q;
    span.first = p + 1;
    span.last = q - 1;
    span.next = t[q] == quote ? q + 1 : q;
    span.quoted = true;
    return true;
  }
  span.first = p;
  int32_t q = p + 1;
  if (!IsDelimiter(t[p]))
    while (t[q] != '\0' && !IsDelimiter(t[q])) ++q;
  span.last = q - 1;
  span.next = q;
  return true;
}

bool MarkupDocument::SkipMarkupNode(TokenSpan& span) const {
  const char* t = m_text.c_str();
  int32_t p = span.next;
  if (t[p + 1] == '\0' || t[p + 2] == '\0') return false;

  const char* terminator = nullptr;
  if (t[p + 1] == '?') {
    terminator = "?>";
  } else if (t[p + 1] != '!') {
    // Only the bytes right after `<` make a node; `< ?x?>` is not one, and is refused.
    return false;
  } else if (t[p + 2] == '[') {
    terminator = "]]>";
  } else if (t[p + 2] == '-') {
    terminator = "-->";
  }

  if (terminator != nullptr) {
    // Searched from the `<` itself, so `<?>` and `<!-->` are complete nodes.
    size_t found = m_text.find(terminator, static_cast<size_t>(p));
    if (found == std::string::npos) return false;
    span.next = static_cast<int32_t>(found + std::strlen(terminator));
    return true;
  }

  // A declaration: its end is the first `>` outside brackets, so an internal subset such as
  // `<!DOCTYPE a [ <!ELEMENT a ANY> ]>` is stepped over whole.
  TokenSpan tokens{t, p, p, p, false};
  int32_t depth = 0;
  while (NextToken(tokens)) {
    if (tokens.quoted) continue;
    char c = t[tokens.first];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth == 0) {
      span.next = tokens.first + 1;
      return true;
    }
  }
  return false;
}

int32_t MarkupDocument::TakeSlot() {
  if (static_cast<size_t>(m_nextFree) >= m_table.size())
    m_table.resize(m_table.size() + m_table.size() / 2);
  int32_t slot = m_nextFree++;
  m_table[static_cast<size_t>(slot)] = ElementRecord{};
  return slot;
}

void MarkupDocument::GiveBackSlot(int32_t index) {
  // Slots are taken in document order, so a slot given back is the last one in use apart from
  // descendants of a failing element, which go with it.
  if (index > 0 && index < m_nextFree) m_nextFree = index;
}

int32_t MarkupDocument::Fail(int32_t slot, const std::string& message) {
  m_error = message;
  GiveBackSlot(slot);
  return -1;
}

int32_t MarkupDocument::ParseElement(int32_t parent) {
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(m_depth);

  auto record = [this](int32_t index) -> ElementRecord& {
    return m_table[static_cast<size_t>(index)];
  };
  const char* t = m_text.c_str();
  int32_t e = TakeSlot();
  record(e).parent = parent;

  // Find the start tag, stepping over markup nodes; an end tag here ends the parent's content.
  TokenSpan span{t, 0, 0, 0, false};
  int32_t open = record(parent).endTagOpen;
  for (;;) {
    open = ScanFor(t, open, '<');
    if (open < 0) return Fail(e, "Element tag not found");
    record(e).startTagOpen = open;
    record(parent).endTagOpen = open;
    span.next = open + 1;
    if (!NextToken(span)) return Fail(e, "Abrupt end within tag");
    if (span.quoted) return Fail(e, "Tag starts with quote");
    char c = t[span.first];
    if (c == '?' || c == '!') {
      span.next = open;
      if (!SkipMarkupNode(span)) return Fail(e, "Invalid node");
      open = span.next;
      continue;
    }
    if (c == '/') {
      GiveBackSlot(e);
      return 0;
    }
    break;
  }

  if (m_depth > kMaxDepth) return Fail(e, "Elements nested too deeply");

  // Attributes are not parsed: the first `>` after the name closes the tag, even one in quotes.
  std::string name(t + span.first, static_cast<size_t>(span.last - span.first) + 1);
  int32_t close = ScanFor(t, span.last + 1, '>');
  if (close < 0) return Fail(e, "End of tag not found");
  record(e).startTagClose = close;
  if (t[close - 1] == '/') {
    record(e).endTagOpen = close - 1;
    record(e).endTagClose = close;
    return e;
  }

  record(e).endTagOpen = close + 1;
  int32_t previous = 0;
  for (;;) {
    int32_t child = ParseElement(e);
    if (child < 0) return -1;
    if (child == 0) break;
    if (previous == 0) {
      record(e).firstChild = child;
    } else {
      record(previous).nextSibling = child;
    }
    previous = child;
    record(e).endTagOpen = record(child).endTagClose + 1;
  }

  // endTagOpen now holds the `<` of an end tag whose first token is `/`.
  span.next = record(e).endTagOpen + 1;
  NextToken(span);
  if (!NextToken(span)) return Fail(e, "End tag not completed for element " + name);
  if (!span.quoted && !NameMatches(t, span, name))
    return Fail(e, "End tag does not correspond to " + name);
  do {
    if (!NextToken(span)) return Fail(e, "End tag not completed for element " + name);
  } while (span.quoted || t[span.first] != '>');
  record(e).endTagClose = span.first;
  return e;
}

int32_t MarkupDocument::FindAmongChildren(int32_t parent, int32_t start,
                                          const std::string& name) const {
  const char* t = m_text.c_str();
  int32_t k = start != 0 ? Element(start).nextSibling : Element(parent).firstChild;
  for (; k != 0; k = Element(k).nextSibling) {
    TokenSpan span{t, 0, 0, Element(k).startTagOpen + 1, false};
    if (NextToken(span) && NameMatches(t, span, name)) return k;
  }
  return 0;
}

bool MarkupDocument::FindElement(const std::string& name) {
  int32_t found = FindAmongChildren(m_parent, m_element, name);
  if (found == 0) return false;
  m_element = found;
  m_parent = Element(found).parent;
  m_child = 0;
  return true;
}

bool MarkupDocument::FindChildElement(const std::string& name) {
  if (m_element == 0) return false;
  int32_t found = FindAmongChildren(m_element, m_child, name);
  if (found == 0) return false;
  m_child = found;
  m_element = Element(found).parent;
  m_parent = Element(m_element).parent;
  return true;
}

std::string MarkupDocument::GetChildText() const {
  return m_child != 0 ? GetElementText(m_child) : std::string();
}

std::string MarkupDocument::GetElementText(int32_t index) const {
  if (index <= 0 || index >= m_nextFree) return std::string();
  const ElementRecord& e = Element(index);
  if (e.firstChild != 0) return std::string();
  if (e.startTagClose == e.endTagOpen + 1) return std::string();  // `<x/>`

  const char* t = m_text.c_str();
  int32_t p = e.startTagClose + 1;
  while (p < e.endTagOpen && IsWhitespace(t[p])) ++p;
  static const char kCdataOpen[] = "<![CDATA[";
  constexpr int32_t kCdataOpenLength = 9;
  constexpr int32_t kShortestCdata = 12;  // <![CDATA[]]>
  if (t[p] == '<' && e.endTagOpen - p >= kShortestCdata &&
      std::strncmp(t + p, kCdataOpen, kCdataOpenLength) == 0) {
    size_t content = static_cast<size_t>(p + kCdataOpenLength);
    size_t close = m_text.find("]]>", content);
    if (close != std::string::npos && close < static_cast<size_t>(e.endTagOpen))
      return m_text.substr(content, close - content);
  }
  return DecodeEntities(e.startTagClose + 1, e.endTagOpen - 1);
}

std::string MarkupDocument::DecodeEntities(int32_t first, int32_t last) const {
  static const struct {
    const char* name;  // the bytes after `&`
    int32_t length;
    char replacement;
  } kEntities[] = {
      {"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};

  std::string out;
  if (first < 0) first = 0;
  int32_t end = static_cast<int32_t>(m_text.size()) - 1;
  if (last > end) last = end;
  if (last < first) return out;
  out.reserve(static_cast<size_t>(last - first) + 1);
  const char* t = m_text.c_str();
  for (int32_t i = first; i <= last; ++i) {
    if (t[i] == '&') {
      bool replaced = false;
      for (const auto& entity : kEntities) {
        if (i + entity.length <= last &&
            std::memcmp(t + i + 1, entity.name, static_cast<size_t>(entity.length)) == 0) {
          out += entity.replacement;
          i += entity.length;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += t[i];
  }
  return out;
}
