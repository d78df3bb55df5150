#include "pack/commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "digest/sha256.h"
#include "extract/extract_all.h"
#include "extract/name_check.h"
#include "extract/zip_reader.h"
#include "pack/archive_check.h"
#include "pack/build_checks.h"
#include "pack/identity_report.h"
#include "pack/pack_error.h"
#include "pack/package_reader.h"
#include "pack/pe/pe_image.h"
#include "package/launch_settings.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "zipformat/solid_format.h"

namespace pack {

namespace {
struct OpenPackage {
  PackageLayout layout;
  LaunchSettings settings;  // as the launcher reads them, so that a report shows what a run uses
  bool headerParsed = false;
  std::optional<PeInfo> stub;  // the launcher's own headers, when it is a PE program
  IdentityReport identity;     // its icon, version information and elevation
  ZipReader reader;
};

// Layout, header and archive of a package; PackError when any of them cannot be read.
std::unique_ptr<OpenPackage> Open(const std::string& path) {
  auto package = std::make_unique<OpenPackage>();
  package->layout = ReadPackageLayout(path);
  package->headerParsed = ReadLaunchSettings(package->layout.header, package->settings);
  package->stub = ReadPeFile(path);
  if (package->stub) package->identity = ReadPackageIdentity(path, package->layout.markerOffset);
  // A solid stream is checked against the memory of the launcher that will decode it, not this
  // process's: its frames' windows as well as what the archive says of them.
  const bool x86 = package->stub && package->stub->machine == 0x014C;
  package->reader.SetMaxWindowLog(x86 ? zipformat::kMaxWindowLog32 : zipformat::kMaxWindowLog64);
  try {
    package->reader.OpenArchive(path);
  } catch (const CException& e) {
    throw ErrorAbout(path, "the archive cannot be opened: " + e.GetErrorMessage());
  }
  return package;
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 8:
      return "Deflated";
    case zipformat::kMethodZstd:
      return "zstd";
    default:
      return "Other";
  }
}

// A JSON string of text from the package. JSON must be UTF-8, as text is inside: a byte that is
// no part of a UTF-8 character is written as the character of that value (its Latin-1 reading,
// \u00XX).
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = name_check::Utf8Length(text, i);
      if (length > 0) {
        out.append(text, i, length);
        i += length;
        continue;
      }
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Describe(const CException& e) { return e.GetErrorMessage(); }

// "x64 GUI program" and the like, for the launcher at the front of a package.
std::string DescribeStub(const std::optional<PeInfo>& stub) {
  if (!stub) return "not a PE program";
  return MachineName(stub->machine) + " " + SubsystemName(stub->subsystem) + " program";
}

// The Source setting as a run uses it: "env (the variable LAUNCHPACK_SOURCE, no argument)".
std::string DescribeSource(const LaunchSettings& s) {
  const std::string argument = "a last argument SFXSOURCE:<path>";
  const std::string variable = std::string("the variable ") + kSourceVariable;
  std::string how;
  switch (s.m_eSourceIn) {
    case SourceIn::kEnvironment:
      how = variable + ", no argument";
      break;
    case SourceIn::kBoth:
      how = argument + " and " + variable;
      break;
    case SourceIn::kArgument:
      how = argument;
      break;
  }
  SourceIn named;
  if (!s.m_bHasSource)
    how = "not set: " + how;
  else if (!ParseSourceIn(s.m_strSource, named))
    how = "unknown value \"" + Printable(s.m_strSource) + "\" read as arg: " + how;
  return std::string(SourceInName(s.m_eSourceIn)) + " (" + how + ")";
}

// The Cache settings as a run uses them: "yes (app MyApp, key 9f43...)" or why not.
std::string DescribeCache(const LaunchSettings& s) {
  if (!s.m_bHasCache) return "no (extracted afresh on every start)";
  const std::string values =
      "app " + Printable(s.m_strCacheApp) + ", key " + Printable(s.m_strCacheKey);
  if (s.m_bCached) return "yes (" + values + ")";
  return "invalid, read as no (" + values + ")";
}

// The packer that wrote the header, when it names itself (only packages with settings newer than
// the format's first version do).
std::string DescribePacker(const LaunchSettings& s) {
  if (!s.m_strPacker.empty()) return Printable(s.m_strPacker);
  return "not recorded (written only beside Source or Cache settings)";
}

// A solid archive's stream: "zstd, window 128 MiB, 205330501 bytes in 23456789 (11.4%)".
std::string DescribeSolid(const zipformat::SolidTrailer& t) {
  char ratio[32];
  std::snprintf(
      ratio, sizeof ratio, "%.1f%%",
      t.total ? 100.0 * static_cast<double>(t.streamSize) / static_cast<double>(t.total) : 0.0);
  const uint64_t window = uint64_t{1} << t.windowLog;
  const std::string windowText = window >= (1u << 20) ? std::to_string(window >> 20) + " MiB"
                                                      : std::to_string(window >> 10) + " KiB";
  return std::string(t.method == zipformat::kSolidMethodZstd ? "zstd" : "unknown method") +
         ", window " + windowText + ", " + std::to_string(t.total) + " bytes in " +
         std::to_string(t.streamSize) + " (" + ratio + ")";
}

// The archive's format: "ZIP", or "solid, 2 lanes" (a stream decoded as one is one lane).
std::string DescribeFormat(const ZipReader& reader) {
  const size_t lanes = reader.GetSolidLaneCount();
  if (lanes == 0) return "ZIP";
  return "solid, " + std::to_string(lanes) + (lanes == 1 ? " lane" : " lanes");
}

std::string SolidJson(const zipformat::SolidTrailer* t) {
  if (!t) return "null";
  char ratio[32];
  std::snprintf(
      ratio, sizeof ratio, "%.4f",
      t->total ? static_cast<double>(t->streamSize) / static_cast<double>(t->total) : 0.0);
  return std::string("{\"method\": \"zstd\", \"windowLog\": ") + std::to_string(t->windowLog) +
         ", \"window\": " + std::to_string(uint64_t{1} << t->windowLog) +
         ", \"total\": " + std::to_string(t->total) +
         ", \"stream\": " + std::to_string(t->streamSize) + ", \"ratio\": " + ratio + "}";
}

// Whether the header and the archive agree on being solid, and the launcher decodes the stream.
std::string SolidProblem(const OpenPackage& package) {
  const zipformat::SolidTrailer* t = package.reader.GetSolidTrailer();
  const std::string& setting = package.settings.m_strSolid;
  if (!t && !setting.empty())
    return "the header says the archive is solid (" + Printable(setting) +
           ") but it is a ZIP archive";
  if (!t) return {};
  if (setting != kSolidZstd)
    return "the archive is solid but the header does not say so with <Solid>zstd</Solid>";
  return {};
}

std::vector<ZipEntryInfo> Entries(ZipReader& reader) {
  std::vector<ZipEntryInfo> entries(reader.GetEntryCount());
  for (uint16_t i = 0; i < entries.size(); ++i) reader.GetEntryInfo(entries[i], i);
  return entries;
}
// A warning when the package's launcher cannot start its Run program everywhere it runs itself.
// What cannot be read is left to the entry's own test.
void WarnOfStartProblem(OpenPackage& package, uint16_t runIndex, const std::string& path,
                        std::ostream& err) {
  if (!package.stub) return;
  std::optional<PeInfo> program;
  try {
    std::vector<uint8_t> head = package.reader.ReadEntryHead(runIndex, kPeHeadBytes);
    program = ReadPeInfo(head.data(), head.size());
  } catch (const CException&) {
    return;
  }
  if (!program) return;
  std::string problem = StartProblem(package.stub->machine, program->machine);
  if (!problem.empty())
    err << path << ": warning: " << package.settings.m_strRun << ": " << problem << '\n';
}

// A package renamed to a device's name (con.exe, say) no longer starts on Windows.
void WarnOfDeviceName(const std::string& path, std::ostream& err) {
  const std::string problem = DeviceNameProblem(path);
  if (!problem.empty()) err << Printable(path + ": warning: " + problem) << '\n';
}

// The package opened, or null after its error has been written to `err`.
std::unique_ptr<OpenPackage> OpenOrReport(const std::string& path, std::ostream& err) {
  try {
    return Open(path);
  } catch (const PackError& e) {
    err << e.what() << '\n';
    return nullptr;
  }
}
}  // namespace

