// The launcher stubs the packer carries in its own binary, a GUI and a console one per
// architecture, so that a packer copied anywhere still builds packages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/pe/pe_image.h"

namespace pack {

struct StubImage {
  const uint8_t* data;
  size_t size;
};

// gui: the windowed launcher (a progress window unless silent); console: a console program that
// runs silently in the console it was started from, which its program shares.
enum class StubKind { gui, console };

StubImage EmbeddedStub(Arch arch, StubKind kind = StubKind::gui);

}  // namespace pack
