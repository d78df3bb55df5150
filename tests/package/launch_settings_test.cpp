// The launch header read as the launcher reads it and composed as the packer writes it.
#include "package/launch_settings.h"

#include <gtest/gtest.h>

namespace {

// Composes a header whose title needs every escape, checks the exact CRLF-separated text, then
// reads it back. Prog is never set here, so the expected <Prog>1</Prog> and the read-back value of
// 1 come from the LaunchSettings default.
TEST(Header, HasTheShippedShapeAndReadsBackThroughTheLaunchersReader) {
  LaunchSettings h;
  h.m_strTitle = "Tom & Jerry's <\"best\">";
  h.m_strRun = "bin\\app.exe";
  h.m_nUsePW = 1;
  h.m_bHasPid = true;
  h.m_strPid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // ComposeHeader writes & ' < " > in element text as entities. The <pid> element appears only
  // because m_bHasPid is set.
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

  // The second round clears the pid flag, so the composer leaves the pid element out and the
  // reader keeps m_bHasPid false. The spaces around the title survive the round trip, which shows
  // the reader keeps element text as written and does not trim it.
  h.m_nProg = 0;
  h.m_nUsePW = 0;
  h.m_bHasPid = false;
  h.m_strPid.clear();
  h.m_strTitle = "  spaced  ";
  // s is reset so that values left by the first read cannot hide a field that the second read
  // fails to set.
  s = LaunchSettings();
  EXPECT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_nProg, 0);
  EXPECT_EQ(s.m_nUsePW, 0);
  EXPECT_FALSE(s.m_bHasPid);
  EXPECT_EQ(s.m_strTitle, "  spaced  ");
  // With no pid the password stays empty, which ties the password to the pid text.
  EXPECT_EQ(s.m_strPassword, "");
}

TEST(Header, PasswordIsTheMd5HexOfThePidText) {
  LaunchSettings h;
  h.m_strRun = "a.exe";
  h.m_nUsePW = 1;
  h.m_bHasPid = true;
  h.m_strPid = "a&b";  // escaped in the header, hashed as written
  LaunchSettings s;
  // The reader derives m_strPassword while reading, from the pid after its &amp; entity has been
  // turned back into '&'. The expected digests are kept as literals.
  ASSERT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_strPassword, "b991be41a5f5fe36655b10abb6d6d42f");
  h.m_strPid = "a";
  // s is reused without a reset, and this expectation shows that the second read replaces the
  // earlier password.
  ASSERT_TRUE(ReadLaunchSettings(ComposeHeader(h), s));
  EXPECT_EQ(s.m_strPassword, "0c9669ec677a29edba9daea8a68227df");
}

// Only m_eSourceIn decides whether <Source> is written. The default mode writes no element.
TEST(Header, SourceIsWrittenOnlyWhenThePathIsNotPassedAsToday) {
  LaunchSettings h;
  h.m_strRun = "a.exe";
  const std::string plain = ComposeHeader(h);
  // The baseline with only Run set: an empty title is written as <Title></Title>, Prog and UsePW
  // take their defaults of 1 and 0, and neither <pid> nor <Source> appears.
  EXPECT_EQ(plain,
            "<QB_ZCD>\r\n<Message/>\r\n<Title></Title>\r\n<Run>a.exe</Run>\r\n<Prog>1</Prog>\r\n"
            "<UsePW>0</UsePW>\r\n</QB_ZCD>\r\n");
  // What was read never steers what is written: only the mode does.
  h.m_bHasSource = true;
  h.m_strSource = "env";
  EXPECT_EQ(ComposeHeader(h), plain);

  // Only the two non-default modes are listed, each paired with the name SourceInName gives it.
  // kArgument writes no element, so it has no expected text to build.
  const std::pair<SourceIn, const char*> modes[] = {{SourceIn::kEnvironment, "env"},
                                                    {SourceIn::kBoth, "both"}};
  // h is not reset between passes. Mode, pid flag and pid are set anew each time, so the second
  // pass does not rely on the first.
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(name);
    h.m_eSourceIn = mode;
    h.m_bHasPid = true;
    h.m_strPid = "P";
    const std::string text = ComposeHeader(h);
    // <Source> follows <pid> and comes just before the closing root tag.
    EXPECT_EQ(text,
              "<QB_ZCD>\r\n<Message/>\r\n<Title></Title>\r\n<Run>a.exe</Run>\r\n"
              "<Prog>1</Prog>\r\n<UsePW>0</UsePW>\r\n<pid>P</pid>\r\n<Source>" +
                  std::string(name) + "</Source>\r\n</QB_ZCD>\r\n");
    LaunchSettings s;
    ASSERT_TRUE(ReadLaunchSettings(text, s));
    // A read-back sets three things together: the parsed mode, the presence flag and the raw
    // element text.
    EXPECT_EQ(s.m_eSourceIn, mode);
    EXPECT_TRUE(s.m_bHasSource);
    EXPECT_EQ(s.m_strSource, name);
    EXPECT_EQ(s.m_strPid, "P");
  }
}

