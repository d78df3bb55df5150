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

int RunBuild(pack::BuildRequest request) {
  if (request.appDir.empty() == request.zipPath.empty()) {
    std::cerr << "launchpack build: name either an application folder or --zip ARCHIVE.zip\n";
    return pack::kExitUsage;
  }
  if (request.solid && (request.encrypt || !request.pid.empty() || !request.zipPath.empty())) {
    std::cerr << "launchpack build: --solid cannot be used with "
              << (request.zipPath.empty() ? "--encrypt or --pid: solid packages are not encrypted"
                                          : "--zip: pack the application folder itself")
              << "\n";
    return pack::kExitUsage;
  }
  // The range CLI11 checks covers both kinds; each kind has its own.
  if (request.level != pack::kDefaultLevel && !request.solid && request.level > 9) {
    std::cerr << "launchpack: --level " << request.level
              << ": must be 0 to 9 (1 to 22 with --solid) (see --help)\n";
    return pack::kExitUsage;
  }
  if (request.solid && request.level == 0) {
    std::cerr << "launchpack: --level 0: must be 1 to 22 with --solid (see --help)\n";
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
  CLI::Option* encrypt =
      build->add_flag("--encrypt", request.encrypt, "Encrypt under a fresh identifier");
  CLI::Option* pid = build->add_option("--pid", request.pid, "Encrypt under this identifier")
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
  build
      ->add_option("--level", request.level,
                   "Deflate level, 0 (store) to 9 (default 6); with --solid zstd's, 1 to 22 "
                   "(default 19)")
      ->check(CLI::Range(0, 22));
  build->add_flag("--solid", request.solid,
                  "Compress all files as one stream: much smaller packages of many similar files");
  build->add_flag("--branch-filter", request.branchFilter,
                  "With --solid: x86/x64 programs' calls and jumps with absolute targets (helps "
                  "some programs, not most; 64-bit ones take the address filter unless "
                  "--no-address-filter)");
  build->add_flag("!--no-address-filter", request.addressFilter,
                  "With --solid: leave the addresses in 64-bit programs as they are (by default "
                  "they are written from one base, so builds linked at different bases match)");
  build->add_option("--zip", request.zipPath, "Take this existing ZIP archive instead of APPDIR");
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
    if (build->parsed()) return RunBuild(request);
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
