// launchpack: builds, inspects, verifies and extracts launcher packages.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "pack/about.h"
#include "pack/build_checks.h"
#include "pack/build_file.h"
#include "pack/build_report.h"
#include "pack/commands.h"
#include "pack/pack_error.h"
#include "pack/packer.h"
#include "package/launch_settings.h"
#include "platform/arguments.h"
#include "platform/file_identity.h"
#include "platform/host.h"
#include "zipformat/solid_format.h"

namespace {

// The help's section titles. Each is set as the option default before that section's options are
// added.
const char* const kPackGroup = "What to pack and run";
const char* const kLaunchGroup = "The launch";
const char* const kIdentityGroup = "The package's identity";
const char* const kCompressionGroup = "Compression and encryption";
const char* const kCacheGroup = "The cache";

// The icon, version information and elevation of the package.
void AddIdentityOptions(CLI::App& build, pack::IdentityRequest& identity) {
  // Every option added from here on lands in the identity section, until main sets the next group.
  build.option_defaults()->group(kIdentityGroup);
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
  // For example, --encrypt alone gives zip, and no option at all gives solid. With --format solid,
  // --pid is refused because "solid packages are not encrypted".
  if (options.solid && options.format == "zip")
    return "--solid cannot be used with --format zip: it is --format solid's older name";
  std::string named = options.solid ? "solid" : options.format;
  const std::string solidOption = options.format.empty() ? "--solid" : "--format solid";
  // The reason named in messages when several apply: --zip first, then --encrypt, then --pid.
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
    // Level 0 (store) exists only for deflate, and zstd's levels start at 1.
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
  // addressFilter is true unless --no-address-filter was given; RunBuild sets it before calling
  // here. So that flag is refused for a ZIP package like --branch-filter.
  if (request.branchFilter || !request.addressFilter)
    return std::string(request.branchFilter ? "--branch-filter" : "--no-address-filter") +
           " cannot be used with " + why + ": only solid packages go through filters";
  // For example, --level 19 with --encrypt gives "must be 0 to 9 with --encrypt, which makes a ZIP
  // package".
  if (request.level > 9)
    return "--level " + std::to_string(request.level) + ": must be 0 to 9 with " + why +
           " (1 to 22 for a solid package)";
  return {};
}

// Everything the command line says of `build`, and its options that a build file may set.
struct BuildCommand {
  // The build subcommand, through which build-file keys find their options.
  CLI::App* app = nullptr;
  pack::BuildRequest request;
  FormatOptions format;
  std::string config;  // --config's file
  bool quiet = false;
  bool noAddressFilter = false;
  // Kept so that RunBuild can tell whether --lanes was given at all, not only what its value is.
  CLI::Option* lanes = nullptr;
};

// The options whose values are paths: written in a build file, they count from its folder.
bool IsPathOption(const std::string& key) {
  // A relative path in the file is taken from the file's folder, through FromFileFolder, not from
  // the current one.
  static const char* const kPaths[] = {"folder", "output", "icon", "version-from", "stub", "zip"};
  for (const char* path : kPaths)
    if (key == path) return true;
  return false;
}

// The option a build file's key sets: the long option of that name, or APPDIR for "folder".
CLI::Option* OptionForKey(CLI::App& build, const std::string& key) {
  // A key matches only one of the option's exact long names, without dashes. help and config are
  // never keys, and positional options are not keys apart from folder.
  if (key == "folder") return build.get_option_no_throw("APPDIR");
  if (key.empty() || key == "help" || key == "config") return nullptr;
  CLI::Option* option = build.get_option_no_throw("--" + key);
  if (option == nullptr || !option->nonpositional()) return nullptr;
  for (const std::string& name : option->get_lnames())
    if (name == key) return option;
  return nullptr;
}

// What kind of value an option takes, as a build file writes it.
const char* Wanted(const CLI::Option& option) {
  // No value is a flag and more than one a list. Other options count as integers when CLI11's type
  // name starts with INT or UINT, such as --level and --threads, and as strings otherwise.
  if (option.get_expected_max() == 0) return "true or false";
  if (option.get_expected_max() > 1) return "a list of strings";
  const std::string type = option.get_type_name();
  if (type.compare(0, 3, "INT") == 0 || type.compare(0, 4, "UINT") == 0) return "an integer";
  return "a string";
}

// Sets each option the command line did not give from the build file. The usage error's line
// ("FILE:LINE: what is wrong") when the file is refused, else nothing.
std::string ApplyBuildFile(BuildCommand& command, const pack::BuildFile& file) {
  // The options the file set. Their exclusions are checked only after every setting is in.
  std::vector<const CLI::Option*> applied;
  for (const pack::BuildFileSetting& setting : file.settings) {
    const std::string at = file.path + ":" + std::to_string(setting.line) + ": ";
    CLI::Option* option = OptionForKey(*command.app, setting.key);
    if (option == nullptr)
      return at + "unknown key '" + setting.key + "'; the keys are build's long options and folder";
    using Kind = pack::BuildFileSetting::Kind;
    const std::string wanted = Wanted(*option);
    // The setting's kind must match what the option takes: `level = "19"` is refused as a string
    // where an integer is wanted.
    const bool fits = wanted == "true or false"       ? setting.kind == Kind::kBoolean
                      : wanted == "a list of strings" ? setting.kind == Kind::kList
                      : wanted == "an integer"        ? setting.kind == Kind::kInteger
                                                      : setting.kind == Kind::kString;
    if (!fits) return at + setting.key + " takes " + wanted + ", not " + setting.found;
    // The command line wins; a flag set to false in the file leaves it as it is.
    if (option->count() > 0 || (setting.kind == Kind::kBoolean && !setting.flag)) continue;
    // A boolean that gets here is true in the file, and a flag takes the literal value true. An
    // option already given on the command line, or a file flag set to false, was skipped just
    // above.
    std::vector<std::string> values = setting.values;
    if (setting.kind == Kind::kBoolean) values = {"true"};
    if (IsPathOption(setting.key))
      for (std::string& value : values) value = pack::FromFileFolder(file.path, value);
    try {
      // Stores the value in the bound variable and runs the option's checks. A check failure, such
      // as a level of 30 against Range(0, 22), is reported at the file's line.
      option->add_result(values);
      option->run_callback();
    } catch (const CLI::Error& e) {
      return at + setting.key + ": " + e.what();
    }
    applied.push_back(option);
  }
  // CLI11 checked exclusions while parsing, before the file's values existed. So `encrypt = true`
  // in the file with --pid on the command line, or both in the file, is refused here.
  for (const CLI::Option* option : applied)
    for (const CLI::Option* other : option->get_excludes())
      if (other->count() > 0)
        return file.path + ": " + option->get_name() + " cannot be used with " + other->get_name();
  return {};
}

// The build file this build reads: --config's, else launchpack.toml in the current folder when
// neither a folder nor an archive is named and it is there; empty for none.
std::string BuildFileOf(const BuildCommand& command) {
  // A folder or archive named on the command line means no launchpack.toml is looked for. A
  // directory of that name is not taken either.
  if (!command.config.empty()) return command.config;
  if (!command.request.appDir.empty() || !command.request.zipPath.empty()) return {};
  platform::FileIdentity identity;
  if (platform::GetFileIdentity(pack::kDefaultBuildFile, true, identity) &&
      identity.kind == platform::PathKind::kFile)
    return pack::kDefaultBuildFile;
  return {};
}

int UsageError(const std::string& problem) {
  std::cerr << "launchpack build: " << problem << '\n';
  return pack::kExitUsage;
}

// Any build file is applied first, so that the required-option checks below see its values. The
// format and names are checked next, and the package is built last. Each problem before the build
// returns exit code 2.
int RunBuild(BuildCommand& command) {
  const auto started = std::chrono::steady_clock::now();
  const std::string file = BuildFileOf(command);
  if (!file.empty()) {
    std::string problem;
    try {
      problem = ApplyBuildFile(command, pack::ReadBuildFile(file));
    } catch (const pack::BuildFileError& e) {
      problem = e.what();
    }
    if (!problem.empty()) return UsageError(problem);
  }
  pack::BuildRequest& request = command.request;
  if (request.run.empty())
    return UsageError(file.empty() ? "--run is required (see --help)"
                                   : file + ": no run: name the program to start (run = \"...\")");
  if (request.output.empty())
    return UsageError(file.empty() ? "-o is required (see --help)"
                                   : file +
                                         ": no output: name the package to write "
                                         "(output = \"...\")");
  // Exactly one source: neither, or both, is refused.
  if (request.appDir.empty() == request.zipPath.empty())
    return UsageError("name either an application folder or --zip ARCHIVE.zip");
  // Must be set before ChooseFormat, which reads addressFilter.
  request.addressFilter = !command.noAddressFilter;
  // The option's count also includes a value the build file added, so --lanes from either place
  // counts as given.
  command.format.lanes = command.lanes->count() > 0;
  const std::string formatProblem = ChooseFormat(command.format, request);
  if (!formatProblem.empty()) return UsageError(formatProblem + " (see --help)");
  const std::string outputProblem = pack::OutputNameProblem(request.output);
  if (!outputProblem.empty()) return UsageError(outputProblem + " (see --help)");
  const std::string runProblem = pack::RunNameProblem(request.run);
  if (!runProblem.empty()) return UsageError(runProblem);
  // The bar is drawn only on a terminal, so stderr redirected to a log gets none.
  request.progressBar = !command.quiet && platform::StandardErrorIsTerminal();
  pack::BuildResult result = pack::BuildPackage(request);
  // Quiet also drops the warnings, not just the summary.
  if (command.quiet) return pack::kExitOk;
  for (const std::string& warning : result.warnings) std::cerr << warning << '\n';
  pack::BuildFacts facts;
  facts.output = request.output;
  facts.fromArchive = !request.zipPath.empty();
  // From an archive taken as it is, the summary counts its entries; otherwise it counts the
  // folder's files.
  facts.items = facts.fromArchive ? result.entries : result.files;
  facts.inputSize = result.inputSize;
  facts.packageSize = result.size;
  facts.solid = request.solid;
  // A package counts as encrypted when the build returned an identifier, whether it came from
  // --pid or was made fresh.
  facts.encrypted = !result.pid.empty();
  facts.launcher = result.stub;
  facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << pack::SummaryLine(facts) << '\n';
  if (!result.cacheKey.empty())
    std::cout << "cached as " << result.cacheApp << "\\" << result.cacheKey << '\n';
  return pack::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"launchpack: builds, inspects, verifies and extracts launcher packages"};
  // Exactly one of build, inspect, verify or extract must be given.
  app.require_subcommand(1);
  pack::AddAboutOptions(app);

