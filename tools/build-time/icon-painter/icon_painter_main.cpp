// quillmere-icon-painter OUTPUT.ico: paints the application icon (a dark shield bearing a white Q
// on a white square with rounded corners) at 16, 24, 32, 48, 64 and 256 pixels and writes them as
// 32-bit PNG images into one icon file. The result is kept in native/resources; run the build
// target `quillmere-icon` to paint it again after changing the picture.
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Point {
  double x, y;
};

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kShield{0x21, 0x5b, 0x43, 255};

// The page's brand shield ("M12 3 4 6v6c0 5 8 9 8 9s8-4 8-9V6Z") in its 24-unit box, flattened.
std::vector<Point> shield_outline() {
  std::vector<Point> points = {{12, 3}, {4, 6}, {4, 12}};
  auto cubic = [&](Point p0, Point p1, Point p2, Point p3) {
    for (int i = 1; i <= 32; ++i) {
      double t = i / 32.0, u = 1 - t;
      points.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                        u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
    }
  };
  cubic({4, 12}, {4, 17}, {12, 21}, {12, 21});
  cubic({12, 21}, {12, 21}, {20, 17}, {20, 12});
  points.push_back({20, 6});
  return points;
}

bool inside_polygon(const std::vector<Point>& polygon, Point p) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point& a = polygon[i];
    const Point& b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

double segment_distance(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The letter Q in the shield's 24-unit box: a ring and a tail across its lower right.
bool inside_letter(Point p) {
  double ring = std::hypot((p.x - 12) / 0.92, p.y - 11.2);
  if (ring <= 4.3 && ring >= 2.6) return true;
  return segment_distance(p, {13.4, 12.8}, {16.4, 16.0}) <= 0.9;
}

// Unit square coordinates; the square leaves a hair of margin and rounds its corners.
bool inside_rounded_square(double x, double y) {
  const double margin = 0.02, radius = 0.2;
  double cx = std::fmin(std::fmax(x, margin + radius), 1 - margin - radius);
  double cy = std::fmin(std::fmax(y, margin + radius), 1 - margin - radius);
  if (x < margin || x > 1 - margin || y < margin || y > 1 - margin) return false;
  return std::hypot(x - cx, y - cy) <= radius;
}

Rgba colour_at(const std::vector<Point>& shield, double x, double y) {
  if (!inside_rounded_square(x, y)) return kClear;
  // The shield's 3..21 height spans 0.12..0.88 of the square, centred.
  const double scale = 0.76 / 18;
  Point unit{12 + (x - 0.5) / scale, 3 + (y - 0.12) / scale};
  if (!inside_polygon(shield, unit)) return kWhite;
  return inside_letter(unit) ? kWhite : kShield;
}

std::vector<std::uint8_t> paint(int size) {
  static const std::vector<Point> shield = shield_outline();
  const int samples = 8;
  std::vector<std::uint8_t> pixels(std::size_t(size) * size * 4);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          Rgba c = colour_at(shield, (column + (sx + 0.5) / samples) / size, (row + (sy + 0.5) / samples) / size);
          sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
      }
      std::uint8_t* out = &pixels[(std::size_t(row) * size + column) * 4];
      double alpha = sum.a / (samples * samples);
      out[0] = sum.a > 0 ? std::uint8_t(std::lround(sum.r / sum.a)) : 0;
      out[1] = sum.a > 0 ? std::uint8_t(std::lround(sum.g / sum.a)) : 0;
      out[2] = sum.a > 0 ? std::uint8_t(std::lround(sum.b / sum.a)) : 0;
      out[3] = std::uint8_t(std::lround(alpha));
    }
  }
  return pixels;
}

void put_u32_be(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xff);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32_be(out, std::uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32_be(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string png(int size, const std::vector<std::uint8_t>& pixels) {
  std::string raw;
  for (int row = 0; row < size; ++row) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&pixels[std::size_t(row) * size * 4]), std::size_t(size) * 4);
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  packed.resize(packed_size);

  std::string header;
  put_u32_be(header, std::uint32_t(size));
  put_u32_be(header, std::uint32_t(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits per channel, RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

void put_u16_le(std::string& out, std::uint32_t value) {
  out += char(value & 0xff);
  out += char((value >> 8) & 0xff);
}

void put_u32_le(std::string& out, std::uint32_t value) {
  put_u16_le(out, value & 0xffff);
  put_u16_le(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillmere-icon-painter OUTPUT.ico\n";
    return 64;
  }
  const std::array<int, 6> sizes = {16, 24, 32, 48, 64, 256};
  std::vector<std::string> images;
  for (int size : sizes) images.push_back(png(size, paint(size)));

  std::string icon;
  put_u16_le(icon, 0);
  put_u16_le(icon, 1);  // an icon, not a cursor
  put_u16_le(icon, std::uint32_t(images.size()));
  std::uint32_t offset = std::uint32_t(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    icon += char(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 stands for 256
    icon += char(sizes[i] >= 256 ? 0 : sizes[i]);
    icon += '\0';  // no palette
    icon += '\0';
    put_u16_le(icon, 1);   // planes
    put_u16_le(icon, 32);  // bits per pixel
    put_u32_le(icon, std::uint32_t(images[i].size()));
    put_u32_le(icon, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const auto& image : images) icon += image;

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << icon;
  if (!out.flush()) {
    std::cerr << "quillmere-icon-painter: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
