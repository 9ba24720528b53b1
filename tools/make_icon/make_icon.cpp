// Draws the application's icon, the "VT" mark of the page's top bar, and
// writes what the build needs from it: the 512x512 RGBA PNG (the default
// window icon and the packaging PNG), an ICO holding the mark at the sizes
// desktops ask for, and a C++ source that compiles the PNG into the program.
//
//   torvane_make_icon <icon.png> <icon.ico> <window_icon.cpp>
//
// The mark is drawn from geometry alone (no font), so every machine builds
// the same bytes. Small sizes are drawn at their own size, not scaled down
// from 512, and keep their strokes crisp.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0}; }

// The page's palette.
constexpr Rgb kDeep = hex(0x070b0f);
constexpr Rgb kSurface = hex(0x111d25);
constexpr Rgb kSurface3 = hex(0x162833);
constexpr Rgb kCyan = hex(0x78dce8);
constexpr Rgb kGreen = hex(0x86efac);
constexpr Rgb kText = hex(0xeef7f8);

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
  const double r = radius;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + size - r, y + size - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + size - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The mark on a unit grid of 512, scaled to `size` pixels.
void draw_mark(cairo_t* cr, int size) {
  const double s = size / 512.0;
  cairo_save(cr);
  cairo_scale(cr, s, s);

  // Tile: a dark rounded square lit from the top left, as the page's mark.
  const double inset = size <= 32 ? 8 : 20;
  const double tile = 512 - 2 * inset;
  rounded_square(cr, inset, inset, tile, 104);
  cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 512, 512);
  cairo_pattern_add_color_stop_rgb(base, 0, kSurface3.r, kSurface3.g, kSurface3.b);
  cairo_pattern_add_color_stop_rgb(base, 0.55, kSurface.r, kSurface.g, kSurface.b);
  cairo_pattern_add_color_stop_rgb(base, 1, kDeep.r, kDeep.g, kDeep.b);
  cairo_set_source(cr, base);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(base);
  cairo_pattern_t* glow = cairo_pattern_create_linear(0, 0, 512, 512);
  cairo_pattern_add_color_stop_rgba(glow, 0, kCyan.r, kCyan.g, kCyan.b, 0.34);
  cairo_pattern_add_color_stop_rgba(glow, 1, kGreen.r, kGreen.g, kGreen.b, 0.14);
  cairo_set_source(cr, glow);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(glow);
  // Border: cyan to green, heavier at small sizes so it still reads.
  cairo_pattern_t* edge = cairo_pattern_create_linear(0, 0, 512, 512);
  cairo_pattern_add_color_stop_rgb(edge, 0, kCyan.r, kCyan.g, kCyan.b);
  cairo_pattern_add_color_stop_rgb(edge, 1, kGreen.r, kGreen.g, kGreen.b);
  cairo_set_source(cr, edge);
  cairo_set_line_width(cr, size <= 32 ? 28 : 12);
  cairo_stroke(cr);

  // "VT" as filled shapes on a shared cap line, in the page's text colour.
  // Small sizes get taller letters and heavier strokes, and no bar.
  const bool small = size <= 32;
  const double t = small ? 74 : 50;                       // stroke weight
  const double top = small ? 112 : 124, bottom = small ? 400 : 330;
  const double v_left = small ? 70 : 88, v_right = small ? 270 : 280;
  const double height = bottom - top;
  const double foot = t * 1.05;                           // flat bottom of the V
  const double mid = (v_left + v_right) / 2;
  const double slope = (mid - foot / 2 - v_left) / height;
  const double arm = t * std::sqrt(1 + slope * slope);     // horizontal width of an arm
  const double notch = (v_right - v_left - 2 * arm) / (2 * slope);
  cairo_set_source_rgb(cr, kText.r, kText.g, kText.b);
  cairo_move_to(cr, v_left, top);
  cairo_line_to(cr, v_left + arm, top);
  cairo_line_to(cr, mid, top + notch);
  cairo_line_to(cr, v_right - arm, top);
  cairo_line_to(cr, v_right, top);
  cairo_line_to(cr, mid + foot / 2, bottom);
  cairo_line_to(cr, mid - foot / 2, bottom);
  cairo_close_path(cr);
  cairo_fill(cr);
  const double t_left = v_right + (small ? 8 : 14), t_right = small ? 442 : 424;
  const double stem = (t_left + t_right) / 2;
  cairo_rectangle(cr, t_left, top, t_right - t_left, t * 0.96);
  cairo_rectangle(cr, stem - t * 0.54, top, t * 1.08, height);
  cairo_fill(cr);

  // A measuring bar under the letters: the proof the application is about.
  if (!small) {
    cairo_pattern_t* bar = cairo_pattern_create_linear(96, 0, 424, 0);
    cairo_pattern_add_color_stop_rgb(bar, 0, kCyan.r, kCyan.g, kCyan.b);
    cairo_pattern_add_color_stop_rgb(bar, 1, kGreen.r, kGreen.g, kGreen.b);
    cairo_set_source(cr, bar);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 22);
    cairo_move_to(cr, v_left + 11, 388);
    cairo_line_to(cr, v_left + 11, 388);
    cairo_move_to(cr, v_left + 56, 388);
    cairo_line_to(cr, t_right - 11, 388);
    cairo_stroke(cr);
    cairo_pattern_destroy(bar);
  }
  cairo_restore(cr);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string render_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  draw_mark(cr, size);
  cairo_destroy(cr);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) png.clear();
  return png;
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// ICONDIR, one ICONDIRENTRY per size, then the PNG images (a PNG entry is
// read by every ICO reader since Windows Vista).
std::string make_ico(const std::vector<std::pair<int, std::string>>& images) {
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<unsigned>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += '\0';  // no palette
    out += '\0';  // reserved
    put16(out, 1);   // colour planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(png.size());
  }
  for (const auto& image : images) out += image.second;
  return out;
}

std::string cpp_source(const std::string& png) {
  std::string out =
      "// Generated by torvane_make_icon from tools/make_icon/make_icon.cpp: do not edit.\n"
      "#include \"window_icon.hpp\"\n\nnamespace torvane::icon {\nnamespace {\nconst unsigned char kPng[] = {";
  char buf[8];
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(png[i]));
    out += buf;
  }
  out += "\n};\n}  // namespace\n\nstd::span<const unsigned char> window_icon_png() { return kPng; }\n\n}  // namespace torvane::icon\n";
  return out;
}

bool write_file(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <icon.png> <icon.ico> <window_icon.cpp>\n", argv[0]);
    return 2;
  }
  const std::string png = render_png(512);
  std::vector<std::pair<int, std::string>> images;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) images.emplace_back(size, render_png(size));
  if (png.empty()) {
    std::fprintf(stderr, "torvane_make_icon: cannot encode the icon\n");
    return 1;
  }
  for (const auto& image : images) {
    if (image.second.empty()) {
      std::fprintf(stderr, "torvane_make_icon: cannot encode the %d px icon\n", image.first);
      return 1;
    }
  }
  if (!write_file(argv[1], png) || !write_file(argv[2], make_ico(images)) || !write_file(argv[3], cpp_source(png))) {
    std::fprintf(stderr, "torvane_make_icon: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
