/*
 * Reads icons from two places: the first icon group in a program's resources, and a standalone
 * .ico file. Both readers parse the same six-byte directory and then one entry per image with
 * ImageFromEntry. They differ only in how an entry points at its image bytes. Every image passes
 * CheckImageData, which keeps a running total against one size cap per icon. IconImage's accessors
 * prefer sizes and depth read from a PNG's own header over the directory's byte fields.
 */
#include "pack/pe/icons.h"

#include <algorithm>

#include "bytes/byte_order.h"

namespace pack {

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// Reads the entry's first eight bytes and skips the reserved byte. The reader is left at
// BytesInRes, which each caller handles its own way.
IconImage ImageFromEntry(bytes::ByteReader& entry) {
  IconImage image;
  image.width = entry.U8();
  image.height = entry.U8();
  image.colorCount = entry.U8();
  entry.Skip(1);
  image.planes = entry.U16();
  image.bitCount = entry.U16();
  return image;
}

// The total is shared across one icon's images. For example, 64 images of 20 KiB each (1280 KiB)
// exceed the 1 MiB cap once the 52nd image is added.
void CheckImageData(const IconImage& image, size_t& total) {
  if (image.data.size() < 8) throw ResourceError("an icon image is too short to be one");
  total += image.data.size();
  if (total > kMaxIconBytes)
    throw ResourceError("the icon's images add up to more than " +
                        std::to_string(kMaxIconBytes >> 10) + " KiB");
}

// A PNG's width (at 16) or height (at 20), big-endian in its header chunk.
unsigned PngField(const std::vector<uint8_t>& data, size_t at) {
  // Callers first check that the data holds at least 24 bytes, so all four bytes exist.
  const uint8_t* p = data.data() + at;
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 |
         static_cast<unsigned>(p[2]) << 8 | p[3];
}

}  // namespace

bool IconImage::IsPng() const {
  return data.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

unsigned IconImage::Width() const {
  if (IsPng() && data.size() >= 24) return PngField(data, 16);
  // A directory width of 0 means 256. A real 256-pixel image can only be stored that way, because
  // the field is one byte.
  return width == 0 ? 256 : width;
}

unsigned IconImage::Height() const {
  if (IsPng() && data.size() >= 24) return PngField(data, 20);
  return height == 0 ? 256 : height;
}

unsigned IconImage::Depth() const {
  if (IsPng() && data.size() >= 26) {
    // Bit depth per channel times the channels of the colour type.
    const unsigned perChannel = data[24];
    // For example, colour type 6 (RGBA) at 8 bits per channel gives 32 bits per pixel, and type 2
    // (RGB) at 8 gives 24.
    switch (data[25]) {
      case 2:
        return perChannel * 3;
      case 4:
        return perChannel * 2;
      case 6:
        return perChannel * 4;
      default:
        return perChannel;
    }
  }
  if (bitCount != 0) return bitCount;
  // Old icons leave BitCount 0 and give the colours; the bitmap header knows.
  if (data.size() >= 16) return bytes::Le16(data.data() + 14);
  return 0;
}

std::optional<IconGroup> FirstIconGroup(const ResourceList& resources) {
  const Resource* group = FindFirst(resources, kRtGroupIcon);
  if (!group) return std::nullopt;
  bytes::ByteReader r(group->data.data(), group->data.size());
  const uint16_t reserved = r.U16(), type = r.U16(), count = r.U16();
  // Type 1 marks an icon. A cursor group or anything else is rejected here, before any entry is
  // read.
  if (!r.Ok() || reserved != 0 || type != 1) throw ResourceError("the icon group is malformed");
  if (count == 0) throw ResourceError("the icon group holds no image");
  if (count > kMaxIconImages)
    throw ResourceError("the icon group holds " + std::to_string(count) + " images, more than " +
                        std::to_string(kMaxIconImages));
  IconGroup icon;
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    IconImage image = ImageFromEntry(r);
    r.Skip(4);  // the group's size; the image's own counts
    const uint16_t id = r.U16();
    if (!r.Ok()) throw ResourceError("the icon group's entries run past its end");
    const Resource* found = nullptr;
    // The first RT_ICON with the id is taken, but a later one in the group's own language replaces
    // it. So the last same-language match wins, and otherwise the first match does.
    for (const Resource& x : resources)
      if (x.type.IsId(kRtIcon) && x.name.IsId(id) && (!found || x.language == group->language))
        found = &x;
    if (!found) throw ResourceError("the icon group names an image that is missing");
    image.data = found->data;
    CheckImageData(image, total);
    icon.images.push_back(std::move(image));
  }
  return icon;
}

IconGroup ReadIcoFile(const uint8_t* data, size_t size) {
  bytes::ByteReader r(data, size);
  const uint16_t reserved = r.U16(), type = r.U16(), count = r.U16();
  if (!r.Ok() || reserved != 0 || type != 1) throw ResourceError("not an .ico file");
  if (count == 0) throw ResourceError("the .ico file holds no image");
  if (count > kMaxIconImages)
    throw ResourceError("the .ico file holds " + std::to_string(count) + " images, more than " +
                        std::to_string(kMaxIconImages));
  IconGroup icon;
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    IconImage image = ImageFromEntry(r);
    // In a file, the stored length decides how many bytes are copied. The offset counts from the
    // start of the whole file, not from the directory.
    const uint32_t length = r.U32(), offset = r.U32();
    if (!r.Ok()) throw ResourceError("the .ico file's directory runs past its end");
    if (length > kMaxIconBytes)
      throw ResourceError("an image of the .ico file is larger than " +
                          std::to_string(kMaxIconBytes >> 10) + " KiB");
    // A second reader is used so the directory reader r stays positioned at the next entry.
    bytes::ByteReader at(data, size);
    at.Seek(offset);
    const uint8_t* bytes = at.Bytes(length);
    if (!bytes) throw ResourceError("an image of the .ico file runs past its end");
    image.data.assign(bytes, bytes + length);
    CheckImageData(image, total);
    icon.images.push_back(std::move(image));
  }
  return icon;
}

}  // namespace pack