// ParseSourceIn accepts only the exact lower-case names. On a refusal it returns false and leaves
// its output untouched, which the loop checks by presetting kBoth before every attempt.
TEST(SourceIn, NamesAndParsesTheThreeModesOnly) {
  EXPECT_STREQ(SourceInName(SourceIn::kArgument), "arg");
  EXPECT_STREQ(SourceInName(SourceIn::kEnvironment), "env");
  EXPECT_STREQ(SourceInName(SourceIn::kBoth), "both");
  // The variable name is pinned as a literal so that a change to it shows here.
  EXPECT_STREQ(kSourceVariable, "LAUNCHPACK_SOURCE");
  SourceIn mode = SourceIn::kBoth;
  EXPECT_TRUE(ParseSourceIn("arg", mode));
  EXPECT_EQ(mode, SourceIn::kArgument);
  // The refused inputs are an empty string, a case change, a leading space, a longer spelling and
  // an unrelated word.
  for (const char* other : {"", "ENV", " env", "environment", "auto"}) {
    mode = SourceIn::kBoth;
    EXPECT_FALSE(ParseSourceIn(other, mode)) << other;
    EXPECT_EQ(mode, SourceIn::kBoth) << other;
  }
}

// Every way a Source setting can be written, and what the launcher makes of it: absent and
// unknown values pass the path as an argument, as launchers before the setting always did.
TEST(ReadLaunchSettings, SourceValues) {
  // The children are placed after <Run>r.exe</Run>. mode is the mode the reader should pick, has
  // says whether a Source element counts as present, and text is the raw value kept in
  // m_strSource.
  struct SourceCase {
    const char* what;
    const char* children;  // inside <QB_ZCD>, after <Run>r.exe</Run>
    SourceIn mode;
    bool has;
    const char* text;
  };
  // The table shows these rules. The first direct <Source> child wins even when its value is
  // unknown. Its text is compared exactly, with no trimming or case folding. CDATA counts as text.
  // An empty element is present with empty text. A differently spelt or nested name is not the
  // setting. For example, "x" followed by "env" keeps "x", and an unknown value falls back to
  // kArgument.
  const SourceCase cases[] = {
      {"absent", "", SourceIn::kArgument, false, ""},
      {"arg", "<Source>arg</Source>", SourceIn::kArgument, true, "arg"},
      {"env", "<Source>env</Source>", SourceIn::kEnvironment, true, "env"},
      {"both", "<Source>both</Source>", SourceIn::kBoth, true, "both"},
      {"before the others", "<Source>env</Source><Prog>0</Prog>", SourceIn::kEnvironment, true,
       "env"},
      {"first of two wins", "<Source>both</Source><Source>env</Source>", SourceIn::kBoth, true,
       "both"},
      {"first unknown, then known", "<Source>x</Source><Source>env</Source>", SourceIn::kArgument,
       true, "x"},
      {"a leading space is part of the value", "<Source> env</Source>", SourceIn::kArgument, true,
       " env"},
      {"a trailing space is part of the value", "<Source>env </Source>", SourceIn::kArgument, true,
       "env "},
      {"CDATA", "<Source><![CDATA[both]]></Source>", SourceIn::kBoth, true, "both"},
      {"upper case value", "<Source>ENV</Source>", SourceIn::kArgument, true, "ENV"},
      {"unknown value", "<Source>environment</Source>", SourceIn::kArgument, true, "environment"},
      {"empty element", "<Source/>", SourceIn::kArgument, true, ""},
      {"empty text", "<Source></Source>", SourceIn::kArgument, true, ""},
      {"a number", "<Source>1</Source>", SourceIn::kArgument, true, "1"},
      {"lower-case name is another setting", "<source>env</source>", SourceIn::kArgument, false,
       ""},
      {"a longer name is another setting", "<Sources>env</Sources>", SourceIn::kArgument, false,
       ""},
      {"nested below another child", "<Other><Source>env</Source></Other>", SourceIn::kArgument,
       false, ""},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchSettings s;
    ASSERT_TRUE(
        ReadLaunchSettings(std::string("<QB_ZCD><Run>r.exe</Run>") + c.children + "</QB_ZCD>", s));
    EXPECT_EQ(s.m_eSourceIn, c.mode);
    EXPECT_EQ(s.m_bHasSource, c.has);
    EXPECT_EQ(s.m_strSource, c.text);
    EXPECT_EQ(s.m_strRun, "r.exe");
  }
  // A header that does not parse leaves the mode as it was.
  LaunchSettings s;
  s.m_eSourceIn = SourceIn::kBoth;
  // The root is not QB_ZCD, so the read returns false even though a Source element is present.
  EXPECT_FALSE(ReadLaunchSettings("<Other><Source>env</Source></Other>", s));
  EXPECT_EQ(s.m_eSourceIn, SourceIn::kBoth);
}

