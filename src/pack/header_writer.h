// What the packer adds to the launch header (package/launch_settings.h composes it): a fresh
// identifier for an encrypted package.
#pragma once

#include <string>

namespace pack {

// A fresh identifier: 36 characters, 8-4-4-4-12 upper-case hexadecimal (a random version 4 UUID).
std::string MakeIdentifier();

}  // namespace pack
