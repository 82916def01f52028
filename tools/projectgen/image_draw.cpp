// Images drawn from their text description: shapes covered by 4 x 4 samples a pixel
// and laid over what is there, gradients, seven-segment digits, fill levels, and PNG
// files read through libpng.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

#include "tools/projectgen/gen.h"

namespace projectgen {
namespace {

// Renders an Image's ARGB pixel buffer from its list of parsed command lines. DrawImageCommands
// clears the buffer and then handles each line by its first word, reading coordinates through
// bounded Line::Int calls and colours through ColourA. Solid boxes, frames, level bars and
// gradients write pixel by pixel through Canvas::Blend. Curved and slanted shapes hand an inside
// test to Canvas::Shape, which smooths edge pixels by counting hits on a 4 x 4 sample grid before
// blending. Every write is source-over compositing, so later commands lie over earlier ones in
// file order; seven-segment digits are built from six-sided polygons, and PNG files are decoded
// with libpng's simplified API and blended in at an offset.
constexpr int kSamples = 4;  // per axis

// Extracts the 8-bit channel at bit offset shift: 24 is alpha, 16 red, 8 green and 0 blue in the
// ARGB words used throughout.
uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

// A colour word: RRGGBB, or RRGGBB/AA with an alpha.
uint32_t ColourA(const Line& line, size_t i) {
  // The colour word is read by index from the line; both forms must consist only of hex digits
  // apart from the slash.
  const std::string& w = line.Word(i);
  const auto ok = [](const std::string& s) {
    return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  };
  // Six hex digits get opaque alpha 0xFF, so 'ff8000' gives 0xFFFF8000.
  if (w.size() == 6 && ok(w)) {
    return 0xFF000000u | static_cast<uint32_t>(std::strtoul(w.c_str(), nullptr, 16));
  }
  // Nine characters with a slash at index 6 take the two digits after the slash as the alpha byte,
  // so 'ff8000/80' gives 0x80FF8000.
  if (w.size() == 9 && w[6] == '/' && ok(w.substr(0, 6)) && ok(w.substr(7))) {
    const auto rgb = static_cast<uint32_t>(std::strtoul(w.substr(0, 6).c_str(), nullptr, 16));
    const auto a = static_cast<uint32_t>(std::strtoul(w.substr(7).c_str(), nullptr, 16));
    return (a << 24) | rgb;
  }
  // Any other length or form, such as three or eight digits, is reported against the line.
  line.Fail("'" + w + "' is not a colour (RRGGBB or RRGGBB/AA)");
}

// Refers to an Image rather than owning pixels, so the Image must outlive the Canvas, and its argb
// must already hold width * height words in row-major order; every write is clipped to the image.
class Canvas {
 public:
  explicit Canvas(Image& img) : img_(img) {}

  // Lays colour c over pixel (x, y) with coverage 0..1.
  void Blend(int x, int y, uint32_t c, double coverage) {
    // Off-image pixels and zero or negative coverage are ignored, so callers may pass boxes that
    // reach past the edges.
    if (x < 0 || y < 0 || x >= img_.width || y >= img_.height || coverage <= 0) {
      return;
    }
    uint32_t& d = img_.argb[static_cast<size_t>(y) * static_cast<size_t>(img_.width) +
                            static_cast<size_t>(x)];
    // The source alpha is scaled by coverage, capped at 1. The arithmetic is the usual source-over
    // operator on non-premultiplied colour.
    const double sa = Channel(c, 24) / 255.0 * std::min(coverage, 1.0);
    const double da = Channel(d, 24) / 255.0;
    // The output alpha: for example, sa 0.5 over da 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
    const double oa = sa + da * (1 - sa);
    // When both sides are fully transparent the pixel becomes all zero, which also keeps the
    // division below from dividing by zero.
    if (oa <= 0) {
      d = 0;
      return;
    }
    uint32_t out = static_cast<uint32_t>(std::lround(oa * 255)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      // Each colour channel is the alpha-weighted mix of source and destination, divided by the
      // output alpha to stay non-premultiplied. For example, red 255 at sa 0.5 over red 0 at da 1
      // gives (127.5 + 0) / 1, which rounds to 128.
      const double v = (Channel(c, shift) * sa + Channel(d, shift) * da * (1 - sa)) / oa;
      out |= static_cast<uint32_t>(std::clamp<long>(std::lround(v), 0, 255)) << shift;
    }
    d = out;
  }

  // Overwrites a pixel without blending, clipped the same way as Blend.
  void Set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < img_.width && y < img_.height) {
      img_.argb[static_cast<size_t>(y) * static_cast<size_t>(img_.width) + static_cast<size_t>(x)] =
          c;
    }
  }