int InspectPackage(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  WarnOfDeviceName(path, err);
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  const PackageLayout& l = package->layout;
  const LaunchSettings& s = package->settings;
  std::vector<ZipEntryInfo> entries = Entries(package->reader);
  uint64_t archiveStart = package->reader.GetArchiveStartOffset();
  if (json) {
    out << "{\n  \"package\": " << Json(path) << ",\n  \"size\": " << l.fileSize
        << ",\n  \"stubSize\": "
        << (l.imageSize ? std::to_string(l.imageSize) : std::string("null"))
        << ",\n  \"stubArch\": "
        << (package->stub ? Json(MachineName(package->stub->machine)) : std::string("null"))
        << ",\n  \"stubSubsystem\": "
        << (package->stub ? Json(SubsystemName(package->stub->subsystem)) : std::string("null"))
        << ",\n  \"identity\": "
        << (package->stub ? IdentityJson(package->identity, Json) : std::string("null"))
        << ",\n  \"segmentOffset\": " << l.markerOffset
        << ",\n  \"headerLength\": " << l.headerLength << ",\n  \"archiveOffset\": " << archiveStart
        << ",\n  \"format\": " << (package->reader.GetSolidLaneCount() ? "\"solid\"" : "\"zip\"")
        << ",\n  \"lanes\": " << package->reader.GetSolidLaneCount()
        << ",\n  \"header\": {\"parsed\": " << (package->headerParsed ? "true" : "false")
        << ", \"title\": " << Json(s.m_strTitle) << ", \"run\": " << Json(s.m_strRun)
        << ", \"prog\": " << s.m_nProg << ", \"usePW\": " << s.m_nUsePW
        << ", \"pid\": " << (s.m_bHasPid ? "true" : "false")
        << ", \"cached\": " << (s.m_bCached ? "true" : "false")
        << ", \"cacheApp\": " << (s.m_bHasCache ? Json(s.m_strCacheApp) : std::string("null"))
        << ", \"cacheKey\": " << (s.m_bHasCache ? Json(s.m_strCacheKey) : std::string("null"))
        << ", \"solidSetting\": "
        << (s.m_strSolid.empty() ? std::string("null") : Json(s.m_strSolid))
        << ", \"source\": " << Json(SourceInName(s.m_eSourceIn))
        << ", \"sourceSetting\": " << (s.m_bHasSource ? Json(s.m_strSource) : std::string("null"))
        << ", \"packer\": " << (s.m_strPacker.empty() ? std::string("null") : Json(s.m_strPacker))
        << "},\n  \"solid\": " << SolidJson(package->reader.GetSolidTrailer())
        << ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
      const ZipEntryInfo& e = entries[i];
      out << (i ? ",\n" : "\n") << "    {\"name\": " << Json(e.m_szFileName)
          << ", \"folder\": " << (e.IsFolderEntry() ? "true" : "false")
          << ", \"size\": " << e.m_uUncomprSize << ", \"compressedSize\": " << e.m_uComprSize
          << ", \"method\": " << Json(MethodName(e.m_uMethod))
          << ", \"encrypted\": " << (e.IsEncrypted() ? "true" : "false") << "}";
    }
    out << (entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return kExitOk;
  }
  out << "package         " << Printable(path) << " (" << l.fileSize << " bytes)\n"
      << "stub size       "
      << (l.imageSize ? std::to_string(l.imageSize) : std::string("unknown (not a PE image)"))
      << "\n"
      << "stub            " << DescribeStub(package->stub) << "\n";
  if (package->stub) PrintIdentity(package->identity, out);
  out << "segment offset  " << l.markerOffset << "\n"
      << "header length   " << l.headerLength << "\n"
      << "archive offset  " << archiveStart << "\n"
      << "format          " << DescribeFormat(package->reader) << "\n";
  if (const zipformat::SolidTrailer* t = package->reader.GetSolidTrailer())
    out << "archive         solid: " << DescribeSolid(*t) << "\n";
  if (!package->headerParsed) {
    out << "header          does not parse, or its root is not QB_ZCD: the launcher uses its "
           "defaults\n";
  } else {
    out << "Title           " << Printable(s.m_strTitle) << "\n"
        << "Run             " << Printable(s.m_strRun) << "\n"
        << "Prog            " << s.m_nProg << (s.m_nProg == 0 ? " (silent)" : " (progress window)")
        << "\n"
        << "UsePW           " << s.m_nUsePW << "\n"
        << "pid             " << (s.m_bHasPid ? "present" : "absent") << "\n"
        << "Source          " << DescribeSource(s) << "\n"
        << "Cache           " << DescribeCache(s) << "\n"
        << "Packer          " << DescribePacker(s) << "\n";
  }
  out << "entries         " << entries.size() << "\n";
  char line[64];
  for (const ZipEntryInfo& e : entries) {
    std::snprintf(line, sizeof line, "  %-8s %12lu %12lu %-9s ", MethodName(e.m_uMethod),
                  static_cast<unsigned long>(e.m_uUncomprSize),
                  static_cast<unsigned long>(e.m_uComprSize), e.IsEncrypted() ? "encrypted" : "");
    out << line << Printable(e.m_szFileName) << (e.IsFolderEntry() ? " (folder)" : "") << "\n";
  }
  return kExitOk;
}

