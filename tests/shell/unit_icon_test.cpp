// The application's icon as the build derives it: the window icon in the
// application context, the packaging PNG and the packaging ICO.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell_internal.hpp"
#include "window_icon.hpp"

using namespace torvane;
using namespace torvane::shell;

namespace {

std::string read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Big-endian, as PNG stores integers: for example bytes 00 00 02 00 give 512.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}
// Little-endian, as ICO stores integers.
uint32_t le16(const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8); }
// Built from two little-endian halves, with the low half first.
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }

struct PngHead {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
};

// The signature and the IHDR chunk, which every PNG starts with.
std::optional<PngHead> png_head(const std::string& png) {
  // 33 bytes is the smallest possible head: 8 signature + 4 length + 4 type + 13 IHDR data + 4
  // CRC. IHDR must come first with length 13. Width is at offset 16, height at 20, bit depth at 24
  // and colour type at 25.
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 33 || png.compare(0, 8, kSignature) != 0 || be32(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  return PngHead{be32(png, 16), be32(png, 20), uint8_t(png[24]), uint8_t(png[25])};
}

uint8_t alpha_at(const WindowIcon& icon, int x, int y) {
  // Pixels are row-major, 4 bytes each, with alpha at offset 3; for example (256, 256) in a
  // 512-wide icon is (256*512 + 256)*4 + 3 = 525315.
  return uint8_t(icon.rgba[(static_cast<size_t>(y) * icon.width + x) * 4 + 3]);
}

}  // namespace

TEST(Icon, TheWindowIconIs512SquareRgbaFromTheApplicationPng) {
  // The context carries the window icon already decoded into RGBA.
  const AppContext ctx = generated_context();
  EXPECT_EQ(ctx.icon.width, 512);
  EXPECT_EQ(ctx.icon.height, 512);
  // 512 * 512 pixels * 4 bytes = 1048576.
  ASSERT_EQ(ctx.icon.rgba.size(), 1048576u);
  // A rounded tile: clear corners, an opaque middle, more than a flat fill.
  EXPECT_EQ(alpha_at(ctx.icon, 0, 0), 0);
  EXPECT_EQ(alpha_at(ctx.icon, 511, 511), 0);
  EXPECT_EQ(alpha_at(ctx.icon, 256, 256), 255);
  std::set<uint32_t> colours;
  // Samples every 97th pixel (a stride of 388 bytes, about 2700 samples) and reads each RGBA group
  // as one word; 32 or more distinct values rule out a flat fill.
  for (size_t i = 0; i < ctx.icon.rgba.size(); i += 4 * 97) colours.insert(le32(ctx.icon.rgba, i));
  EXPECT_GE(colours.size(), 32u);

  // The program's icon is the packaging PNG, byte for byte.
  const std::string packaged = read_bytes(TORVANE_ICON_PNG);
  // The embedded PNG bytes are compared with the packaging file as raw bytes.
  const auto embedded = icon::window_icon_png();
  EXPECT_EQ(packaged, std::string(reinterpret_cast<const char*>(embedded.data()), embedded.size()));
  const auto head = png_head(packaged);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->width, 512u);
  EXPECT_EQ(head->height, 512u);
  EXPECT_EQ(head->bit_depth, 8);
  EXPECT_EQ(head->colour_type, 6);  // truecolour with alpha
}

TEST(Icon, ThePackagingIcoHoldsOnePngPerListedSize) {
  // An ICO starts with a 6-byte header (reserved, type, count), followed by one 16-byte directory
  // entry per image.
  const std::string ico = read_bytes(TORVANE_ICON_ICO);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);  // reserved
  EXPECT_EQ(le16(ico, 2), 1u);  // icon, not cursor
  const uint32_t count = le16(ico, 4);
  ASSERT_EQ(count, 7u);
  // The directory must fit in the file: 6 + 16*7 = 118 bytes.
  ASSERT_GE(ico.size(), 6 + 16 * size_t(count));
  std::vector<uint32_t> sizes;
  // The first image is expected right after the directory, at offset 118 for seven entries.
  size_t expected_offset = 6 + 16 * size_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t(i);
    // In an ICO entry a width or height byte of 0 means 256.
    const uint32_t width = uint8_t(ico[entry]) ? uint8_t(ico[entry]) : 256;
    const uint32_t height = uint8_t(ico[entry + 1]) ? uint8_t(ico[entry + 1]) : 256;
    EXPECT_EQ(le16(ico, entry + 4), 1u) << i;   // planes
    EXPECT_EQ(le16(ico, entry + 6), 32u) << i;  // bits per pixel
    // Each entry holds the image length at +8 and the image offset at +12.
    const uint32_t length = le32(ico, entry + 8);
    const uint32_t offset = le32(ico, entry + 12);
    // Images follow the directory one after the other, inside the file.
    EXPECT_EQ(offset, expected_offset) << i;
    ASSERT_LE(size_t(offset) + length, ico.size()) << i;
    // The next image must start where this one ends, so there are no gaps or overlaps.
    expected_offset = size_t(offset) + length;
    const auto head = png_head(ico.substr(offset, length));
    ASSERT_TRUE(head.has_value()) << "entry " << i << " is not a PNG image";
    EXPECT_EQ(head->width, width) << i;
    EXPECT_EQ(head->height, height) << i;
    EXPECT_EQ(head->colour_type, 6) << i;
    sizes.push_back(width);
  }
  // The last image ends exactly at the end of the file, with no trailing bytes.
  EXPECT_EQ(expected_offset, ico.size());
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(Icon, AnUnreadableIconIsRefused) {
  const std::string not_png = "GIF89a not an icon";
  // Bytes with no PNG signature are refused, and so is an empty span.
  auto decoded = decode_window_icon({reinterpret_cast<const unsigned char*>(not_png.data()), not_png.size()});
  EXPECT_FALSE(decoded.ok());
  EXPECT_FALSE(decode_window_icon({}).ok());
}
