// The launcher stubs the packer carries in its own binary, one per architecture, so that a
// packer copied anywhere still builds packages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/pe_image.h"

namespace pack {

struct StubImage {
  const uint8_t* data;
  size_t size;
};

StubImage EmbeddedStub(Arch arch);

}  // namespace pack
