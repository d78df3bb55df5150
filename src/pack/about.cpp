/*
 * Builds the packer's self-description from its own CLI11 definition. AddAboutOptions registers
 * --version, the help footer and a hidden --man-page flag whose callback writes the manual page to
 * standard output. WriteManPage walks the top command and its grouped subcommands, drawing each
 * usage line with Usage and each option list with WriteOptions. Every piece of text goes through
 * Roff, so help text is never read as roff requests or escapes.
 */
#include "pack/about.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "pack/version.h"

namespace pack {

// Shared by the help footer and the EXIT STATUS section, so both say the same thing.
const char* const kExitCodesHelp =
    "Exit codes: 0 success, 1 a bad package or input, 2 a usage error.";

namespace {

// Text as roff shows it: backslashes and hyphens escaped, and no line that starts as a request.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // roff reads a line starting with '.' or '\'' as a request, and the zero-width \& in front
    // makes it text. lineStart is updated after this test, so the character right after a newline
    // is the one checked.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// "launchpack build [OPTIONS] [APPDIR]": the usage line of a command, as --help draws it.
std::string Usage(const CLI::Formatter& format, const CLI::App& command, const std::string& name) {
  std::string usage = name;
  // Any non-positional option adds "[OPTIONS]". Positionals with an empty group are hidden and
  // left out, as WriteOptions also skips them.
  if (!command.get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
    usage += " [OPTIONS]";
  for (const CLI::Option* o : command.get_options(
           [](const CLI::Option* o) { return o->get_positional() && !o->get_group().empty(); }))
    usage += " " + format.make_option_usage(o);
  return usage;
}

void WriteOption(const CLI::Formatter& format, const CLI::Option& o, bool positional,
                 std::ostream& out) {
  const std::string name = format.make_option_name(&o, positional);
  // A tagged paragraph: the name in bold for options or italic for positionals, then the
  // description indented below it.
  out << ".TP\n"
      << (positional ? "\\fI" : "\\fB") << Roff(name) << "\\fR"
      << (positional ? "" : Roff(format.make_option_opts(&o))) << "\n"
      << Roff(format.make_option_desc(&o)) << "\n";
}

// One tagged paragraph per option the help lists: positionals first, then the options, under
// the headings of their groups when the command has more than one.
void WriteOptions(const CLI::Formatter& format, const CLI::App& command, std::ostream& out) {
  std::vector<std::string> groups;
  // Groups are kept in first-seen order, so headings follow the order the options were added;
  // empty-group options never get a heading.
  for (const CLI::Option* o : command.get_options())
    if (!o->get_group().empty() && o->nonpositional() &&
        std::find(groups.begin(), groups.end(), o->get_group()) == groups.end())
      groups.push_back(o->get_group());
  for (const CLI::Option* o : command.get_options())
    if (!o->get_group().empty() && !o->nonpositional()) WriteOption(format, *o, true, out);
  for (const std::string& group : groups) {
    // With a single group the heading is dropped, since the section title already covers it.
    if (groups.size() > 1) out << ".PP\n\\fI" << Roff(group) << "\\fR\n";
    for (const CLI::Option* o : command.get_options())
      if (o->nonpositional() && o->get_group() == group) WriteOption(format, *o, false, out);
  }
}

}  // namespace

void AddAboutOptions(CLI::App& app) {
  app.set_version_flag("--version", VersionText(), "Print the version and exit");
  app.footer(std::string(kExitCodesHelp) + "\n" + VersionText());
  app.add_flag_callback(
         "--man-page",
         [&app] {
           WriteManPage(app, std::cout);
           // CLI::Success ends parsing as a success, so no command runs after the page is printed.
           throw CLI::Success();
         },
         "Print the manual page (roff) and exit")
      ->group("");
}

void WriteManPage(const CLI::App& app, std::ostream& out) {
  const CLI::Formatter format;
  // The program's name, not the path it was started by (which CLI11 takes as the app's name).
  const std::string name = "launchpack";
  std::string summary = app.get_description();
  // Strips a leading "launchpack: ", so "launchpack: build packages" becomes "build packages",
  // because NAME already prints the name before the dash.
  if (summary.compare(0, name.size() + 2, name + ": ") == 0) summary.erase(0, name.size() + 2);
  std::vector<const CLI::App*> commands =
      app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); });

  out << ".\\\" " << name << "(1), made from the command line's own help by " << name
      << " --man-page\n"
      << ".TH " << Roff(name) << " 1 \"\" \"" << Roff(VersionText()) << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << Roff(name) << " \\- " << Roff(summary) << "\n"
      << ".SH SYNOPSIS\n";
  for (const CLI::App* command : commands)
    out << ".B " << Roff(name) << "\n"
        << Roff(Usage(format, *command, command->get_name())) << "\n.br\n";
  out << ".B " << Roff(name) << "\n"
      << Roff(Usage(format, app, "").substr(1)) << "\n"
      << ".SH DESCRIPTION\n"
      << Roff(summary) << "\n"
      << ".SH OPTIONS\n";
  WriteOptions(format, app, out);
  out << ".SH COMMANDS\n";
  for (const CLI::App* command : commands) {
    // The heading is quoted so the multi-word usage stays one .SS argument.
    out << ".SS \"" << Roff(name + " " + Usage(format, *command, command->get_name())) << "\"\n"
        << Roff(command->get_description()) << "\n";
    WriteOptions(format, *command, out);
  }
  out << ".SH EXIT STATUS\n"
      << Roff(kExitCodesHelp) << "\n"
      << ".SH VERSION\n"
      << Roff(VersionText()) << "\n";
}

}  // namespace pack
