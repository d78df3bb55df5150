// What the packer says about itself: --version, the help's closing lines and the manual page,
// all made from the command line's own definition so that they cannot drift apart.
#pragma once

#include <ostream>

namespace CLI {
class App;
}

namespace pack {

// The exit codes, for the help's footer and the manual page.
extern const char* const kExitCodesHelp;

// Adds --version, the help's footer (exit codes and version) and the option the build uses to
// write the manual page (--man-page, hidden from the help) to the top command.
void AddAboutOptions(CLI::App& app);

// The manual page (roff, section 1) of `app`: its description, its commands with their options,
// the exit codes and the version, in the texts --help shows.
void WriteManPage(const CLI::App& app, std::ostream& out);

}  // namespace pack