// A cached package's keys against its archive as it is now: the Cache key (the SHA-256 of the
// whole archive, a signature after it left out) and, in packages that hold it, the index the
// launcher checks at every start. The number of failures told.
int CheckCacheKeys(OpenPackage& package, const std::string& path, std::ostream& err) {
  const LaunchSettings& s = package.settings;
  if (!s.m_bCached) return 0;
  int failures = 0;
  Sha256 whole;
  platform::File file;
  if (!file.OpenRead(path)) {
    err << Printable(path + ": cannot read the archive for its cache key: " +
                     platform::SystemErrorMessage(file.Error()))
        << '\n';
    return 1;
  }
  try {
    std::vector<uint8_t> piece(1 << 20);
    const uint64_t end =
        KeyedArchiveEnd(file, package.layout, package.reader.GetArchiveEndOffset());
    for (uint64_t at = package.layout.archiveOffset; at < end;) {
      const size_t n = file.ReadAt(at, piece.data(),
                                   static_cast<size_t>(std::min<uint64_t>(piece.size(), end - at)));
      if (n == 0) break;
      whole.Update(piece.data(), n);
      at += n;
    }
  } catch (const CFileException& e) {
    err << Printable(path + ": cannot read the archive for its cache key: " +
                     platform::SystemErrorMessage(e.m_lOsError))
        << '\n';
    return 1;
  }
  const std::string changed =
      ": the archive was changed after the build (its cache key does not match)";
  if (whole.HexDigest() != s.m_strCacheKey) {
    err << Printable(path) << changed << "; the header's Cache is " << s.m_strCacheKey << '\n';
    ++failures;
  }
  if (!s.m_strCacheIndex.empty()) {
    Sha256 index;
    try {
      const std::vector<uint8_t> catalogue = package.reader.CatalogueBytes();
      index.Update(catalogue.data(), catalogue.size());
    } catch (const CException& e) {
      err << Printable(path + ": " + Describe(e)) << '\n';
      return failures + 1;
    }
    if (index.HexDigest() != s.m_strCacheIndex) {
      err << Printable(path) << ": the archive's entries were changed after the build (its "
          << "central directory does not match the header's CacheIndex); a launcher runs it "
          << "uncached\n";
      ++failures;
    }
  }
  return failures;
}

