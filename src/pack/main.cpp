// launchpack: builds, inspects, verifies and extracts launcher packages.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "pack/about.h"
#include "pack/build_checks.h"
#include "pack/commands.h"
#include "pack/pack_error.h"
#include "pack/packer.h"
#include "package/launch_settings.h"
#include "platform/arguments.h"
#include "platform/host.h"
#include "zipformat/solid_format.h"

namespace {

// The icon, version information and elevation of the package.
void AddIdentityOptions(CLI::App& build, pack::IdentityRequest& identity) {
  build.add_option("--icon", identity.iconPath,
                   "The package's icon: an .ico file, or a program whose first icon is taken "
                   "(default: the --run program's icon)");
  build.add_option("--version-from", identity.versionFrom,
                   "Take the version information of this program (default: the --run "
                   "program's)");
  build
      .add_option(
          "--version-string", identity.versionStrings,
          "KEY=VALUE, repeatable: set one string of the version information (ProductName, "
          "FileDescription, CompanyName, LegalCopyright, ProductVersion, FileVersion, ...); "
          "FileVersion and ProductVersion 1.2.3.4 set the numeric versions too")
      ->allow_extra_args(false);
  build.add_flag("--no-identity", identity.launcherOwn,
                 "Keep the launcher's own icon and no version information, whatever the --run "
                 "program carries");
  build
      .add_option("--elevation", identity.elevation,
                  "The rights the package asks Windows for: as-invoker (default), highest "
                  "(an administrator's where the user is one), admin (always asks)")
      ->check(CLI::IsMember({"as-invoker", "highest", "admin"}));
}

// What the command line says of the package's format, beside the request it fills in.
struct FormatOptions {
  std::string format;  // --format's value; empty when it is not given
  bool solid = false;  // --solid, the older name of --format solid
  bool lanes = false;  // --lanes given
};

// Settles the request's format: the one named, else ZIP for the options that need it (an
// encrypted package, an archive taken as it is), else solid. The usage error's line when the
// options disagree, else nothing.
std::string ChooseFormat(const FormatOptions& options, pack::BuildRequest& request) {
  if (options.solid && options.format == "zip")
    return "--solid cannot be used with --format zip: it is --format solid's older name";
  std::string named = options.solid ? "solid" : options.format;
  const std::string solidOption = options.format.empty() ? "--solid" : "--format solid";
  const char* zipOption = !request.zipPath.empty() ? "--zip"
                          : request.encrypt        ? "--encrypt"
                          : !request.pid.empty()   ? "--pid"
                                                   : nullptr;
  if (named == "solid" && zipOption)
    return std::string(zipOption) + " cannot be used with " + solidOption +
           (request.zipPath.empty() ? ": solid packages are not encrypted"
                                    : ": a solid package is made from the application folder");
  if (named.empty()) named = zipOption ? "zip" : "solid";
  request.solid = named == "solid";
  if (request.solid) {
    if (request.level == 0)
      return "--level 0: must be 1 to 22 for a solid package (0 to 9 with --format zip)";
    return {};
  }
  // A ZIP package: what only a solid one has is refused rather than ignored.
  const std::string why = options.format.empty()
                              ? std::string(zipOption) + ", which makes a ZIP package"
                              : std::string("--format zip");
  if (options.lanes)
    return "--lanes cannot be used with " + why + ": only solid packages have lanes";
  if (request.branchFilter || !request.addressFilter)
    return std::string(request.branchFilter ? "--branch-filter" : "--no-address-filter") +
           " cannot be used with " + why + ": only solid packages go through filters";
  if (request.level > 9)
    return "--level " + std::to_string(request.level) + ": must be 0 to 9 with " + why +
           " (1 to 22 for a solid package)";
  return {};
}

int RunBuild(pack::BuildRequest request, const FormatOptions& format) {
  if (request.appDir.empty() == request.zipPath.empty()) {
    std::cerr << "launchpack build: name either an application folder or --zip ARCHIVE.zip\n";
    return pack::kExitUsage;
  }
  const std::string formatProblem = ChooseFormat(format, request);
  if (!formatProblem.empty()) {
    std::cerr << "launchpack build: " << formatProblem << " (see --help)\n";
    return pack::kExitUsage;
  }
  const std::string outputProblem = pack::OutputNameProblem(request.output);
  if (!outputProblem.empty()) {
    std::cerr << "launchpack build: " << outputProblem << " (see --help)\n";
    return pack::kExitUsage;
  }
  request.progressBar = platform::StandardErrorIsTerminal();
  pack::BuildResult result = pack::BuildPackage(request);
  for (const std::string& warning : result.warnings) std::cerr << warning << '\n';
  std::cout << request.output << ": " << result.entries << " entries, " << result.size << " bytes"
            << (result.pid.empty() ? "" : ", encrypted") << (request.solid ? ", solid" : "") << ", "
            << result.stub << '\n';
  if (!result.cacheKey.empty())
    std::cout << "cached as " << result.cacheApp << "\\" << result.cacheKey << '\n';
  return pack::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"launchpack: builds, inspects, verifies and extracts launcher packages"};
  app.require_subcommand(1);
  pack::AddAboutOptions(app);

