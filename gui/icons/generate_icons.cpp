// Draws the application icon, an order-book ladder on a dark rounded square (asks in red
// anchored right on top, bids in green anchored left below, a thin spread line between),
// and writes every form the program and its packaging use:
//
//   icon.svg, icon.ico (16, 32, 48 and 256 pixels) and NxN.png for every size a desktop's
//   icon theme asks for (16, 22, 24, 32, 48, 64, 128, 256, 512); the window uses 32, 128 and
//   256, the installed package all of them (packaging/icons.cmake)
//
// Usage: orvalis-icon-gen <output folder>   (the build target "orvalis-icons" runs it on
// gui/icons). The artwork is the table below, on a 256-unit square.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr double kUnits = 256.0;

struct Rgb {
  double r, g, b;
  const char* hex;
};

constexpr Rgb kBackground{0x15 / 255.0, 0x18 / 255.0, 0x1e / 255.0, "#15181e"};
constexpr Rgb kBorder{0x2c / 255.0, 0x31 / 255.0, 0x3a / 255.0, "#2c313a"};
constexpr Rgb kAsk{0xdc / 255.0, 0x32 / 255.0, 0x32 / 255.0, "#dc3232"};
constexpr Rgb kBid{0x00 / 255.0, 0xc8 / 255.0, 0x50 / 255.0, "#00c850"};
constexpr Rgb kSpread{0x8a / 255.0, 0x92 / 255.0, 0xa0 / 255.0, "#8a92a0"};

struct Box {
  double x, y, width, height, radius;
  const Rgb* colour;
};

constexpr double kTile = 8, kTileRadius = 52, kBarHeight = 22, kBarRadius = 5;

// The ladder: three ask levels over three bid levels, deeper levels wider.
const std::vector<Box>& artwork() {
  static const std::vector<Box> boxes = {
      {208 - 140, 40, 140, kBarHeight, kBarRadius, &kAsk},
      {208 - 104, 70, 104, kBarHeight, kBarRadius, &kAsk},
      {208 - 68, 100, 68, kBarHeight, kBarRadius, &kAsk},
      {48, 125, 160, 6, 3, &kSpread},
      {48, 134, 76, kBarHeight, kBarRadius, &kBid},
      {48, 164, 116, kBarHeight, kBarRadius, &kBid},
      {48, 194, 152, kBarHeight, kBarRadius, &kBid},
  };
  return boxes;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double kQuarter = 1.5707963267948966;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

cairo_surface_t* render(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / kUnits, size / kUnits);

  rounded_rect(cr, kTile, kTile, kUnits - 2 * kTile, kUnits - 2 * kTile, kTileRadius);
  cairo_set_source_rgb(cr, kBackground.r, kBackground.g, kBackground.b);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, kBorder.r, kBorder.g, kBorder.b);
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);

  for (const Box& box : artwork()) {
    rounded_rect(cr, box.x, box.y, box.width, box.height, box.radius);
    cairo_set_source_rgb(cr, box.colour->r, box.colour->g, box.colour->b);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

std::string png_bytes(int size) {
  cairo_surface_t* surface = render(size);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string svg_text() {
  auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  svg += "  <rect x=\"" + number(kTile) + "\" y=\"" + number(kTile) + "\" width=\"" +
         number(kUnits - 2 * kTile) + "\" height=\"" + number(kUnits - 2 * kTile) + "\" rx=\"" +
         number(kTileRadius) + "\" fill=\"" + kBackground.hex + "\" stroke=\"" + kBorder.hex +
         "\" stroke-width=\"4\"/>\n";
  for (const Box& box : artwork()) {
    svg += "  <rect x=\"" + number(box.x) + "\" y=\"" + number(box.y) + "\" width=\"" +
           number(box.width) + "\" height=\"" + number(box.height) + "\" rx=\"" +
           number(box.radius) + "\" fill=\"" + box.colour->hex + "\"/>\n";
  }
  return svg + "</svg>\n";
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// An ICO file whose images are stored as PNG, one per size.
std::string ico_bytes(const std::vector<int>& sizes) {
  std::vector<std::string> images;
  for (int size : sizes) images.push_back(png_bytes(size));
  std::string out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // icon
  put_u16(out, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = sizes[i];
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));  // width, 0 means 256
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));  // height
    out.push_back(0);                                          // palette size
    out.push_back(0);                                          // reserved
    put_u16(out, 1);                                           // colour planes
    put_u16(out, 32);                                          // bits per pixel
    put_u32(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output folder>\n";
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  bool ok = write_file(folder + "icon.svg", svg_text());
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    ok = write_file(folder + name, png_bytes(size)) && ok;
  }
  ok = write_file(folder + "icon.ico", ico_bytes({16, 32, 48, 256})) && ok;
  return ok ? 0 : 1;
}