int VerifyPackage(const std::string& path, std::ostream& out, std::ostream& err) {
  WarnOfDeviceName(path, err);
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  const LaunchSettings& s = package->settings;
  ZipReader& reader = package->reader;
  int failures = 0;
  if (!package->headerParsed) {
    err << path << ": the launch header does not parse or its root is not QB_ZCD\n";
    ++failures;
  }
  if (package->headerParsed) failures += CheckCacheKeys(*package, path, err);
  const std::string solidProblem = SolidProblem(*package);
  if (!solidProblem.empty()) {
    err << path << ": " << solidProblem << '\n';
    ++failures;
  }
  if (!package->identity.error.empty()) {
    err << Printable(path + ": the launcher's resources are malformed: " + package->identity.error)
        << '\n';
    ++failures;
  }
  // Set before the Run program's head is read; TestAll sets it again for every entry.
  if (s.m_nUsePW != 0) reader.SetPassword(s.m_strPassword.c_str());
  std::vector<ZipEntryInfo> entries = Entries(reader);
  // Names the extraction would refuse or lose, with the rules `build` and `extract` apply.
  for (const name_check::Problem& p : CheckEntryNames(entries)) {
    err << Printable(path + ": " + entries[p.index].m_szFileName + ": " + p.problem) << '\n';
    ++failures;
  }
  std::string runProblem = name_check::RunProblem(s.m_strRun);
  if (!runProblem.empty()) {
    err << Printable(path + ": the header's Run program " + s.m_strRun + " " + runProblem) << '\n';
    ++failures;
  }
  bool runFound = s.m_strRun.empty() || !runProblem.empty();
  std::string run = s.m_strRun;
  for (char& c : run)
    if (c == '\\' || c == '/') c = platform::kPathSeparator;
  std::optional<uint16_t> runIndex;
  for (uint16_t i = 0; i < entries.size() && !runFound; ++i) {
    if (!entries[i].IsFolderEntry() && entries[i].m_szFileName == run) {
      runFound = true;
      runIndex = i;
    }
  }
  // The warning is read first but told in its place among the entries' failures.
  std::ostringstream warning;
  if (runIndex) WarnOfStartProblem(*package, *runIndex, path, warning);
  const ExtractReport report = TestAll(reader, s.m_nUsePW, s.m_strPassword);
  auto failure = report.failures.begin();
  for (uint16_t i = 0; i < entries.size(); ++i) {
    if (runIndex && *runIndex == i) err << warning.str();
    for (; failure != report.failures.end() && failure->index == i; ++failure) {
      err << Printable(path + ": " + failure->name + ": " + failure->error) << '\n';
      ++failures;
    }
  }
  if (!runFound) {
    err << Printable(path + ": the header's Run program " + s.m_strRun + " is not in the archive")
        << '\n';
    ++failures;
  }
  try {
    reader.CloseArchive();
  } catch (const CException& ex) {
    err << Printable(path + ": " + Describe(ex)) << '\n';
    ++failures;
  }
  if (failures > 0) return kExitBad;
  out << Printable(path) << ": " << entries.size() << " entries OK\n";
  return kExitOk;
}