  // A shape given by its inside test over a box of pixels.
  void Shape(int x0, int y0, int x1, int y1, uint32_t c,
             const std::function<bool(double, double)>& inside) {
    // The box is inclusive at both ends and is clipped to the image before scanning, so the inside
    // test is never asked about pixels outside it.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, img_.width - 1);
    y1 = std::min(y1, img_.height - 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Corners and middle agreeing: wholly inside or outside; only edges are sampled.
        const bool middle = inside(x + 0.5, y + 0.5);
        if (inside(x, y) == middle && inside(x + 1, y) == middle && inside(x, y + 1) == middle &&
            inside(x + 1, y + 1) == middle) {
          if (middle) {
            Blend(x, y, c, 1.0);
          }
          continue;
        }
        // For an edge pixel, sample at the centres of a 4 x 4 grid (offsets 0.125, 0.375, 0.625
        // and 0.875) and use the fraction of hits as coverage; for example, 6 hits give 0.375.
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            if (inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) {
              ++hits;
            }
          }
        }
        Blend(x, y, c, hits / double(kSamples * kSamples));
      }
    }
  }

  int Width() const { return img_.width; }
  int Height() const { return img_.height; }

 private:
  Image& img_;
};

// Interpolates all four channels, alpha included: t 0 gives a and t 1 gives b. For example,
// halfway between channel values 0x00 and 0xFF gives lround(127.5) = 128.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 24; shift += 8) {
    const double v = Channel(a, shift) * (1 - t) + Channel(b, shift) * t;
    out |= static_cast<uint32_t>(std::lround(v)) << shift;
  }
  return out;
}

// Even-odd ray casting. For each edge whose ends lie on opposite sides of the horizontal line
// through y, it computes where the edge crosses that line and toggles the result when the point
// lies to the left. Because j trails i, the last vertex closes the polygon back to the first.
bool InPolygon(const std::vector<std::pair<double, double>>& p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const double yi = p[i].second;
    const double yj = p[j].second;
    // The strict comparison at both ends skips horizontal edges, so yi - yj is never zero in the
    // division below.
    if ((yi > y) != (yj > y)) {
      const double xc = p[j].first + (y - yj) * (p[i].first - p[j].first) / (yi - yj);
      if (x < xc) {
        in = !in;
      }
    }
  }
  return in;
}

// Scans the polygon's bounding box, rounded outward to whole pixels, through Shape with the
// even-odd test; partly covered pixels at the edges get fractional coverage.
void Polygon(Canvas& cv, const std::vector<std::pair<double, double>>& p, uint32_t c) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const auto& [x, y] : p) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  cv.Shape(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
           static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1)), c,
           [&p](double x, double y) { return InPolygon(p, x, y); });
}

// Segment masks a..g (bit 0 = a, top; b top right; c bottom right; d bottom; e bottom
// left; f top left; g middle).
int SegmentsOf(const Line& line, const std::string& ch) {
  // Indexed by digit value; bit s selects the bar drawn as segs[s] in Digit.
  static const int kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  if (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9') {
    return kDigits[ch[0] - '0'];
  }
  // Space and dot light no bar; Digit draws the dot's point separately.
  if (ch == "space" || ch == "dot") {
    return 0;
  }
  if (ch == "minus") {
    return 0x40;
  }
  line.Fail("'" + ch + "' is no seven-segment character (0-9, space, dot, minus)");
}

