// Options on the launcher's command line.
#pragma once

#include <string>
#include <vector>

// The first argument (argument 0 included) that contains `option`, compared without regard to
// case and at any position, as that argument stands; empty text when none does.
std::string FindOption(const std::vector<std::string>& arguments, const std::string& option);

// The base folder that a "/T:" argument names: the argument without its first three characters,
// trailing backslashes removed; empty when there is no such argument or it names nothing.
std::string BaseFolderOption(const std::vector<std::string>& arguments);
