/*
 * Checks that DeriveArchivePassword, given a MarkupDocument standing on QB_ZCD, returns the digest
 * of the text of its first direct pid child as the parser decodes it (entities resolved, CDATA
 * kept literal, leading space kept), and empty text when there is no direct child spelled exactly
 * pid. Neither a cursor left on a later child nor a repeated call changes the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/archive_password.h"

namespace {

// Expected whenever pid exists but holds no text: self-closed, empty, or holding only an element.
const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

std::string PasswordOf(const std::string& header) {
  MarkupDocument doc;
  EXPECT_TRUE(doc.LoadText(header.c_str())) << header;
  EXPECT_TRUE(doc.FindElement("QB_ZCD"));
  return DeriveArchivePassword(doc);
}

TEST(ArchivePassword, IsTheDigestOfThePidTextAsDecoded) {
  struct Case {
    const char* children;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"<pid>ABC</pid>", "902fbdd2b1df0c4f70b4a5d23525e932"},
      {"<pid> ABC</pid>", "124717154995833bbfe38034a798d365"},
      {"<pid>A&amp;B</pid>", "568d44746216c88bca732585c31696b8"},
      {"<pid><![CDATA[A&amp;B]]></pid>", "34bcaa71fc4772e717f0c107ef69c9d4"},
      {"<pid/>", kEmptyDigest},
      {"<pid></pid>", kEmptyDigest},
      {"<pid><x/></pid>", kEmptyDigest},
      {"<Run>x</Run><pid>ABC</pid><pid>other</pid>", "902fbdd2b1df0c4f70b4a5d23525e932"},
      {"<PID>ABC</PID>", ""},
      {"<Pid>ABC</Pid>", ""},
      {"<pidx>ABC</pidx>", ""},
      {"<x><pid>ABC</pid></x>", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    EXPECT_EQ(PasswordOf(std::string("<QB_ZCD>") + c.children + "</QB_ZCD>"), c.password);
  }
}

TEST(ArchivePassword, ShippedHeaderAfterTheOtherLookups) {
  const std::string header =
      "<QB_ZCD>\r\n<Message/>\r\n<Title>Demo</Title>\r\n<Run>app.exe</Run>\r\n<Prog>1</Prog>\r\n"
      "<UsePW>1</UsePW>\r\n<pid>6F9619FF-8B86-D011-B42D-00C04FC964FF</pid>\r\n</QB_ZCD>\r\n";
  MarkupDocument doc;
  ASSERT_TRUE(doc.LoadText(header.c_str()));
  ASSERT_TRUE(doc.FindElement("QB_ZCD"));
  // The cursor stands on a later child; the derivation still finds pid.
  ASSERT_TRUE(doc.FindChildElement("UsePW"));
  EXPECT_EQ(DeriveArchivePassword(doc), "be50b7755d11b564911102aac85807c7");
  // Asked twice, so the first derivation must leave the document where the second still finds the
  // same pid.
  EXPECT_EQ(DeriveArchivePassword(doc), "be50b7755d11b564911102aac85807c7");
}

}  // namespace