  BuildCommand command;
  pack::BuildRequest& request = command.request;
  CLI::App* build = app.add_subcommand("build", "Pack a folder behind the launcher stub");
  command.app = build;
  build->option_defaults()->group(kPackGroup);
  build->add_option("APPDIR", request.appDir, "The application folder to pack");
  build->add_option("--config", command.config,
                    "Read build's options from this TOML file (default: launchpack.toml in the "
                    "current folder, when neither APPDIR nor --zip is given); the command line "
                    "wins over it");
  build->add_option("--run", request.run,
                    "The program to start, relative to APPDIR (required, here or in the build "
                    "file)");
  build->add_option("-o,--output", request.output,
                    "The package to write (required, here or in the build file)");
  build->add_option("--zip", request.zipPath,
                    "Take this existing ZIP archive instead of APPDIR (makes a ZIP package)");
  build->add_flag("--quiet", command.quiet, "Print nothing but errors: no progress, no summary");

  build->option_defaults()->group(kLaunchGroup);
  build->add_option("--title", request.title, "Caption of the progress window");
  build->add_flag("--silent", request.silent, "Run without the progress window (Prog 0)");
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

  AddIdentityOptions(*build, request.identity);

  build->option_defaults()->group(kCompressionGroup);
  FormatOptions& format = command.format;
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
  // Kept so that RunBuild can count whether --lanes was given.
  command.lanes =
      build
          ->add_option("--lanes", request.lanes,
                       "Solid: the stream's lanes, 1 to 4 (default 2), each a run of files that "
                       "the launcher decodes on a processor of its own")
          ->check(CLI::Range(1u, zipformat::kMaxLanes));
  build->add_flag("--branch-filter", request.branchFilter,
                  "Solid: x86/x64 programs' calls and jumps with absolute targets (helps "
                  "some programs, not most; 64-bit ones take the address filter unless "
                  "--no-address-filter)");
  build->add_flag("--no-address-filter", command.noAddressFilter,
                  "Solid: leave the addresses in 64-bit programs as they are (by default "
                  "they are written from one base, so builds linked at different bases match)");
  build->add_option("--threads", request.threads, "Compressing threads (default: all cores)")
      ->check(CLI::Range(1u, 256u));
  CLI::Option* encrypt = build->add_flag("--encrypt", request.encrypt,
                                         "Encrypt under a fresh identifier (makes a ZIP package)");
  CLI::Option* pid =
      build->add_option("--pid", request.pid, "Encrypt under this identifier (makes a ZIP package)")
          ->check([](const std::string& v) {
            return v.empty() ? std::string("must not be empty") : std::string();
          });
  // CLI11's exclusion works both ways, so --pid with --encrypt is refused at parse time in either
  // order.
  encrypt->excludes(pid);

  build->option_defaults()->group(kCacheGroup);
  build->add_flag("--cache", request.cache,
                  "Extract once per package content into a per-user folder and reuse it on later "
                  "starts (%LOCALAPPDATA%\\Launchpack\\APP-ID\\KEY)");
  build->add_option("--app-id", request.appId,
                    "With --cache: the app's folder name (default: made from --title, else from "
                    "the output's name); packages with one app id share and replace versions");

  // Shared by inspect, verify and extract: only one subcommand is parsed, so only one fills them.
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
  // An argv-style array into the UTF-8 strings, ending in a null pointer. The strings must outlive
  // the parse.
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  try {
    app.parse(static_cast<int>(arguments.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    // An exit code of 0 means a help or about request. app.exit prints it and returns 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "launchpack: " << e.what() << " (see --help)\n";
    return pack::kExitUsage;
  }

  // Errors from any command come back as exit code 1. A PackError is printed as it stands, and
  // other exceptions get the tool's name in front.
  try {
    if (build->parsed()) return RunBuild(command);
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
  // Reached only when no subcommand ran.
  return pack::kExitUsage;
}