// Each row holds the expected fields after a read into a default LaunchSettings. The failing rows
// show those defaults: "", 1, 0 and false.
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
  // Integers are read the way atoi reads them. " -0x" gives 0 and "+7up" gives 7, because leading
  // spaces and a sign are taken and reading stops at the first non-digit. An empty <pid/> still
  // sets m_bHasPid.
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
    // A failed read returns false, and the checks that follow show that every field keeps its
    // default.
    EXPECT_EQ(ReadLaunchSettings(c.header, s), c.parsed);
    EXPECT_EQ(s.m_strRun, c.run);
    EXPECT_EQ(s.m_nProg, c.prog);
    EXPECT_EQ(s.m_nUsePW, c.usePW);
    EXPECT_EQ(s.m_bHasPid, c.hasPid);
  }
}

}  // namespace

namespace {

// A 64-digit lower-case hex value in the form the cache key checks accept. CacheValues shows that
// an upper-case or shorter key is refused.
const std::string kKey = "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";

TEST(Header, CacheSettingsAreWrittenOnlyForACachedPackageAndReadBack) {
  LaunchSettings h;
  h.m_strRun = "a.exe";
  const std::string plain = ComposeHeader(h);
  h.m_strCacheApp = "My.App";
  h.m_strCacheKey = kKey;
  EXPECT_EQ(ComposeHeader(h), plain);  // the values alone write nothing
  // Setting m_bCached alone turns on all four cache elements.
  h.m_bCached = true;
  h.m_strCacheIndex = std::string(64, 'e');
  h.m_nCacheBuilt = 1700000000;
  const std::string text = ComposeHeader(h);
  // plain without its last 11 characters is plain without "</QB_ZCD>\r\n". The cache elements
  // therefore follow UsePW in the order CacheApp, Cache, CacheIndex, CacheBuilt, and the root is
  // closed again after them.
  EXPECT_EQ(text, plain.substr(0, plain.size() - 11) + "<CacheApp>My.App</CacheApp>\r\n<Cache>" +
                      kKey + "</Cache>\r\n<CacheIndex>" + std::string(64, 'e') +
                      "</CacheIndex>\r\n<CacheBuilt>1700000000</CacheBuilt>\r\n</QB_ZCD>\r\n");
  LaunchSettings s;
  ASSERT_TRUE(ReadLaunchSettings(text, s));
  // m_bCached is set because the app and key elements hold valid values.
  EXPECT_TRUE(s.m_bCached);
  EXPECT_EQ(s.m_strCacheApp, "My.App");
  EXPECT_EQ(s.m_strCacheKey, kKey);
  EXPECT_EQ(s.m_strCacheIndex, std::string(64, 'e'));
  EXPECT_EQ(s.m_nCacheBuilt, 1700000000);

  // A header written before the index and the build time existed: neither is known.
  LaunchSettings old;
  ASSERT_TRUE(ReadLaunchSettings(
      "<QB_ZCD><Run>a.exe</Run><CacheApp>A</CacheApp><Cache>" + kKey + "</Cache></QB_ZCD>", old));
  // A valid CacheApp and Cache are enough to be cached. An absent index reads as empty and an
  // absent build time reads as 0.
  EXPECT_TRUE(old.m_bCached);
  EXPECT_TRUE(old.m_strCacheIndex.empty());
  EXPECT_EQ(old.m_nCacheBuilt, 0);
  // ReadBuildTime gives 0 for an empty value, a sign, trailing letters, exponent form, a leading
  // space and this 19-digit number.
  for (const char* bad : {"", "-5", "12a", "1e9", " 12", "1234567890123456789"})
    EXPECT_EQ(ReadBuildTime(bad), 0) << bad;
}

// The two values become folder names: anything doubtful makes an uncached run.
TEST(ReadLaunchSettings, CacheValues) {
  struct CacheCase {
    const char* what;
    std::string children;
    bool cached;
  };
  const std::string app = "<CacheApp>Tool</CacheApp>";
  // The key must be exactly 64 lower-case hex digits, so upper case, one digit short, or a path
  // separator are refused. The app must pass IsSafeAppId, so "..", a backslash or a device name
  // are refused. Either one missing also gives an uncached run.
  const CacheCase cases[] = {
      {"absent", "", false},
      {"both valid", app + "<Cache>" + kKey + "</Cache>", true},
      {"key without app", "<Cache>" + kKey + "</Cache>", false},
      {"app without key", app, false},
      {"upper-case key", app + "<Cache>" + std::string(64, 'A') + "</Cache>", false},
      {"short key", app + "<Cache>" + kKey.substr(1) + "</Cache>", false},
      {"key with a separator", app + "<Cache>..\\" + kKey.substr(3) + "</Cache>", false},
      {"app ..", "<CacheApp>..</CacheApp><Cache>" + kKey + "</Cache>", false},
      {"app with a separator", "<CacheApp>a\\b</CacheApp><Cache>" + kKey + "</Cache>", false},
      {"app a device", "<CacheApp>nul.txt</CacheApp><Cache>" + kKey + "</Cache>", false},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchSettings s;
    ASSERT_TRUE(ReadLaunchSettings("<QB_ZCD><Run>r.exe</Run>" + c.children + "</QB_ZCD>", s));
    // A refused value does not fail the read: only m_bCached comes out false.
    EXPECT_EQ(s.m_bCached, c.cached);
  }
}

// An id must be ASCII letters, digits, '-', '_' or an inner '.', and 1 to 64 characters long.
// Leading or trailing dots, spaces, slashes, colons and non-ASCII bytes are refused. CON, LPT1 and
// COM3 are refused in any case and with an extension, while COM10 and "console" pass.
TEST(AppId, OnlySafeFolderNamesPassAndAnyTextMakesOne) {
  for (const char* good : {"a", "MyApp", "my-app_2.1", "COM10", "console", "9"})
    EXPECT_TRUE(IsSafeAppId(good)) << good;
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string(".hidden"),
        std::string("a."), std::string("a b"), std::string("a/b"), std::string("a\\b"),
        std::string("c:"), std::string("a:b"), std::string("CON"), std::string("con.txt"),
        std::string("Lpt1"), std::string("COM3.log"), std::string("caf\xc3\xa9"),
        std::string(65, 'a')})
    EXPECT_FALSE(IsSafeAppId(bad)) << bad;
  // 64 characters passes, while 65 was refused above, so 64 is the upper bound.
  EXPECT_TRUE(IsSafeAppId(std::string(64, 'a')));

  // Ids made from texts: the readable part, '-', and 16 hex digits of the text's digest.
  const std::pair<std::string, std::string> made[] = {
      {"My App", "My_App-"},
      {"../../Windows", "Windows-"},
      {"nul", "nul-"},
      {"", "app-"},
      {"...", "app-"},
      {"Tool v2.", "Tool_v2-"},
      {u8"\u65e5\u672c\u8a9e", "app-"},
      {std::string(70, 'x'), std::string(47, 'x') + "-"},
  };
  // Traced from the table: spaces become '_', leading dots and separators are dropped
  // ("../../Windows" becomes "Windows-"), and a trailing dot goes. Empty, all-dot or non-ASCII
  // text falls back to "app". 70 x's are cut to 47, and 47 + 1 + 16 = 64, the IsSafeAppId limit.
  for (const auto& [text, readable] : made) {
    const std::string id = MakeAppId(text);
    EXPECT_EQ(id.substr(0, readable.size()), readable) << text;
    EXPECT_EQ(id.size(), readable.size() + 16) << text;
    EXPECT_TRUE(IsSafeAppId(id)) << text;
    EXPECT_EQ(MakeAppId(text), id) << "the same text, the same id";
  }
}