// A seven-segment digit in the box: segments of thickness t as pointed bars.
void Digit(Canvas& cv, const Line& line, double x, double y, double w, double h, double t,
           const std::string& ch, uint32_t on, uint32_t off) {
  // An unknown character fails here, before anything is drawn.
  const int lit = SegmentsOf(line, ch);
  // The gap keeps neighbouring bars apart and is at least one pixel; for example, thickness 12
  // gives 2.
  const double g = std::max(1.0, t / 6);  // gap between segments
  const double half = t / 2;
  // A horizontal bar is a hexagon pointed at both ends, centred on row cy and inset from the box
  // sides by half a thickness plus the gap.
  auto horizontal = [&](double cy) {
    const double l = x + half + g;
    const double r = x + w - half - g;
    return std::vector<std::pair<double, double>>{
        {l, cy}, {l + half, cy - half}, {r - half, cy - half},
        {r, cy}, {r - half, cy + half}, {l + half, cy + half}};
  };
  // A vertical bar is centred on column cx and shortened by the gap at each end, so it stops short
  // of the horizontal bars' points.
  auto vertical = [&](double cx, double top, double bottom) {
    const double t0 = top + g;
    const double b0 = bottom - g;
    return std::vector<std::pair<double, double>>{
        {cx, t0}, {cx + half, t0 + half}, {cx + half, b0 - half},
        {cx, b0}, {cx - half, b0 - half}, {cx - half, t0 + half}};
  };
  const double left = x + half;
  const double right = x + w - half;
  const double top = y + half;
  const double mid = y + h / 2;
  const double bottom = y + h - half;
  // The array order matches bits 0 to 6 of the mask: top, top right, bottom right, bottom, bottom
  // left, top left, middle.
  const std::vector<std::pair<double, double>> segs[7] = {
      horizontal(top),    vertical(right, top, mid),   vertical(right, mid, bottom),
      horizontal(bottom), vertical(left, mid, bottom), vertical(left, top, mid),
      horizontal(mid)};
  // The point stands alone: no segments around it.
  for (int s = 0; s < 7 && ch != "dot"; ++s) {
    // Unlit bars are drawn in off. An off colour with zero alpha skips them entirely, leaving the
    // background untouched.
    const uint32_t c = (lit & (1 << s)) != 0 ? on : off;
    if (Channel(c, 24) != 0) {
      Polygon(cv, segs[s], c);
    }
  }
  if (ch == "dot") {
    // The dot is a disc of radius 0.6 times the thickness, centred horizontally and sitting one
    // pixel above the box bottom, drawn in the on colour.
    const double r = t * 0.6;
    const double cx = x + w / 2;
    const double cy = y + h - r - 1;
    cv.Shape(static_cast<int>(cx - r - 1), static_cast<int>(cy - r - 1),
             static_cast<int>(cx + r + 1), static_cast<int>(cy + r + 1), on,
             [=](double px, double py) {
               return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
             });
  }
}

void ReadPng(Canvas& cv, const Line& line, const std::string& dataDir, const std::string& name,
             int atX, int atY) {
  // Absolute names, empty names and any name containing '..' are refused before the file is opened
  // under dataDir.
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) {
    line.Fail("a PNG file must lie in the data folder: '" + name + "'");
  }
  FILE* f = std::fopen((dataDir + "/" + name).c_str(), "rb");
  if (f == nullptr) {
    line.Fail("PNG file '" + name + "' cannot be read");
  }
  // libpng's simplified read API: version must be set before begin_read, which fills width, height
  // and format from the header.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_stdio(&image, f) == 0) {
    std::fclose(f);
    line.Fail("'" + name + "' is not a PNG file: " + image.message);
  }
  // Requests 8-bit RGBA output, four bytes a pixel in R, G, B, A order, whatever the file itself
  // stores.
  image.format = PNG_FORMAT_RGBA;
  // The size is checked before anything of that size is allocated.
  if (image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    std::fclose(f);
    line.Fail("PNG file '" + name + "' is larger than 4096 x 4096");
  }
  // With the default row stride, PNG_IMAGE_SIZE gives width * 4 * height bytes for this format.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    std::fclose(f);
    line.Fail("PNG file '" + name + "' cannot be decoded: " + why);
  }
  std::fclose(f);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      // Offset of pixel (x, y) in the tightly packed RGBA rows.
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      // The RGBA bytes are repacked into an ARGB word and blended with full coverage, so
      // transparent PNG pixels leave what lies beneath, and pixels past the image edges are
      // dropped by Blend.
      const uint32_t c =
          (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      cv.Blend(atX + static_cast<int>(x), atY + static_cast<int>(y), c, 1.0);
    }
  }
}

}  // namespace