int ExtractPackage(const std::string& path, const std::string& folder, std::ostream& out,
                   std::ostream& err) {
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  // The folder itself must not be a link (what is below it is created without following any).
  std::string target = folder;
  while (target.size() > 1 && (target.back() == '/' || target.back() == '\\')) target.pop_back();
  uint32_t attributes = platform::GetAttributes(target);
  if (attributes != platform::kInvalidAttributes) {
    const char* problem = (attributes & platform::kAttrReparsePoint) != 0
                              ? "is a link; name the folder it leads to"
                          : (attributes & platform::kAttrDirectory) == 0 ? "is not a folder"
                                                                         : nullptr;
    if (problem) {
      err << Printable(folder + ": " + problem) << '\n';
      return kExitBad;
    }
  }
  if (!platform::CreateFolderChain(folder)) {
    err << Printable(folder + ": cannot create the folder: " +
                     platform::SystemErrorMessage(platform::LastError()))
        << '\n';
    return kExitBad;
  }
  const LaunchSettings& s = package->settings;
  ZipReader& reader = package->reader;
  const uint16_t count = reader.GetEntryCount();
  // Entries whose names Windows would refuse or lose are not written here either.
  std::vector<std::string> refused(count);
  for (const name_check::Problem& p : CheckEntryNames(Entries(reader)))
    refused[p.index] = p.problem + "; not extracted";
  ZipEntryInfo info;
  const ExtractReport report =
      ExtractAll(reader, info, folder, s.m_nUsePW, s.m_strPassword, nullptr, nullptr, nullptr,
                 [&refused](uint16_t index, const ZipEntryInfo&) { return refused[index]; });
  for (const EntryFailure& f : report.failures)
    err << Printable(path + ": " + f.name + ": " + f.error) << '\n';
  if (!report.closeError.empty()) err << Printable(path + ": " + report.closeError) << '\n';
  const bool failed = !report.failures.empty() || !report.closeError.empty();
  if (failed) return kExitBad;
  out << Printable(path) << ": " << count << " entries extracted to " << Printable(folder) << '\n';
  return kExitOk;
}

}  // namespace pack
