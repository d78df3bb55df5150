// The launch header read as the launcher reads it and composed as the packer writes it.
#include "package/launch_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(Header, HasTheShippedShapeAndReadsBackThroughTheLaunchersReader) {
  LaunchSettings h;
  h.m_strTitle = "Tom & Jerry's <\"best\">";
  h.m_strRun = "bin\\app.exe";
  h.m_nUsePW = 1;
  h.m_bHasPid = true;
  h.m_strPid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  std::string text = ComposeHeader(h);
  EXPECT_EQ(text,
            "<QB_ZCD>\r\n<Message/>\r\n"
            "<Title>Tom &amp; Jerry&apos;s &lt;&quot;best&quot;&gt;</Title>\r\n"
            "<Run>bin\\app.exe</Run>\r\n<Prog>1</Prog>\r\n<UsePW>1</UsePW>\r\n"
            "<pid>6F9619FF-8B86-D011-B42D-00C04FC964FF</pid>\r\n</QB_ZCD>\r\n");
  LaunchSettings s;
  EXPECT_TRUE(ReadLaunchSettings(text, s));
  EXPECT_EQ(s.m_strTitle, h.m_strTitle);
  EXPECT_EQ(s.m_strRun, h.m_strRun);
  EXPECT_EQ(s.m_nProg, 1);
  EXPECT_EQ(s.m_nUsePW, 1);
  EXPECT_TRUE(s.m_bHasPid);
  EXPECT_EQ(s.m_strPid, h.m_strPid);

  h.m_nProg = 0;
  h.m_nUsePW = 0;
  h.m_bHasPid = false;
  h.m_strPid.clear();
  h.m_strTitle = "  spaced  ";
  s = LaunchSettings();
  EXPECT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_nProg, 0);
  EXPECT_EQ(s.m_nUsePW, 0);
  EXPECT_FALSE(s.m_bHasPid);
  EXPECT_EQ(s.m_strTitle, "  spaced  ");
  EXPECT_EQ(s.m_strPassword, "");
}

TEST(Header, PasswordIsTheMd5HexOfThePidText) {
  LaunchSettings h;
  h.m_strRun = "a.exe";
  h.m_nUsePW = 1;
  h.m_bHasPid = true;
  h.m_strPid = "a&b";  // escaped in the header, hashed as written
  LaunchSettings s;
  ASSERT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_strPassword, "b96e7bda9c9feee3259b177bd456b0a5");
  h.m_strPid = "a";
  ASSERT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_strPassword, "0cc175b9c0f1b6a831c399e269772661");
}

struct ReadCase {
  const char* what;
  const char* header;
  bool parsed;
  const char* run;
  int prog;
  int usePW;
  bool hasPid;
};

TEST(ReadLaunchSettings, TakesTheFirstOfEachChildInAnyOrderAndKeepsDefaultsForTheRest) {
  const ReadCase cases[] = {
      {"children in another order", "<QB_ZCD><Prog>0</Prog><Run>r.exe</Run></QB_ZCD>", true,
       "r.exe", 0, 0, false},
      {"first of two equal names", "<QB_ZCD><Run>a</Run><Run>b</Run></QB_ZCD>", true, "a", 1, 0,
       false},
      {"integers read like atoi", "<QB_ZCD><Prog> -0x</Prog><UsePW>+7up</UsePW></QB_ZCD>", true, "",
       0, 7, false},
      {"an empty pid is a pid", "<QB_ZCD><pid/></QB_ZCD>", true, "", 1, 0, true},
      {"another root", "<Other><Run>r.exe</Run></Other>", false, "", 1, 0, false},
      {"no markup", "Run=r.exe", false, "", 1, 0, false},
      {"empty text", "", false, "", 1, 0, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchSettings s;
    EXPECT_EQ(ReadLaunchSettings(c.header, s), c.parsed);
    EXPECT_EQ(s.m_strRun, c.run);
    EXPECT_EQ(s.m_nProg, c.prog);
    EXPECT_EQ(s.m_nUsePW, c.usePW);
    EXPECT_EQ(s.m_bHasPid, c.hasPid);
  }
}

}  // namespace