  pack::BuildRequest request;
  CLI::App* build = app.add_subcommand("build", "Pack a folder behind the launcher stub");
  build->add_option("APPDIR", request.appDir, "The application folder to pack");
  build->add_option("--run", request.run, "The program to start, relative to APPDIR")->required();
  build->add_option("-o,--output", request.output, "The package to write")->required();
  build->add_option("--title", request.title, "Caption of the progress window");
  build->add_flag("--silent", request.silent, "Run without the progress window (Prog 0)");
  CLI::Option* encrypt = build->add_flag("--encrypt", request.encrypt,
                                         "Encrypt under a fresh identifier (makes a ZIP package)");
  CLI::Option* pid =
      build->add_option("--pid", request.pid, "Encrypt under this identifier (makes a ZIP package)")
          ->check([](const std::string& v) {
            return v.empty() ? std::string("must not be empty") : std::string();
          });
  encrypt->excludes(pid);
  build
      ->add_option("--arch", request.arch,
                   "The launcher carried by launchpack: x86, x64, or auto (default): the "
                   "--run program's own processor, x86 for other files")
      ->check(CLI::IsMember({"x86", "x64", "auto"}));
  build->add_flag("--console", request.console,
                  "Carry the console launcher: silent, in the caller's console (--stub wins)");
  build->add_option("--stub", request.stubPath,
                    "A launcher stub of your own, in place of the carried one (--arch is ignored)");
  build
      ->add_option("--source-in", request.sourceIn,
                   std::string("How the program learns the launcher's path: arg (default), a "
                               "last argument SFXSOURCE:<path>; env, the variable ") +
                       kSourceVariable + " and no argument; both, the two")
      ->check(CLI::IsMember({"env", "arg", "both"}));
  build->add_flag("--cache", request.cache,
                  "Extract once per package content into a per-user folder and reuse it on later "
                  "starts (%LOCALAPPDATA%\\Launchpack\\APP-ID\\KEY)");
  build->add_option("--app-id", request.appId,
                    "With --cache: the app's folder name (default: made from --title, else from "
                    "the output's name); packages with one app id share and replace versions");
  AddIdentityOptions(*build, request.identity);
  FormatOptions format;
  build
      ->add_option("--format", format.format,
                   "The package's archive: solid (default), all files compressed together with "
                   "zstd, much smaller where files are alike; zip, a ZIP archive, which --encrypt, "
                   "--pid and --zip need and choose when --format is not given")
      ->check(CLI::IsMember({"solid", "zip"}));
  build->add_flag("--solid", format.solid, "The same as --format solid");
  build
      ->add_option("--level", request.level,
                   "Compression level: zstd's, 1 to 22 (default 19), for a solid package; "
                   "deflate's, 0 (store) to 9 (default 6), for a ZIP package")
      ->check(CLI::Range(0, 22));
  CLI::Option* lanes =
      build
          ->add_option("--lanes", request.lanes,
                       "Solid: the stream's lanes, 1 to 4 (default 2), each a run of files that "
                       "the launcher decodes on a processor of its own")
          ->check(CLI::Range(1u, zipformat::kMaxLanes));
  build->add_flag("--branch-filter", request.branchFilter,
                  "Solid: x86/x64 programs' calls and jumps with absolute targets (helps "
                  "some programs, not most; 64-bit ones take the address filter unless "
                  "--no-address-filter)");
  build->add_flag("!--no-address-filter", request.addressFilter,
                  "Solid: leave the addresses in 64-bit programs as they are (by default "
                  "they are written from one base, so builds linked at different bases match)");
  build->add_option("--zip", request.zipPath,
                    "Take this existing ZIP archive instead of APPDIR (makes a ZIP package)");
  build->add_option("--threads", request.threads, "Compressing threads (default: all cores)")
      ->check(CLI::Range(1u, 256u));

  std::string package, folder;
  bool json = false;
  CLI::App* inspect = app.add_subcommand("inspect", "Show a package's layout, header and entries");
  inspect->add_option("PKG", package, "The package")->required();
  inspect->add_flag("--json", json, "Print JSON");
  CLI::App* verify = app.add_subcommand("verify", "Test every entry of a package, writing nothing");
  verify->add_option("PKG", package, "The package")->required();
  CLI::App* extract = app.add_subcommand("extract", "Extract a package's archive into a folder");
  extract->add_option("PKG", package, "The package")->required();
  extract->add_option("DIR", folder, "The folder to extract into")->required();

  // The arguments as UTF-8, the text of every path and name inside (on Windows, from the wide
  // command line, so that names outside the ANSI code page arrive whole).
  std::vector<std::string> arguments = platform::Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  try {
    app.parse(static_cast<int>(arguments.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "launchpack: " << e.what() << " (see --help)\n";
    return pack::kExitUsage;
  }

  try {
    if (build->parsed()) {
      format.lanes = lanes->count() > 0;
      return RunBuild(request, format);
    }
    if (inspect->parsed()) return pack::InspectPackage(package, json, std::cout, std::cerr);
    if (verify->parsed()) return pack::VerifyPackage(package, std::cout, std::cerr);
    if (extract->parsed()) return pack::ExtractPackage(package, folder, std::cout, std::cerr);
  } catch (const pack::PackError& e) {
    std::cerr << e.what() << '\n';
    return pack::kExitBad;
  } catch (const std::bad_alloc&) {
    std::cerr << "launchpack: out of memory\n";
    return pack::kExitBad;
  } catch (const std::exception& e) {
    std::cerr << "launchpack: " << e.what() << '\n';
    return pack::kExitBad;
  }
  return pack::kExitUsage;
}