// Whether two ids name one folder, as Windows compares names: ids are ASCII, and case is folded.
bool SameAppId(std::string a, std::string b) {
  // a and b are taken by value, so the folding edits copies.
  for (std::string* id : {&a, &b})
    for (char& c : *id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return a == b;
}

// Ids made from different texts never name one folder, also where the texts differ only in case
// or in letters outside A-Z.
TEST(AppId, MadeIdsNeverShareAFolder) {
  // "Probe", "probe" and "PROBE" fold to one readable part, both Cyrillic words fall back to
  // "app-", and 80 and 81 x's are both cut to 47. For these, the test requires the 16 digest
  // digits to differ even after case folding.
  const std::string texts[] = {
      "Probe",
      "probe",
      "PROBE",
      "My App",
      "My_App",
      "My-App",
      "My  App",
      u8"\u65e5\u672c\u8a9e\u30c4\u30fc\u30eb",        // 日本語ツール
      u8"\u0420\u0443\u0441\u0441\u043a\u0438\u0439",  // Русский
      u8"\u0440\u0443\u0441\u0441\u043a\u0438\u0439",  // русский
      "",
      "app",
      std::string(80, 'x'),
      std::string(81, 'x'),
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      // Entries are compared by address, so each text meets every other text but not itself. All
      // the texts are distinct.
      if (&a != &b) {
        EXPECT_FALSE(SameAppId(MakeAppId(a), MakeAppId(b))) << a << " / " << b;
      }
    }
  }
}

}  // namespace
