// The launch header: the settings a package gives its launcher, read by the launcher and by the
// packer's inspect and verify, composed by the packer's build. The packer writes it in the shape
// the shipped launcher packages use:
//
//   <QB_ZCD>CR LF
//   <Message/>CR LF
//   <Title>...</Title>CR LF
//   <Run>...</Run>CR LF
//   <Prog>1</Prog>CR LF
//   <UsePW>0</UsePW>CR LF
//   <pid>...</pid>CR LF            (only when the header names an identifier)
//   <Source>env</Source>CR LF      (only when the launcher's path is not passed as today)
//   <CacheApp>...</CacheApp>CR LF  (only for a cached package: the folder named after the app)
//   <Cache>...</Cache>CR LF        (only for a cached package: the archive's SHA-256, 64 hex)
//   <CacheIndex>...</CacheIndex>CR LF  (cached: SHA-256 of the central directory and end record)
//   <CacheBuilt>...</CacheBuilt>CR LF  (cached: the build time, seconds since 1970, UTC)
//   <Solid>zstd</Solid>CR LF       (only for a solid archive, zipformat/solid_format.h)
//   <Packer>...</Packer>CR LF      (the packer's version, only beside Source or Cache)
//   </QB_ZCD>CR LF
//
// The reader takes the root QB_ZCD with its children in any order; the first of two equal names
// wins.
#pragma once

#include <cstdint>
#include <string>

// How the started program learns the launcher's full path (the Source setting).
enum class SourceIn {
  kArgument,     // "arg", and no Source setting: a last argument "SFXSOURCE:<path>" (as always)
  kEnvironment,  // "env": no argument; kSourceVariable holds the path, for the program alone
  kBoth,         // "both": the argument and the variable
};

// The variable that holds the launcher's full path in the program's environment (env, both).
constexpr char kSourceVariable[] = "LAUNCHPACK_SOURCE";

// The setting's text for a mode: "arg", "env" or "both".
const char* SourceInName(SourceIn mode);
// The mode a setting's text names, exactly as SourceInName writes it (no spaces, lower case).
// False, and `mode` untouched, for any other text.
bool ParseSourceIn(const std::string& text, SourceIn& mode);

struct LaunchSettings {
  std::string m_strRun;       // program to start, relative to the extraction folder
  std::string m_strTitle;     // caption of the progress window
  int m_nProg = 1;            // 0: no progress window
  int m_nUsePW = 0;           // non-zero: entries are decrypted with m_strPassword
  bool m_bHasPid = false;     // whether the header names an identifier
  std::string m_strPid;       // the identifier, when it names one
  std::string m_strPassword;  // derived from the identifier when read; empty without one
  // How the launcher's path reaches the program. Read from the Source setting: absent or an
  // unknown value is kArgument, today's behaviour. ComposeHeader writes it when not kArgument.
  SourceIn m_eSourceIn = SourceIn::kArgument;
  bool m_bHasSource = false;  // whether the header holds a Source setting (reports only)
  std::string m_strSource;    // its text as read, known or not (reports only; never written)
  // A cached package: extracted once per content key into <base>\Launchpack\<app>\<key> and
  // reused. Read as cached only when both settings are present and valid (IsCacheKey,
  // IsSafeAppId), since both become path components; anything else runs as an uncached package.
  // ComposeHeader writes both when m_bCached.
  bool m_bCached = false;
  std::string m_strCacheApp;
  std::string m_strCacheKey;
  bool m_bHasCache = false;  // whether the header holds a Cache setting at all (reports only)
  // What the launcher checks its own archive against before it uses a published folder: the
  // SHA-256 of the archive's central directory and end record (CatalogueBytes), 64 hex. Empty
  // in packages built before it existed, whose published folders are then never used.
  std::string m_strCacheIndex;
  // The version's order among the app's versions: its build time (SOURCE_DATE_EPOCH when set),
  // seconds since 1970. Only folders of versions built before this one may be removed; 0 (a
  // package built before the setting existed) removes none.
  int64_t m_nCacheBuilt = 0;
  // The version of the packer that wrote the header ("launchpack 1.0.0 (commit ...)"), for
  // reports only; empty when the header names none. ComposeHeader writes it when not empty.
  std::string m_strPacker;
  // The archive is a solid one, of this method ("zstd"); empty: a ZIP archive. The reader tells
  // the two apart by the archive itself; the setting says so to readers of the header.
  std::string m_strSolid;
};

constexpr char kSolidZstd[] = "zstd";

// A build time as the CacheBuilt setting holds it: 1 to 18 decimal digits, nothing else; 0 for
// anything else.
int64_t ReadBuildTime(const std::string& text);

// A cache key: the archive's SHA-256, 64 lowercase hexadecimal digits, nothing else.
bool IsCacheKey(const std::string& text);
// An app id that is safe as one folder name on every Windows volume: 1 to 64 characters of
// A-Z a-z 0-9 . _ -, starting with a letter or digit, not ending in a dot, and no device name
// (CON, NUL, COM1, LPT1.txt ...). So never "." or "..", a separator, a drive or a stream.
bool IsSafeAppId(const std::string& text);
// An app id made from any text (a title, a file name): the text's letters, digits, '.', '_' and
// '-' (others become '_'), then '-' and 16 hex digits of the text's SHA-256. Texts that differ
// in any way, in case or in letters outside A-Z, give ids that differ as Windows compares names.
// The result passes IsSafeAppId.
std::string MakeAppId(const std::string& text);

// Reads every setting the header holds; the others keep their start values. False (and nothing
// read) when the header does not load or its root is not QB_ZCD.
bool ReadLaunchSettings(const std::string& header, LaunchSettings& settings);

// The header text for the settings, in the shape drawn above: Message always, pid when
// m_bHasPid, Source when m_eSourceIn is not kArgument, CacheApp and Cache when m_bCached, Packer
// when m_strPacker is not empty (so that a header without them is byte for byte the one written
// before the settings existed).
// m_strPassword is not written; the reader derives it from the pid.
std::string ComposeHeader(const LaunchSettings& settings);

// Replaces the five characters the header reader decodes with their entity references.
std::string EscapeMarkup(const std::string& text);

// Integer settings read the way the C runtime's atoi reads text: leading white space, a sign,
// decimal digits up to the first other character; 0 without a number.
int ReadInteger(const std::string& text);
