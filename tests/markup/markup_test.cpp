/*
 * Tests for MarkupDocument, the reader that turns a text into a table of ElementRecord slots and
 * then answers lookups through a cursor. LoadText fills the table: slot 0 holds no element and its
 * firstChild links to the top element, and each later slot records its tag offsets and its parent,
 * child and sibling links. A caller selects the top element with FindElement, calls
 * RestartChildSearch, then steps through direct children with FindChildElement and reads the
 * current child's decoded text with GetChildText. GetError keeps the last failure's text even
 * across successful loads, and a failed load leaves only slot 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/markup_document.h"

namespace {

// A failure that leaves its message behind, so tests can see whether a later load replaced it.
const char kEarlierFailure[] = "<\"q\">";
// The error text that loading kEarlierFailure leaves; a case with a null error expects this text
// to survive its own load.
const char kEarlierMessage[] = "Tag starts with quote";

// One load: the text, whether it should load, and which error text GetError must report
// afterwards.
struct LoadCase {
  const char* text;
  bool loads;
  const char* error;  // the error text afterwards; nullptr: the earlier message is kept
};

// Opens and closes `levels` elements, so the deepest is exactly `levels` deep; Nested(2) gives
// "<a><a></a></a>".
std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<a>";
    close += "</a>";
  }
  return open + close;
}

TEST(MarkupLoad, AcceptsTheSubsetAndReportsEachFailure) {
  const std::vector<LoadCase> cases = {
      {"<QB_ZCD><Run>a.exe</Run></QB_ZCD>", true, nullptr},
      {"<a/>", true, nullptr},
      {"<a />", true, nullptr},
      {"<a b=\"1\"/>", true, nullptr},
      {"<a b=\">\">x</a>", true, nullptr},
      {"<?xml version=\"1.0\"?>\r\n<a/>", true, nullptr},
      {"<!-- c --><a><!-- d --><b/><!-- e --></a>", true, nullptr},
      {"<!--><a/>", true, nullptr},
      {"<!DOCTYPE a [ <!ELEMENT a ANY> ]><a/>", true, nullptr},
      {"<!DOCTYPE a SYSTEM \"x>y\"><a/>", true, nullptr},
      {"<a><![CDATA[</a>]]></a>", true, nullptr},
      {"< a >x</ a >", true, nullptr},
      {"<a>x< / a junk \">\" >", true, nullptr},
      {"<Run[2]>x</Run>", true, nullptr},
      {"<a/><b/>", true, nullptr},
      {"<a/>trailing </b> <", true, nullptr},
      {"text before <a/>", true, nullptr},
      {"<a></b>", false, "End tag does not correspond to a"},
      {"<ab></a>", false, "End tag does not correspond to ab"},
      {"<a></ab>", false, "End tag does not correspond to a"},
      {"<a><b></a></b>", false, "End tag does not correspond to b"},
      {"<a></a", false, "End tag not completed for element a"},
      {"<a></", false, "End tag not completed for element a"},
      {"<a></a \">\"", false, "End tag not completed for element a"},
      {"<a>text", false, "Element tag not found"},
      {"<a><b/>", false, "Element tag not found"},
      {"hello", false, "Element tag not found"},
      {"<?xml?>", false, "Element tag not found"},
      {"<a><", false, "Abrupt end within tag"},
      {"<a><   ", false, "Abrupt end within tag"},
      {"<\"a\">", false, "Tag starts with quote"},
      {"<a><'b'>", false, "Tag starts with quote"},
      {"<a><!-- x", false, "Invalid node"},
      {"<?", false, "Invalid node"},
      {"<!", false, "Invalid node"},
      {"<?x", false, "Invalid node"},
      {"<![CDATA[x]]", false, "Invalid node"},
      {"<!DOCTYPE a [ <!ELEMENT a ANY> ><a/>", false, "Invalid node"},
      // Whitespace between `<` and `?`/`!` does not make a node; refused rather than guessed at.
      {"< ?x?><a/>", false, "Invalid node"},
      {"<a><  !-- x --></a>", false, "Invalid node"},
      {"<a", false, "End of tag not found"},
      {"<a b=\"1\"", false, "End of tag not found"},
      // Neither an empty text nor a leading end tag replaces the earlier message.
      {"", false, nullptr},
      {"</a>", false, nullptr},
      {"<!-- c --> </a>", false, nullptr},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.text);
    MarkupDocument doc;
    // Starting every case from a known failure is what lets a null error prove that the case's
    // load left the message alone.
    ASSERT_FALSE(doc.LoadText(kEarlierFailure));
    EXPECT_EQ(doc.LoadText(c.text), c.loads);
    EXPECT_EQ(doc.GetError(), c.error != nullptr ? c.error : kEarlierMessage);
    // A success records at least one element beyond slot 0, and a failure leaves slot 0 alone, so
    // the slot count tracks the result.
    EXPECT_EQ(doc.SlotsInUse() > 1, c.loads);
  }
}

TEST(MarkupLoad, RecordsElementsInDocumentOrder) {
  MarkupDocument doc;
  // "<QB_ZCD>" spans offsets 0 to 7, so the root's start tag closes at 7 and Run's start tag opens
  // at 8.
  const std::string text = "<QB_ZCD><Run>a.exe</Run><Msg/></QB_ZCD>";
  ASSERT_TRUE(doc.LoadText(text.c_str()));
  ASSERT_EQ(doc.SlotsInUse(), 4);
  // Slot 0 is no element of the text; it only links to the top element.
  EXPECT_EQ(doc.Element(0).firstChild, 1);

  const ElementRecord& root = doc.Element(1);
  EXPECT_EQ(root.startTagOpen, 0);
  EXPECT_EQ(root.startTagClose, 7);
  EXPECT_EQ(root.endTagOpen, static_cast<int32_t>(text.rfind('<')));
  EXPECT_EQ(root.endTagClose, static_cast<int32_t>(text.size()) - 1);
  EXPECT_EQ(root.parent, 0);
  EXPECT_EQ(root.firstChild, 2);
  EXPECT_EQ(root.nextSibling, 0);

  const ElementRecord& run = doc.Element(2);
  EXPECT_EQ(run.startTagOpen, 8);
  EXPECT_EQ(run.endTagOpen, static_cast<int32_t>(text.find("</Run>")));
  EXPECT_EQ(run.parent, 1);
  EXPECT_EQ(run.nextSibling, 3);

  const ElementRecord& msg = doc.Element(3);
  // A self-closing element has no end tag of its own: its end closes on the start tag's '>' and
  // its end opens on the '/' just before it.
  EXPECT_EQ(msg.endTagClose, msg.startTagClose);
  EXPECT_EQ(msg.endTagOpen, msg.startTagClose - 1);
  EXPECT_EQ(msg.nextSibling, 0);
}

TEST(MarkupLoad, EmptyElementsCloseOnTheirOwnStartTag) {
  for (const char* text : {"<a/>", "<a />", "<a b=\"1\"/>"}) {
    SCOPED_TRACE(text);
    MarkupDocument doc;
    ASSERT_TRUE(doc.LoadText(text));
    EXPECT_EQ(doc.Element(1).endTagClose, doc.Element(1).startTagClose);
    EXPECT_EQ(doc.SlotsInUse(), 2);
  }
}

// The earlier document's elements must not stay findable after a failure, and a null text fails
// the same way.
TEST(MarkupLoad, FailedLoadEmptiesTheDocument) {
  MarkupDocument doc;
  ASSERT_TRUE(doc.LoadText("<QB_ZCD><Run>x</Run></QB_ZCD>"));
  EXPECT_FALSE(doc.LoadText("<QB_ZCD><Run>x</Run>"));
  EXPECT_EQ(doc.SlotsInUse(), 1);
  EXPECT_EQ(doc.Element(0).firstChild, 0);
  EXPECT_FALSE(doc.FindElement("QB_ZCD"));
  EXPECT_FALSE(doc.LoadText(nullptr));
  EXPECT_FALSE(doc.FindElement("QB_ZCD"));
}

// A new document reports an empty error, and a successful load does not clear the text a failure
// left.
TEST(MarkupLoad, ErrorTextSurvivesALaterSuccessfulLoad) {
  MarkupDocument doc;
  EXPECT_EQ(doc.GetError(), "");
  ASSERT_FALSE(doc.LoadText("<a></b>"));
  ASSERT_TRUE(doc.LoadText("<a/>"));
  EXPECT_EQ(doc.GetError(), "End tag does not correspond to a");
}

TEST(MarkupTable, IsSizedFromTheTextAndGrowsByHalf) {
  MarkupDocument doc;
  EXPECT_EQ(doc.TableSize(), 8);

  std::string big = "<a>" + std::string(6400 - 7, 'x') + "</a>";
  ASSERT_EQ(big.size(), 6400u);
  ASSERT_TRUE(doc.LoadText(big.c_str()));
  // The table starts at length / 64 + 8 slots: 6400 / 64 + 8 = 108, the same bound the fuzzer
  // checks.
  EXPECT_EQ(doc.TableSize(), 108);

  // 127 bytes size the table at 9 slots; 31 elements need 32: 9 -> 13 -> 19 -> 28 -> 42.
  std::string many = "<a>";
  for (int i = 0; i < 30; ++i) many += "<b/>";
  many += "</a>";
  MarkupDocument small;
  ASSERT_TRUE(small.LoadText(many.c_str()));
  EXPECT_EQ(small.TableSize(), 42);
  EXPECT_EQ(small.SlotsInUse(), 32);
  int children = 0;
  // Walks the sibling chain from the root's first child; a link of 0 ends it, since slot 0 can
  // never be a child.
  for (int32_t k = small.Element(1).firstChild; k != 0; k = small.Element(k).nextSibling) {
    EXPECT_EQ(small.Element(k).parent, 1);
    ++children;
  }
  EXPECT_EQ(children, 30);

  // Never shrunk by a shorter text.
  ASSERT_TRUE(small.LoadText("<a/>"));
  EXPECT_EQ(small.TableSize(), 42);
}

TEST(MarkupLoad, NestingIsLimited) {
  MarkupDocument doc;
  // Exactly kMaxDepth levels load, and one more level fails with its own message.
  EXPECT_TRUE(doc.LoadText(Nested(MarkupDocument::kMaxDepth).c_str()));
  EXPECT_FALSE(doc.LoadText(Nested(MarkupDocument::kMaxDepth + 1).c_str()));
  EXPECT_EQ(doc.GetError(), "Elements nested too deeply");
  // Far deeper than the limit, unterminated: fails without exhausting the stack.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_FALSE(doc.LoadText(deep.c_str()));
  EXPECT_EQ(doc.GetError(), "Elements nested too deeply");
}

// Loads `<QB_ZCD>body</QB_ZCD>` and looks up `key` as the launcher does.
struct Lookup {
  bool found;
  std::string text;
};
// Only the first match counts, because the search is restarted once before the single
// FindChildElement; a miss gives empty text.
Lookup LookUp(const std::string& body, const std::string& key) {
  MarkupDocument doc;
  std::string text = "<QB_ZCD>" + body + "</QB_ZCD>";
  EXPECT_TRUE(doc.LoadText(text.c_str())) << text;
  EXPECT_TRUE(doc.FindElement("QB_ZCD"));
  doc.RestartChildSearch();
  if (!doc.FindChildElement(key)) return {false, ""};
  return {true, doc.GetChildText()};
}

// Only the five named entities in lowercase with a closing ';' decode, and only once, so
// "&amp;amp;" yields "&amp;"; numeric references, comments and a CDATA section that follows other
// text stay as written. CDATA counts only when nothing but whitespace comes before it, and then
// its body is returned raw and whatever follows is dropped. White space and non-ASCII bytes pass
// through unchanged, and any child element empties the text.
TEST(MarkupText, DecodesEntitiesAndCdataOnly) {
  struct Case {
    const char* body;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"<Run>x.exe</Run>", "x.exe"},
      {"<Run> x.exe </Run>", " x.exe "},
      {"<Run>   </Run>", "   "},
      {"<Run>\r\n a\r\n</Run>", "\r\n a\r\n"},
      {"<Run>a&amp;b</Run>", "a&b"},
      {"<Run>&lt;&gt;&apos;&quot;</Run>", "<>'\""},
      {"<Run>&amp;amp;</Run>", "&amp;"},
      {"<Run>&AMP;</Run>", "&AMP;"},
      {"<Run>&#65;</Run>", "&#65;"},
      {"<Run>&amp</Run>", "&amp"},
      {"<Run>x&lt</Run>", "x&lt"},
      {"<Run>&</Run>", "&"},
      {"<Run>a<!-- c -->b</Run>", "a<!-- c -->b"},
      {"<Run>  <![CDATA[a&amp;<b>]]> tail</Run>", "a&amp;<b>"},
      {"<Run><![CDATA[]]></Run>", ""},
      {"<Run><![CDATA[x</Run>]]></Run>", "x</Run>"},
      {"<Run>a<![CDATA[b]]></Run>", "a<![CDATA[b]]>"},
      {"<Run><![cdata[b]]></Run>", "<![cdata[b]]>"},
      {"<Run a=\">\">x</Run>", "\">x"},
      {"<Run/>", ""},
      {"<Run></Run>", ""},
      {"<Run><x/></Run>", ""},
      {"<Run>a<x/>b</Run>", ""},
      {"<Run>\xE9\xFF</Run>", "\xE9\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Lookup result = LookUp(c.body, "Run");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.text, c.text);
  }
}

TEST(MarkupCursor, MatchesNamesExactlyOrUpToAContinuation) {
  struct Case {
    const char* body;
    const char* key;
    bool found;
  };
  // The key must start with the tag name exactly, case included; its remainder may only begin with
  // one of " =/[", so "Run[2]" finds <Run> but "Runs" does not, and <Run[2]> is found only by the
  // full key. An empty key finds nothing.
  const std::vector<Case> cases = {
      {"<Run>x</Run>", "Run", true},
      {"<Run x=\"1\">x</Run>", "Run", true},
      {"<run>x</run>", "Run", false},
      {"<Runner>x</Runner>", "Run", false},
      {"<Ru>x</Ru>", "Run", false},
      {"<RUN>x</RUN>", "Run", false},
      // The tag name may stop where the name goes on with one of " =/[".
      {"<Run>x</Run>", "Run[2]", true},
      {"<Run>x</Run>", "Run x", true},
      {"<Run>x</Run>", "Runs", false},
      {"<Run[2]>x</Run>", "Run", false},
      {"<Run[2]>x</Run>", "Run[2]", true},
      {"<Run>x</Run>", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " / " + c.key);
    EXPECT_EQ(LookUp(c.body, c.key).found, c.found);
  }
}

TEST(MarkupCursor, EveryLookupRestartsAtTheFirstChild) {
  MarkupDocument doc;
  // Two Title children make visible where a search resumes: after a restart it finds the first,
  // and without one it finds the second.
  ASSERT_TRUE(doc.LoadText(
      "<QB_ZCD><Title>T</Title><Run>x.exe</Run><Title>second</Title><x><pid>no</pid></x>"
      "</QB_ZCD>"));
  ASSERT_TRUE(doc.FindElement("QB_ZCD"));
  doc.RestartChildSearch();
  ASSERT_TRUE(doc.FindChildElement("Run"));
  EXPECT_EQ(doc.GetChildText(), "x.exe");
  doc.RestartChildSearch();
  ASSERT_TRUE(doc.FindChildElement("Title"));
  EXPECT_EQ(doc.GetChildText(), "T");

  // Without a restart the search goes on after the current child.
  ASSERT_TRUE(doc.FindChildElement("Title"));
  EXPECT_EQ(doc.GetChildText(), "second");
  // A failed search leaves the cursor where it was.
  EXPECT_FALSE(doc.FindChildElement("Title"));
  EXPECT_EQ(doc.GetChildText(), "second");
  // Grandchildren are not children.
  doc.RestartChildSearch();
  // pid lies inside x, so a child search does not reach it; x itself is found, and its text is
  // empty because its only content is an element.
  EXPECT_FALSE(doc.FindChildElement("pid"));
  EXPECT_TRUE(doc.FindChildElement("x"));
  EXPECT_EQ(doc.GetChildText(), "");
}

TEST(MarkupCursor, FindsOnlyTheTopLevelElementOnce) {
  MarkupDocument doc;
  ASSERT_TRUE(doc.LoadText("<Other><Run>x</Run></Other>"));
  // A failed FindElement selects nothing, so child lookups fail and text is empty until a top
  // element is selected.
  EXPECT_FALSE(doc.FindElement("QB_ZCD"));
  EXPECT_FALSE(doc.FindChildElement("Run"));  // no current element
  EXPECT_EQ(doc.GetChildText(), "");
  // Run is a child, not the top element, so FindElement refuses it.
  EXPECT_FALSE(doc.FindElement("Run"));
  ASSERT_TRUE(doc.FindElement("Other"));
  // Once the top element is selected, FindElement does not find it again.
  EXPECT_FALSE(doc.FindElement("Other"));
  EXPECT_TRUE(doc.FindChildElement("Run"));

  // A load resets the cursor.
  ASSERT_TRUE(doc.LoadText("<Other><Run>y</Run></Other>"));
  // After the load no element is selected, so text is empty and child searches fail until
  // FindElement is called again.
  EXPECT_EQ(doc.GetChildText(), "");
  EXPECT_FALSE(doc.FindChildElement("Run"));
  ASSERT_TRUE(doc.FindElement("Other"));
  ASSERT_TRUE(doc.FindChildElement("Run"));
  EXPECT_EQ(doc.GetChildText(), "y");
}

}  // namespace
