// images.txt: the image blocks, and their encoding as run-length RGB565 with the row
// tables the engine walks.
#include <algorithm>
#include <set>

#include "tools/projectgen/gen.h"

namespace projectgen {
namespace {

// Parses the image blocks of images.txt into Image records and, once they are drawn, encodes each
// one into the compact form the tables carry. ReadImages checks names, ids and block structure,
// and turns an 'images' series into one Image per value, replacing '$' in each copy of the
// commands. DrawImages then draws each image with DrawImageCommands, passes it to EncodeImage and
// drops the ARGB buffer. EncodeImage converts pixels to RGB565 rows, plus a separate 8-bit alpha
// plane for alpha images. Assemble puts a table of row offsets in front of each plane, choosing
// 2-byte entries when they fit and 4-byte entries otherwise.
constexpr int kMaxSide = 2048;

// Keeps the top 5, 6 and 5 bits of red, green and blue; for example, 0xFF8040 gives 0xF800 | 0x400
// | 0x8 = 0xFC08.
uint16_t Rgb565(uint32_t c) {
  const uint32_t r = (c >> 16) & 0xFFu, g = (c >> 8) & 0xFFu, b = c & 0xFFu;
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Runs of one row: a control byte, then count units or one repeated unit; a 0 ends it.
template <typename Unit>
void EncodeRow(const std::vector<Unit>& row, size_t unitBytes, std::vector<uint8_t>* out) {
  // Units are written little-endian, unitBytes bytes each.
  auto put = [&](Unit v) {
    for (size_t b = 0; b < unitBytes; ++b) {
      out->push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  };
  // Length of the run of equal units starting at i, capped at 127 so it fits in the control byte's
  // low seven bits.
  auto repeatAt = [&](size_t i) {
    size_t n = 1;
    while (i + n < row.size() && row[i + n] == row[i] && n < 127) ++n;
    return n;
  };
  size_t i = 0;
  while (i < row.size()) {
    const size_t r = repeatAt(i);
    // A repeat run is the control byte 0x80 | count followed by one unit. A run of two is only
    // worth it for 2-byte units (3 bytes instead of 5); for single bytes it would cost no less
    // than a literal.
    if (r >= 3 || (r == 2 && unitBytes > 1)) {
      out->push_back(static_cast<uint8_t>(0x80 | r));
      put(row[i]);
      i += r;
      continue;
    }
    // Otherwise a literal run: the count without the high bit, then that many units. It stops
    // before a run of three or more so that run can be repeated, or at 127. For example, bytes 1 2
    // 3 3 3 become 02 01 02, then 83 03, then 00.
    size_t n = 0;
    while (i + n < row.size() && n < 127 && (n == 0 || repeatAt(i + n) < 3)) ++n;
    out->push_back(static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k) put(row[i + k]);
    i += n;
  }
  // A zero control byte ends the row; literal and repeat counts are never zero, so the two cannot
  // be confused.
  out->push_back(0);
}

// The row table in front of the rows; false when wide entries would be needed but
// narrow ones were asked for.
template <typename Unit>
bool Assemble(const std::vector<std::vector<Unit>>& rows, size_t unitBytes, size_t entry,
              std::vector<uint8_t>* out) {
  std::vector<uint8_t> body;
  std::vector<uint64_t> offsets;
  // Offsets count from the start of the output, so row 0 begins right after the table; for
  // example, 10 rows with 2-byte entries put row 0 at offset 20.
  const uint64_t table = rows.size() * entry;
  for (const auto& row : rows) {
    offsets.push_back(table + body.size());
    EncodeRow(row, unitBytes, &body);
  }
  out->clear();
  for (uint64_t o : offsets) {
    // Any offset above 0xFFFF rules out 2-byte entries; the caller then assembles again with
    // 4-byte entries.
    if (entry == 2 && o > 0xFFFF) {
      return false;
    }
    for (size_t b = 0; b < entry; ++b) out->push_back(static_cast<uint8_t>(o >> (8 * b)));
  }
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

// "none" stands for no image where an image is named.
bool ValidName(const std::string& s) {
  // 1 to 40 characters, using only lower-case letters, digits and underscore.
  return !s.empty() && s.size() <= 40 && s != "none" &&
         s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

}  // namespace

void EncodeImage(Image& img) {
  std::vector<std::vector<uint16_t>> colour(static_cast<size_t>(img.height));
  std::vector<std::vector<uint8_t>> alpha(static_cast<size_t>(img.height));
  // The key colour in RGB565, so it can be compared with encoded pixels.
  const uint16_t key = Rgb565(img.key);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const uint32_t p = img.argb[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                                  static_cast<size_t>(x)];
      const uint32_t a = p >> 24;
      uint16_t v = 0;
      switch (img.kind) {
        case ImageKind::kOpaque: {
          // Over black: what shows where nothing was drawn.
          uint32_t c = 0;
          // Opaque images drop alpha by scaling each channel by it, which matches drawing over
          // black; for example, red 200 at alpha 128 gives 200 * 128 / 255 = 100.
          for (int s = 0; s <= 16; s += 8) c |= (((p >> s) & 0xFFu) * a / 255u) << s;
          v = Rgb565(c);
          break;
        }
        case ImageKind::kKeyed:
          // In keyed images, alpha below 128 becomes the key colour. A visible pixel whose RGB565
          // equals the key could not be told apart from it, so it is refused with its position.
          v = a < 128 ? key : Rgb565(p);
          if (a >= 128 && v == key) {
            throw SourceError(img.file, img.line,
                              "image '" + img.name + "': pixel (" + std::to_string(x) + ", " +
                                  std::to_string(y) + ") is drawn in the key colour");
          }
          break;
        case ImageKind::kAlpha:
          // Alpha images store fully transparent pixels as colour 0 and keep each pixel's alpha
          // byte in a parallel plane.
          v = a == 0 ? 0 : Rgb565(p);
          alpha[static_cast<size_t>(y)].push_back(static_cast<uint8_t>(a));
          break;
      }
      colour[static_cast<size_t>(y)].push_back(v);
    }
  }
  img.flags = 0;
  // Flag 0x1 is set when the colour plane fits 2-byte entries; otherwise the plane is assembled
  // again with 4-byte entries.
  if (Assemble(colour, 2, 2, &img.data)) {
    img.flags |= 0x1;
  } else {
    Assemble(colour, 2, 4, &img.data);
  }
  img.alpha.clear();
  if (img.kind == ImageKind::kAlpha) {
    // 0x20 marks the presence of an alpha plane, and 0x10 is added when that plane needs 4-byte
    // entries, the opposite sense from 0x1.
    img.flags |= 0x20;
    if (!Assemble(alpha, 1, 2, &img.alpha)) {
      Assemble(alpha, 1, 4, &img.alpha);
      img.flags |= 0x10;
    }
  }
}

// Each image is drawn from its own commands and encoded, and then its ARGB buffer is released, so
// only encoded data stays in memory.
void DrawImages(std::vector<Image>& images, const std::string& dataDir) {
  for (Image& img : images) {
    DrawImageCommands(img, img.commands, dataDir);
    EncodeImage(img);
    img.argb.clear();
    img.argb.shrink_to_fit();
  }
}

std::vector<Image> ReadImages(const std::string& dataDir) {
  const std::vector<Line> lines = ReadSource(dataDir, "images.txt");
  std::vector<Image> images;
  std::set<std::string> names;
  size_t i = 0;
  while (i < lines.size()) {
    const Line& head = lines[i];
    const std::string& op = head.words[0];
    // Each block opens with an 'image' or 'images' line and runs up to a line of 'end'.
    if (op != "image" && op != "images") {
      head.Fail("expected 'image' or 'images', found '" + op + "'");
    }
    const bool series = op == "images";
    head.Need(6);
    Image proto;
    proto.file = head.file;
    proto.line = head.number;
    // A series numbers its images upwards from this id.
    proto.id = static_cast<int>(head.Int(1, 1, 65535));
    proto.name = head.Word(2);
    proto.width = static_cast<int>(head.Int(3, 1, kMaxSide));
    proto.height = static_cast<int>(head.Int(4, 1, kMaxSide));
    const std::string& kind = head.Word(5);
    size_t next = 6;
    if (kind == "opaque") {
      proto.kind = ImageKind::kOpaque;
    } else if (kind == "keyed") {
      proto.kind = ImageKind::kKeyed;
      // A keyed image takes its key colour from the word after the kind.
      proto.key = head.Colour(6);
      next = 7;
    } else if (kind == "alpha") {
      proto.kind = ImageKind::kAlpha;
    } else {
      head.Fail("image kind '" + kind + "' is not opaque, keyed or alpha");
    }
    std::vector<std::string> values;
    if (series) {
      // A series needs ':' and at least one value after the kind; for example, 'images 5 d 8 8
      // opaque : 0 1 2' yields d0, d1 and d2 with ids 5, 6 and 7.
      if (head.Size() < next + 2 || head.words[next] != ":") {
        head.Fail("'images' wants ': VALUE...' after the kind");
      }
      values.assign(head.words.begin() + static_cast<long>(next) + 1, head.words.end());
    } else {
      if (head.Size() != next) {
        head.Fail("unexpected '" + head.words[next < head.Size() ? next : 0] + "' after the kind");
      }
      // A single image uses one empty value, so the loop below runs once and leaves the name
      // unchanged.
      values.push_back("");
    }
    size_t end = i + 1;
    // Searches for the block's 'end'; meeting another header first means this block was never
    // closed.
    while (end < lines.size() && lines[end].words[0] != "end") {
      if (lines[end].words[0] == "image" || lines[end].words[0] == "images") {
        lines[end].Fail("the image of line " + std::to_string(head.number) + " has no 'end'");
      }
      ++end;
    }
    if (end == lines.size()) {
      head.Fail("image without 'end'");
    }
    // The 'end' line takes no other words.
    lines[end].Exactly(1);
    for (size_t v = 0; v < values.size(); ++v) {
      Image img = proto;
      img.id = proto.id + static_cast<int>(v);
      img.name = proto.name + values[v];
      if (!ValidName(img.name)) {
        head.Fail("image name '" + img.name +
                  "' is not lower-case letters, digits and _ (nor 'none')");
      }
      // Ids must run consecutively from 1 across the whole file, so each image's id is its index
      // plus one.
      if (img.id != static_cast<int>(images.size()) + 1) {
        head.Fail("image id " + std::to_string(img.id) +
                  " out of order: " + std::to_string(images.size() + 1) + " comes next");
      }
      if (!names.insert(img.name).second) {
        head.Fail("image name '" + img.name + "' used twice");
      }
      // Each image gets its own copy of the block's command lines, so '$' can be replaced
      // separately for each value.
      std::vector<Line> commands(lines.begin() + static_cast<long>(i) + 1,
                                 lines.begin() + static_cast<long>(end));
      for (Line& c : commands) {
        for (std::string& w : c.words) {
          // Only a word that is exactly '$' is replaced by the series value; a '$' inside a longer
          // word is left as it is.
          if (w == "$") {
            if (!series) c.Fail("'$' outside an 'images' series");
            w = values[v];
          }
        }
      }
      img.commands = std::move(commands);
      images.push_back(std::move(img));
    }
    i = end + 1;
  }
  return images;
}

}  // namespace projectgen
