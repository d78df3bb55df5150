#include "pack/commands.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "extract/zip_reader.h"
#include "pack/pack_error.h"
#include "pack/package_reader.h"
#include "pack/pe_image.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace pack {

namespace {
struct OpenPackage {
  PackageLayout layout;
  HeaderSettings settings;
  std::optional<PeInfo> stub;  // the launcher's own headers, when it is a PE program
  ZipReader reader;
};

// Layout, header and archive of a package; PackError when any of them cannot be read.
std::unique_ptr<OpenPackage> Open(const std::string& path) {
  auto package = std::make_unique<OpenPackage>();
  package->layout = ReadPackageLayout(path);
  package->settings = ReadHeaderSettings(package->layout.header);
  package->stub = ReadPeFile(path);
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
    default:
      return "Other";
  }
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20) {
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

// An entry that failed half-way stays open in the reader and would keep it from reading the
// next ones; a fresh open lets every entry be judged on its own.
void Reopen(OpenPackage& package, const std::string& path) {
  try {
    package.reader.CloseArchive(1);
  } catch (const CException&) {
    // The failure was reported already; what closing finds out about it adds nothing.
  }
  package.reader.OpenArchive(path);
  if (package.settings.usePassword != 0)
    package.reader.SetPassword(package.settings.password.c_str());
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
    err << path << ": warning: " << package.settings.run << ": " << problem << '\n';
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
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  const PackageLayout& l = package->layout;
  const HeaderSettings& s = package->settings;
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
        << ",\n  \"segmentOffset\": " << l.markerOffset
        << ",\n  \"headerLength\": " << l.headerLength << ",\n  \"archiveOffset\": " << archiveStart
        << ",\n  \"header\": {\"parsed\": " << (s.parsed ? "true" : "false")
        << ", \"title\": " << Json(s.title) << ", \"run\": " << Json(s.run)
        << ", \"prog\": " << s.prog << ", \"usePW\": " << s.usePassword
        << ", \"pid\": " << (s.hasPid ? "true" : "false") << "},\n  \"entries\": [";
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
  out << "package         " << path << " (" << l.fileSize << " bytes)\n"
      << "stub size       "
      << (l.imageSize ? std::to_string(l.imageSize) : std::string("unknown (not a PE image)"))
      << "\n"
      << "stub            " << DescribeStub(package->stub) << "\n"
      << "segment offset  " << l.markerOffset << "\n"
      << "header length   " << l.headerLength << "\n"
      << "archive offset  " << archiveStart << "\n";
  if (!s.parsed) {
    out << "header          does not parse, or its root is not QB_ZCD: the launcher uses its "
           "defaults\n";
  } else {
    out << "Title           " << s.title << "\n"
        << "Run             " << s.run << "\n"
        << "Prog            " << s.prog << (s.prog == 0 ? " (silent)" : " (progress window)")
        << "\n"
        << "UsePW           " << s.usePassword << "\n"
        << "pid             " << (s.hasPid ? "present" : "absent") << "\n";
  }
  out << "entries         " << entries.size() << "\n";
  char line[64];
  for (const ZipEntryInfo& e : entries) {
    std::snprintf(line, sizeof line, "  %-8s %12lu %12lu %-9s ", MethodName(e.m_uMethod),
                  static_cast<unsigned long>(e.m_uUncomprSize),
                  static_cast<unsigned long>(e.m_uComprSize), e.IsEncrypted() ? "encrypted" : "");
    out << line << e.m_szFileName << (e.IsFolderEntry() ? " (folder)" : "") << "\n";
  }
  return kExitOk;
}

int VerifyPackage(const std::string& path, std::ostream& out, std::ostream& err) {
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  const HeaderSettings& s = package->settings;
  ZipReader& reader = package->reader;
  int failures = 0;
  if (!s.parsed) {
    err << path << ": the launch header does not parse or its root is not QB_ZCD\n";
    ++failures;
  }
  if (s.usePassword != 0) reader.SetPassword(s.password.c_str());
  std::vector<ZipEntryInfo> entries = Entries(reader);
  bool runFound = s.run.empty();
  std::string run = s.run;
  for (char& c : run)
    if (c == '\\' || c == '/') c = platform::kPathSeparator;
  for (uint16_t i = 0; i < entries.size(); ++i) {
    const ZipEntryInfo& e = entries[i];
    if (!e.IsFolderEntry() && e.m_szFileName == run && !runFound) {
      runFound = true;
      WarnOfStartProblem(*package, i, path, err);
    }
    try {
      reader.TestEntry(i);
    } catch (const CException& ex) {
      err << path << ": " << e.m_szFileName << ": " << Describe(ex) << '\n';
      ++failures;
      Reopen(*package, path);
    }
  }
  if (!runFound) {
    err << path << ": the header's Run program " << s.run << " is not in the archive\n";
    ++failures;
  }
  try {
    reader.CloseArchive();
  } catch (const CException& ex) {
    err << path << ": " << Describe(ex) << '\n';
    ++failures;
  }
  if (failures > 0) return kExitBad;
  out << path << ": " << entries.size() << " entries OK\n";
  return kExitOk;
}

namespace {
class QuietCallback : public ExtractionCallback {
 public:
  bool OnProgress(uint32_t) override { return true; }
};
}  // namespace

int ExtractPackage(const std::string& path, const std::string& folder, std::ostream& out,
                   std::ostream& err) {
  std::unique_ptr<OpenPackage> package = OpenOrReport(path, err);
  if (!package) return kExitBad;
  if (!platform::CreateFolderChain(folder)) {
    err << folder
        << ": cannot create the folder: " << platform::SystemErrorMessage(platform::LastError())
        << '\n';
    return kExitBad;
  }
  const HeaderSettings& s = package->settings;
  ZipReader& reader = package->reader;
  QuietCallback callback;
  reader.SetProgressCallback(&callback);
  int failures = 0;
  uint16_t count = reader.GetEntryCount();
  for (uint16_t i = 0; i < count; ++i) {
    ZipEntryInfo info;
    reader.GetEntryInfo(info, i);
    try {
      if (s.usePassword != 0) reader.SetPassword(s.password.c_str());
      if (!reader.ExtractEntry(i, folder)) {
        err << path << ": " << info.m_szFileName
            << ": not extracted completely (its time or attributes could not be set)\n";
        ++failures;
      }
    } catch (const CException& ex) {
      err << path << ": " << info.m_szFileName << ": " << Describe(ex) << '\n';
      ++failures;
      Reopen(*package, path);
      reader.SetProgressCallback(&callback);
    }
  }
  try {
    reader.CloseArchive();
  } catch (const CException& ex) {
    err << path << ": " << Describe(ex) << '\n';
    ++failures;
  }
  if (failures > 0) return kExitBad;
  out << path << ": " << count << " entries extracted to " << folder << '\n';
  return kExitOk;
}

}  // namespace pack
