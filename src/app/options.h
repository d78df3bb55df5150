// Options on the launcher's command line.
#pragma once

#include <string>
#include <vector>

// The first argument after the launcher's own path (argument 0, which never counts) that is
// `option`, compared without regard to case, as that argument stands; empty text when none is.
// An option ending in a colon carries its value after it, so it need only start the argument
// ("/T:D:\Work"); any other must be the whole argument ("/S"). Arguments that merely hold an
// option somewhere ("https://example.org/Search") are the program's, not the launcher's.
std::string FindOption(const std::vector<std::string>& arguments, const std::string& option);

// The base folder that a "/T:" argument names: the value after the option, made absolute with
// backslashes (so that it is the same folder however it was written: ".", "tt", "C:/tt"), trailing
// backslashes removed; empty when there is no such argument or it names nothing that exists.
std::string BaseFolderOption(const std::vector<std::string>& arguments);