void DrawImageCommands(Image& img, const std::vector<Line>& commands, const std::string& dataDir) {
  // Every image starts fully transparent, with all words 0, and commands then apply in the order
  // listed.
  img.argb.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), 0);
  Canvas cv(img);
  const int64_t lim = 4096;
  for (const Line& l : commands) {
    const std::string& op = l.words[0];
    auto I = [&l](size_t i) { return static_cast<int>(l.Int(i, -4096, 4096)); };
    auto D = [&l](size_t i) { return static_cast<double>(l.Int(i, -4096, 4096)); };
    if (op == "fill") {
      l.Exactly(2);
      const uint32_t c = ColourA(l, 1);
      // fill overwrites without blending, so a translucent fill colour replaces the alpha as well;
      // clear likewise resets every pixel to transparent.
      std::fill(img.argb.begin(), img.argb.end(), c);
    } else if (op == "clear") {
      l.Exactly(1);
      std::fill(img.argb.begin(), img.argb.end(), 0u);
    } else if (op == "rect") {
      l.Exactly(6);
      // Width or height 0 draws nothing. For example, 'rect 2 3 4 5 c' covers x 2..5 and y 3..7.
      const int x = I(1), y = I(2), w = static_cast<int>(l.Int(3, 0, lim)),
                h = static_cast<int>(l.Int(4, 0, lim));
      const uint32_t c = ColourA(l, 5);
      for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          cv.Blend(xx, yy, c, 1.0);
        }
      }
    } else if (op == "vgradient" || op == "hgradient") {
      l.Exactly(7);
      const int x = I(1), y = I(2), w = static_cast<int>(l.Int(3, 1, lim)),
                h = static_cast<int>(l.Int(4, 1, lim));
      const uint32_t c0 = ColourA(l, 5), c1 = ColourA(l, 6);
      const bool vertical = op == "vgradient";
      // The gradient runs down the height for vgradient and across the width for hgradient, and
      // the last row or column gets exactly c1. For example, with h 5, k 0..4 gives t 0, 0.25,
      // 0.5, 0.75, 1; a gradient one step long is c0 throughout.
      const int steps = vertical ? h : w;
      for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          const int k = vertical ? yy - y : xx - x;
          cv.Blend(xx, yy, Mix(c0, c1, steps > 1 ? k / double(steps - 1) : 0.0), 1.0);
        }
      }
    } else if (op == "frame") {
      l.Exactly(7);
      const int x = I(1), y = I(2), w = static_cast<int>(l.Int(3, 1, lim)),
                h = static_cast<int>(l.Int(4, 1, lim)), t = static_cast<int>(l.Int(5, 1, lim));
      const uint32_t c = ColourA(l, 6);
      for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          // Only pixels within t of an edge are drawn; a thickness of half the side or more fills
          // the whole box.
          if (xx < x + t || yy < y + t || xx >= x + w - t || yy >= y + h - t) {
            cv.Blend(xx, yy, c, 1.0);
          }
        }
      }
    } else if (op == "ellipse" || op == "ring") {
      const bool ring = op == "ring";
      l.Exactly(ring ? 7 : 6);
      const double x = D(1), y = D(2), w = static_cast<double>(l.Int(3, 1, lim)),
                   h = static_cast<double>(l.Int(4, 1, lim));
      const double t = ring ? static_cast<double>(l.Int(5, 1, lim)) : 0;
      const uint32_t c = ColourA(l, ring ? 6 : 5);
      // Centre and radii come from the box; for example, x 10 and w 20 give cx 20 and rx 10.
      const double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2;
      cv.Shape(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w),
               static_cast<int>(y + h), c, [=](double px, double py) {
                 const double dx = (px - cx) / rx, dy = (py - cy) / ry;
                 if (dx * dx + dy * dy > 1) return false;
                 // A ring keeps points inside the outer ellipse but outside the ellipse shrunk by
                 // t. When t reaches either radius, there is no inner ellipse and the ring fills
                 // like an ellipse.
                 if (!ring || rx <= t || ry <= t) return true;
                 const double ix = (px - cx) / (rx - t), iy = (py - cy) / (ry - t);
                 return ix * ix + iy * iy > 1;
               });
    } else if (op == "roundrect") {
      l.Exactly(7);
      const double x = D(1), y = D(2), w = static_cast<double>(l.Int(3, 1, lim)),
                   h = static_cast<double>(l.Int(4, 1, lim)),
                   r = static_cast<double>(l.Int(5, 0, lim));
      const uint32_t c = ColourA(l, 6);
      cv.Shape(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w),
               static_cast<int>(y + h), c, [=](double px, double py) {
                 // Points outside the box are out. Inside, qx and qy measure how far a point lies
                 // past the corner circles' centres on each axis and are zero along the straight
                 // sides, so only the corners test distance against r; r 0 gives a plain
                 // rectangle.
                 if (px < x || py < y || px > x + w || py > y + h) return false;
                 const double qx = std::max({x + r - px, px - (x + w - r), 0.0});
                 const double qy = std::max({y + r - py, py - (y + h - r), 0.0});
                 return qx * qx + qy * qy <= r * r;
               });
    } else if (op == "line") {
      l.Exactly(7);
      const double x0 = D(1), y0 = D(2), x1 = D(3), y1 = D(4),
                   t = static_cast<double>(l.Int(5, 1, lim));
      const uint32_t c = ColourA(l, 6);
      const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
      // The scanned box is the segment's bounds widened by t, which covers the half-thickness t/2
      // on every side.
      cv.Shape(static_cast<int>(std::min(x0, x1) - t), static_cast<int>(std::min(y0, y1) - t),
               static_cast<int>(std::max(x0, x1) + t), static_cast<int>(std::max(y0, y1) + t), c,
               [=](double px, double py) {
                 // Points are pixel centres: (x, y) names the pixel's middle.
                 const double ax = px - (x0 + 0.5), ay = py - (y0 + 0.5);
                 // k is the point's projection onto the segment as a fraction of its length,
                 // clamped to the ends, so the shape is a capsule with round caps. A zero-length
                 // line becomes a disc of diameter t.
                 double k = len2 > 0 ? (ax * dx + ay * dy) / len2 : 0;
                 k = std::clamp(k, 0.0, 1.0);
                 const double ex = ax - k * dx, ey = ay - k * dy;
                 // t * t / 4 is the square of the half-thickness.
                 return ex * ex + ey * ey <= t * t / 4;
               });
    } else if (op == "polygon") {
      l.Need(8);
      // Need(8) asks for the colour plus at least three vertices, and the words after the colour
      // must pair up into x y.
      if ((l.Size() - 2) % 2 != 0) {
        l.Fail("'polygon' wants a colour and pairs of x y");
      }
      const uint32_t c = ColourA(l, 1);
      std::vector<std::pair<double, double>> p;
      for (size_t i = 2; i < l.Size(); i += 2) {
        p.emplace_back(D(i), D(i + 1));
      }
      Polygon(cv, p, c);
    } else if (op == "arc") {
      // arc cx cy inner outer from to colour: a ring sector, degrees counter-clockwise
      // from the right.
      l.Exactly(8);
      const double cx = D(1), cy = D(2), r0 = static_cast<double>(l.Int(3, 0, lim)),
                   r1 = static_cast<double>(l.Int(4, 1, lim)), a0 = D(5), a1 = D(6);
      const uint32_t c = ColourA(l, 7);
      // Both the radius range and the angle range must be non-empty.
      if (r0 >= r1 || a0 >= a1) {
        l.Fail("'arc' wants inner < outer and from < to");
      }
      cv.Shape(static_cast<int>(cx - r1 - 1), static_cast<int>(cy - r1 - 1),
               static_cast<int>(cx + r1 + 1), static_cast<int>(cy + r1 + 1), c,
               [=](double px, double py) {
                 // dy is flipped because y grows downwards on the image, so angles grow
                 // counter-clockwise as seen.
                 const double dx = px - cx, dy = cy - py;
                 const double d2 = dx * dx + dy * dy;
                 if (d2 < r0 * r0 || d2 > r1 * r1) return false;
                 // The angle is brought into [a0, a0 + 360) so that a single comparison with a1
                 // decides. For example, with from 90 and to 200, a point at atan2 angle -170
                 // becomes 190 and is inside.
                 double a = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
                 while (a < a0) a += 360;
                 while (a >= a0 + 360) a -= 360;
                 return a <= a1;
               });
    } else if (op == "digit") {
      // digit x y w h thickness char on off
      l.Exactly(9);
      // Width must be at least 4, height at least 8 and thickness at least 1; the character word
      // and both colours follow.
      Digit(cv, l, D(1), D(2), static_cast<double>(l.Int(3, 4, lim)),
            static_cast<double>(l.Int(4, 8, lim)), static_cast<double>(l.Int(5, 1, lim)), l.Word(6),
            ColourA(l, 7), ColourA(l, 8));
    } else if (op == "level") {
      // level x y w h n max on off: the lower n/max of the box in on, the rest in off.
      l.Exactly(9);
      const int x = I(1), y = I(2), w = static_cast<int>(l.Int(3, 1, lim)),
                h = static_cast<int>(l.Int(4, 1, lim));
      // max is read before n because max is n's upper bound.
      const int max = static_cast<int>(l.Int(6, 1, 100));
      const int n = static_cast<int>(l.Int(5, 0, max));
      const uint32_t on = ColourA(l, 7), off = ColourA(l, 8);
      // The lit height is h * n / max, rounded to the nearest row. For example, h 100, n 1 and max
      // 3 give (100 + 1) / 3 = 33 rows, so split is y + 67.
      const int split = y + h - (h * n + max / 2) / max;
      for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          cv.Blend(xx, yy, yy >= split ? on : off, 1.0);
        }
      }
    } else if (op == "png") {
      l.Exactly(4);
      // The PNG's top-left pixel lands at the given x y, and its pixels are blended over what is
      // already drawn.
      ReadPng(cv, l, dataDir, l.Word(1), I(2), I(3));
    } else {
      l.Fail("unknown drawing command '" + op + "'");
    }
  }
}

}  // namespace projectgen
