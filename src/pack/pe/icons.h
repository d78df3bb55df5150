// Icons: the icon group a program's resources hold (RT_GROUP_ICON, whose images are RT_ICON
// resources) and the .ico file. Both start with the same directory; only the last field of an
// entry differs:
//
//   directory    Reserved (u16, 0), Type (u16, 1), Count (u16)
//   entry        Width, Height (u8, 0 for 256), ColorCount, Reserved (u8), Planes, BitCount (u16),
//                BytesInRes (u32), then in a group: nId (u16, the RT_ICON resource holding the
//                image); in a file: ImageOffset (u32)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pack/pe/resource_tree.h"

namespace pack {

constexpr size_t kMaxIconImages = 64;
constexpr size_t kMaxIconBytes = 1u << 20;  // all images of one icon together

struct IconImage {
  uint8_t width = 0, height = 0;  // 0 stands for 256
  uint8_t colorCount = 0;
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;  // a BMP without its file header, or a PNG file

  bool IsPng() const;
  // Width and height in pixels and bits per pixel, from the image itself where the directory
  // leaves them out.
  unsigned Width() const;
  unsigned Height() const;
  unsigned Depth() const;
};

struct IconGroup {
  std::vector<IconImage> images;
};

// The first icon group (the one Explorer shows) with its images; nothing when there is none.
std::optional<IconGroup> FirstIconGroup(const ResourceList& resources);
// An .ico file's images.
IconGroup ReadIcoFile(const uint8_t* data, size_t size);

}  // namespace pack
