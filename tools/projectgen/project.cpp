// project.txt (palette, layers, borders, fonts, strings, number bitmaps), screens.txt
// (screen records and children), steps.txt and positions.txt, each checked against the
// rules the engine and the screens' logic rely on.
#include <algorithm>
#include <set>

#include "tools/projectgen/gen.h"

namespace projectgen {
namespace {

// Reads project.txt, screens.txt, steps.txt and positions.txt into one Project and checks them
// against fixed tables of what the screens expect. ReadProject keeps a required order: images
// first so imageIds can resolve names in the other files, then the project file, screens, steps
// and positions, and the images are drawn and encoded only at the end. Each reader fails through
// Line::Fail at the offending line, while rules about a whole file are reported at its last line
// through EndOf. Lines are taken in file order, and most ids must arrive consecutively, so a
// record's position in its vector equals its id.
constexpr size_t kSteps = 599;
constexpr size_t kPositions = 30;
constexpr size_t kLayerRecords = 17;
// Each layer record holds 13 words; records that are not given stay all zero.
constexpr size_t kLayerWords = 13;

// Lamps whose states the screens set, and how many states that needs.
struct MinStates {
  int screen;
  int id;
  int states;
};
// Screen index, child id and the least number of lamp states, checked once all screens are read.
constexpr MinStates kMinStates[] = {
    {0, 2, 6}, {0, 3, 6},  {0, 4, 6},  {0, 5, 6},  {0, 6, 6},  {0, 7, 6},  {0, 8, 6},
    {0, 9, 6}, {0, 16, 7}, {0, 17, 3}, {0, 23, 2}, {0, 28, 4}, {1, 50, 4},
};

// Children the screens' logic looks up by id, by class.
struct Required {
  int screen;
  int id;
  const char* cls;
};
// Screen index, child id and the class that child must have.
constexpr Required kRequired[] = {
    {0, 10, "imagetext"}, {0, 32, "imagetext"}, {0, 33, "button"}, {0, 34, "button"},
    {0, 35, "button"},    {1, 39, "imagetext"}, {1, 50, "lamp"},   {1, 51, "polygon"},
    {1, 52, "polygon"},   {1, 33, "button"},    {1, 34, "button"}, {1, 35, "button"},
    {2, 53, "button"},
};

// Rules about a whole file are reported at its last line.
Line EndOf(const std::string& file, const std::vector<Line>& lines) {
  // Builds a line carrying the file's last line number, or 1 for an empty file, so whole-file
  // failures point into the file.
  return Line{file, lines.empty() ? 1 : lines.back().number, {"end"}};
}

// A fill pattern number from -3 to 37.
int Fill(const Line& l, size_t i) { return static_cast<int>(l.Int(i, -3, 37)); }

// 'none' maps to id 0; any other word must name an image already read and gives its id, which
// starts at 1.
int ImageRef(const Project& p, const Line& l, size_t i) {
  const std::string& w = l.Word(i);
  if (w == "none") {
    return 0;
  }
  const auto it = p.imageIds.find(w);
  if (it == p.imageIds.end()) {
    l.Fail("no image named '" + w + "'");
  }
  return it->second;
}

// Returns 0, 1 or 2. Horizontal alignment words are start, center and end; vertical ones are top,
// middle and bottom.
int Align(const Line& l, size_t i, bool vertical) {
  const std::string& w = l.Word(i);
  if (w == (vertical ? "top" : "start")) return 0;
  if (w == (vertical ? "middle" : "center")) return 1;
  if (w == (vertical ? "bottom" : "end")) return 2;
  l.Fail(
      "'" + w + "' is no " +
      (vertical ? "vertical alignment (top, middle, bottom)" : "alignment (start, center, end)"));
}

}  // namespace

// generic allows 'locale' lines and drops the rule of exactly four number-bitmap tables.
void ReadProjectFile(const std::string& dataDir, Project& p, bool generic) {
  // All 17 records are reset to zero words first, so a layer left out of the file stays zeroed.
  p.layers.assign(kLayerRecords, std::vector<uint32_t>(kLayerWords, 0));
  std::set<size_t> layersSeen;
  std::set<int> bordersSeen;
  const std::vector<Line> lines = ReadSource(dataDir, "project.txt");
  // Fonts and strings go to the locale last named (locale 0 until then).
  std::vector<Font>* fonts = &p.fonts;
  std::vector<std::u16string>* strings = &p.strings;
  for (const Line& l : lines) {
    const std::string& op = l.words[0];
    if (op == "locale" && generic) {
      l.Exactly(2);
      const auto locale = static_cast<size_t>(l.Int(1, 1, 15));
      // Locales must come in order after the implicit locale 0, so the first 'locale' line names
      // 1, the next 2, and so on.
      if (locale != p.moreFonts.size() + 1) l.Fail("locales come in order 0, 1, ...");
      // Before a new locale opens, the current one must match locale 0's font and string counts
      // and locale 0 must not be empty, so every locale is indexed the same way.
      if (fonts->size() != p.fonts.size() || strings->size() != p.strings.size() ||
          p.strings.empty() || p.fonts.empty()) {
        l.Fail("the locale before has " + std::to_string(fonts->size()) + " fonts and " +
               std::to_string(strings->size()) + " strings, locale 0 " +
               std::to_string(p.fonts.size()) + " and " + std::to_string(p.strings.size()));
      }
      // The pointers are taken again from back() after each emplace_back, since growing moreFonts
      // or moreStrings can move earlier locales.
      p.moreFonts.emplace_back();
      p.moreStrings.emplace_back();
      fonts = &p.moreFonts.back();
      strings = &p.moreStrings.back();
    } else if (op == "palette") {
      for (size_t i = 1; i < l.Size(); ++i) {
        // At most 256 colours in total across all palette lines; the end-of-file check requires
        // exactly 256.
        if (p.palette.size() == 256) l.Fail("the palette holds 256 colours, not more");
        p.palette.push_back(l.Colour(i));
      }
    } else if (op == "layer") {
      // layer INDEX SURFACE FLAGS PALETTE ALPHA KEY RMASK GMASK BMASK WIDTH HEIGHT WORD8
      l.Exactly(13);
      // Index 0..16, and each index may be given at most once.
      const auto index = static_cast<size_t>(l.Int(1, 0, kLayerRecords - 1));
      if (!layersSeen.insert(index).second) l.Fail("layer record given twice");
      std::vector<uint32_t>& w = p.layers[index];
      w[0] = static_cast<uint32_t>(l.Int(2, 0, 2));
      w[1] = static_cast<uint32_t>(l.Int(3, 0, 15));
      // Word 2 packs the palette number into the low 16 bits and alpha 0..100 above them; for
      // example, palette 3 with alpha 50 gives 0x00320003.
      w[2] = static_cast<uint32_t>(l.Int(4, 0, 65535)) | static_cast<uint32_t>(l.Int(5, 0, 100))
                                                             << 16;
      w[3] = l.Colour(6);
      w[4] = static_cast<uint32_t>(l.Int(7, 0, 0xFFFFFF));
      w[5] = static_cast<uint32_t>(l.Int(8, 0, 0xFFFFFF));
      w[6] = static_cast<uint32_t>(l.Int(9, 0, 0xFFFFFF));
      // Word 7 packs the width low and the height high; for example, 320 x 240 gives 0x00F00140.
      w[7] = static_cast<uint32_t>(l.Int(10, 1, 4096)) | static_cast<uint32_t>(l.Int(11, 1, 4096))
                                                             << 16;
      w[8] = static_cast<uint32_t>(l.Int(12, 0, 65535));
      // With bit 0x2 of the flags set, the palette number must not be 0.
      if ((w[1] & 0x2) != 0 && (w[2] & 0xFFFF) == 0) l.Fail("a palette layer names no palette");
    } else if (op == "border") {
      // border PART off | border PART LIGHT DARK FRAME|none WIDTH
      l.Need(3);
      // Parts must be numbered 0, 1, 2 and so on, so a part's index in borders is its number.
      const int part = static_cast<int>(l.Int(1, 0, 255));
      if (part != static_cast<int>(p.borders.size())) {
        l.Fail("border part " + std::to_string(part) +
               " out of order: " + std::to_string(p.borders.size()) + " comes next");
      }
      Border b;
      if (l.Word(2) == "off") {
        l.Exactly(3);
      } else {
        l.Exactly(6);
        b.enabled = 1;
        b.light = l.Colour(2);
        b.dark = l.Colour(3);
        // 'none' as the frame is stored as 0xFFFFFFFF.
        b.frame = l.Word(4) == "none" ? 0xFFFFFFFFu : l.Colour(4);
        b.width = static_cast<int>(l.Int(5, 1, 16));
      }
      p.borders.push_back(b);
    } else if (op == "font") {
      // font ID "FACE" SIZE WEIGHT(thin|normal|bold)
      l.Exactly(5);
      const int id = static_cast<int>(l.Int(1, 0, 255));
      // Font ids count from 0 within the current locale.
      if (id != static_cast<int>(fonts->size())) l.Fail("font id out of order");
      Font f;
      try {
        // Utf16 throws std::invalid_argument on text it cannot convert; that becomes a failure at
        // this line.
        f.face = Utf16(l.Word(2));
      } catch (const std::invalid_argument& e) {
        l.Fail(std::string("face name: ") + e.what());
      }
      // The length is counted in UTF-16 units.
      if (f.face.empty() || f.face.size() > 32) l.Fail("a face name has 1 to 32 units");
      f.size = static_cast<int>(l.Int(3, 6, 200));
      const std::string& weight = l.Word(4);
      f.weight = weight == "thin" ? 0 : weight == "bold" ? 2 : weight == "normal" ? 1 : -1;
      if (f.weight < 0) l.Fail("weight '" + weight + "' is not thin, normal or bold");
      fonts->push_back(f);
    } else if (op == "string") {
      l.Exactly(3);
      const int id = static_cast<int>(l.Int(1, 0, 65535));
      // String ids count from 0 within the current locale.
      if (id != static_cast<int>(strings->size())) l.Fail("string id out of order");
      try {
        strings->push_back(Utf16(l.Word(2)));
      } catch (const std::invalid_argument& e) {
        l.Fail(std::string("string: ") + e.what());
      }
    } else if (op == "numbmp") {
      // numbmp TABLE "C" IMAGE
      l.Exactly(4);
      // Tables are numbered from 1, and naming the next number opens a new table; for example,
      // with two tables, 3 opens a third and 4 fails.
      const auto table = static_cast<size_t>(l.Int(1, 1, 64));
      if (table > p.numBmps.size() + 1) l.Fail("number-bitmap table out of order");
      if (table == p.numBmps.size() + 1) p.numBmps.emplace_back();
      std::u16string ch;
      try {
        ch = Utf16(l.Word(2));
      } catch (const std::invalid_argument& e) {
        l.Fail(std::string("character: ") + e.what());
      }
      // Exactly one UTF-16 unit, and not zero.
      if (ch.size() != 1 || ch[0] == 0) l.Fail("a number bitmap maps one character");
      auto& pairs = p.numBmps[table - 1];
      if (pairs.size() == 256) l.Fail("a number-bitmap table holds 256 pairs");
      for (const auto& pair : pairs) {
        if (pair.first == ch[0]) l.Fail("character mapped twice in table " + std::to_string(table));
      }
      const int image = ImageRef(p, l, 3);
      if (image == 0) l.Fail("a number bitmap needs an image");
      pairs.emplace_back(ch[0], image);
    } else {
      l.Fail("unknown entry '" + op + "'");
    }
  }
  const Line end = EndOf("project.txt", lines);
  // Whole-file rules: exactly 256 colours, and at least one font, string and border.
  if (p.palette.size() != 256)
    end.Fail("the palette holds " + std::to_string(p.palette.size()) + " colours, not 256");
  if (p.fonts.empty()) end.Fail("no font");
  if (p.strings.empty()) end.Fail("no string");
  if (p.borders.empty()) end.Fail("no border");
  // Checks the last locale, which no later 'locale' line would check; with no locale lines both
  // pointers still point at locale 0 and this holds.
  if (fonts->size() != p.fonts.size() || strings->size() != p.strings.size()) {
    end.Fail("the last locale has " + std::to_string(fonts->size()) + " fonts and " +
             std::to_string(strings->size()) + " strings, locale 0 " +
             std::to_string(p.fonts.size()) + " and " + std::to_string(p.strings.size()));
  }
  if (!generic && p.numBmps.size() != 4) end.Fail("four number-bitmap tables wanted");
  // Every table must map the ten digits, space and dot.
  static const char16_t kNeeded[] = u"0123456789 .";
  for (size_t t = 0; t < p.numBmps.size(); ++t) {
    for (const char16_t* c = kNeeded; *c != 0; ++c) {
      const auto& pairs = p.numBmps[t];
      if (std::none_of(pairs.begin(), pairs.end(), [c](const auto& q) { return q.first == *c; })) {
        end.Fail("number-bitmap table " + std::to_string(t + 1) + " does not map '" +
                 std::string(1, static_cast<char>(*c)) + "'");
      }
    }
  }
}

namespace {

// The caller picks the Look from the word at index 1; fill, foreground, background and image
// follow.
void ReadLook(const Project& p, const Line& l, Look* look) {
  // look WHICH FILL FG BG IMAGE
  l.Exactly(6);
  look->fill = Fill(l, 2);
  look->fg = l.Colour(3);
  look->bg = l.Colour(4);
  look->image = ImageRef(p, l, 5);
}

// Cross-checks run once all the files are read, so images, strings, fonts, borders and tables can
// all be resolved.
void CheckChild(const Project& p, const Child& c) {
  const Line at{c.file, c.line, {c.cls}};
  if (c.cls == "lamp") {
    if (c.states.empty() || c.states.size() > 11) at.Fail("a lamp has 1 to 11 states");
    for (int image : c.states) {
      // State ids come from ImageRef and start at 1, so id - 1 indexes images; each state's image
      // must match the lamp's size exactly.
      const Image& img = p.images[static_cast<size_t>(image - 1)];
      if (img.width != c.w || img.height != c.h) {
        at.Fail("lamp " + std::to_string(c.id) + ": image '" + img.name + "' is " +
                std::to_string(img.width) + " x " + std::to_string(img.height) + ", the lamp " +
                std::to_string(c.w) + " x " + std::to_string(c.h));
      }
    }
  } else if (c.cls == "button") {
    // The caption must be an existing string id other than 0.
    if (c.caption < 1 || c.caption >= static_cast<int>(p.strings.size()))
      at.Fail("button without a caption string");
    if (c.font >= static_cast<int>(p.fonts.size())) at.Fail("no font " + std::to_string(c.font));
    if (c.border >= static_cast<int>(p.borders.size()))
      at.Fail("no border " + std::to_string(c.border));
  } else if (c.cls == "imagetext") {
    if (c.table < 1 || c.table > static_cast<int>(p.numBmps.size()))
      at.Fail("no number-bitmap table " + std::to_string(c.table));
    if (c.capacity < 1) at.Fail("an image text needs a capacity");
  } else if (c.cls == "line") {
    if (c.points.size() != 2) at.Fail("a line wants 'ends X1 Y1 X2 Y2'");
    const auto [x1, y1] = c.points[0];
    const auto [x2, y2] = c.points[1];
    // A line's box must be exactly the inclusive span of its two ends; for example, ends 10 5 3 8
    // need x 3, y 5, w 8 and h 4.
    if (std::min(x1, x2) != c.x || std::min(y1, y2) != c.y || std::abs(x2 - x1) + 1 != c.w ||
        std::abs(y2 - y1) + 1 != c.h) {
      at.Fail("a line's box is the span of its ends");
    }
  } else if (c.cls == "polyline" || c.cls == "polygon") {
    if (c.points.size() < (c.cls == "polygon" ? 3u : 2u)) at.Fail("too few points");
    for (const auto& [x, y] : c.points) {
      // Figure points are relative to the child's box, so each must satisfy 0 <= x < w and 0 <= y
      // < h.
      if (x < 0 || y < 0 || x >= c.w || y >= c.h) {
        at.Fail("point (" + std::to_string(x) + ", " + std::to_string(y) +
                ") outside the figure's box");
      }
    }
  }
  if (c.cls != "lamp" && !c.states.empty()) at.Fail("only lamps have states");
}

// screen and child point into p.screens and its children; they are taken again after each
// push_back, since growth can move the elements.
void ReadScreens(const std::string& dataDir, Project& p) {
  Child* child = nullptr;
  Screen* screen = nullptr;
  const std::vector<Line> lines = ReadSource(dataDir, "screens.txt");
  for (const Line& l : lines) {
    const std::string& op = l.words[0];
    if (op == "screen") {
      // screen NUMBER TYPE ID X Y W H FLAGS FILL FG BG IMAGE BLINKON BLINKOFF
      l.Exactly(15);
      Screen s;
      s.number = static_cast<int>(l.Int(1, 0, 2));
      if (s.number != static_cast<int>(p.screens.size())) l.Fail("screens come in order 0, 1, 2");
      s.type = static_cast<int>(l.Int(2, 0x6000, 0x7FFF));
      s.id = static_cast<int>(l.Int(3, 1, 65535));
      s.x = static_cast<int>(l.Int(4, -32768, 32767));
      s.y = static_cast<int>(l.Int(5, -32768, 32767));
      s.w = static_cast<int>(l.Int(6, 1, 32767));
      s.h = static_cast<int>(l.Int(7, 1, 32767));
      s.flags = static_cast<uint32_t>(l.Int(8, 0, 0xFFFFFFFF));
      // The background fill has a wider range, -3 to 0xFFFF, than Fill allows.
      s.background.fill = static_cast<int>(l.Int(9, -3, 0xFFFF));
      s.background.fg = l.Colour(10);
      s.background.bg = l.Colour(11);
      s.background.image = ImageRef(p, l, 12);
      s.blinkOn = static_cast<uint32_t>(l.Int(13, 0, 60000));
      s.blinkOff = static_cast<uint32_t>(l.Int(14, 0, 60000));
      p.screens.push_back(s);
      screen = &p.screens.back();
      // A new screen closes the child before it, so property lines must follow a child of this
      // screen.
      child = nullptr;
      continue;
    }
    if (op == "child") {
      if (screen == nullptr) l.Fail("a child before any screen");
      // child CLASS ID X Y W H FLAGS
      l.Exactly(8);
      Child c;
      c.file = l.file;
      c.line = l.number;
      c.cls = l.Word(1);
      static const std::set<std::string> kClasses = {"lamp", "button",   "imagetext",
                                                     "line", "polyline", "polygon"};
      if (kClasses.count(c.cls) == 0) l.Fail("unknown class '" + c.cls + "'");
      c.id = static_cast<int>(l.Int(2, 1, 65535));
      // Child ids are unique within a screen; other screens may use the same id.
      for (const Child& other : screen->children) {
        if (other.id == c.id)
          l.Fail("child id " + std::to_string(c.id) + " used twice on this screen");
      }
      c.x = static_cast<int>(l.Int(3, -32768, 32767));
      c.y = static_cast<int>(l.Int(4, -32768, 32767));
      c.w = static_cast<int>(l.Int(5, 1, 32767));
      c.h = static_cast<int>(l.Int(6, 1, 32767));
      c.flags = static_cast<uint32_t>(l.Int(7, 0, 0xFFFFFFFF));
      screen->children.push_back(c);
      child = &screen->children.back();
      continue;
    }
    // Any other line is a property of the last child and must come after one.
    if (child == nullptr) l.Fail("'" + op + "' outside a child");
    Child& c = *child;
    // Accepts the line only when the current child has one of the listed classes.
    auto only = [&](std::initializer_list<const char*> classes) {
      for (const char* k : classes) {
        if (c.cls == k) return;
      }
      l.Fail("'" + op + "' does not belong to a " + c.cls);
    };
    if (op == "states") {
      only({"lamp"});
      l.Need(2);
      for (size_t i = 1; i < l.Size(); ++i) {
        const int image = ImageRef(p, l, i);
        // 'none' is refused as a lamp state.
        if (image == 0) l.Fail("every lamp state has an image");
        c.states.push_back(image);
      }
    } else if (op == "nav") {
      // nav KEY TARGET | nav KEY stop
      l.Exactly(3);
      NavEntry n;
      n.key = static_cast<int>(l.Int(1, 1, 0xFFFF));
      // 'stop' marks the key as a stop; any other word is a target child id, checked later against
      // this screen's children.
      if (l.Word(2) == "stop") {
        n.stop = 1;
      } else {
        n.target = static_cast<int>(l.Int(2, 1, 65535));
      }
      c.nav.push_back(n);
    } else if (op == "caption") {
      only({"button"});
      l.Exactly(2);
      c.caption = static_cast<int>(l.Int(1, 0, 65535));
    } else if (op == "font") {
      only({"button"});
      l.Exactly(2);
      c.font = static_cast<int>(l.Int(1, 0, 65535));
    } else if (op == "border") {
      only({"button"});
      l.Exactly(2);
      c.border = static_cast<int>(l.Int(1, 0, 65535));
    } else if (op == "kind") {
      only({"button"});
      l.Exactly(2);
      c.kind = static_cast<int>(l.Int(1, 0, 2));
    } else if (op == "shape") {
      only({"button"});
      l.Exactly(2);
      c.shape = static_cast<int>(l.Int(1, 0, 3));
    } else if (op == "text") {
      // text COLOUR HALIGN VALIGN [LEFT RIGHT TOP BOTTOM]
      only({"button"});
      if (l.Size() != 4 && l.Size() != 8)
        l.Fail("'text' wants a colour, two alignments and optionally four margins");
      c.text.colour = l.Colour(1);
      c.text.hAlign = Align(l, 2, false);
      c.text.vAlign = Align(l, 3, true);
      // The four margins are stored only when given, in the order left, right, top, bottom.
      for (size_t m = 0; m < 4 && l.Size() == 8; ++m)
        c.text.margins[m] = static_cast<int>(l.Int(4 + m, 0, 100));
    } else if (op == "look") {
      only({"button"});
      const std::string& which = l.Word(1);
      Look* look = which == "normal"     ? &c.normal
                   : which == "on"       ? &c.on
                   : which == "focus"    ? &c.focus
                   : which == "disabled" ? &c.disabled
                                         : nullptr;
      if (look == nullptr) l.Fail("look '" + which + "' is not normal, on, focus or disabled");
      ReadLook(p, l, look);
    } else if (op == "table") {
      only({"imagetext"});
      l.Exactly(2);
      c.table = static_cast<int>(l.Int(1, 1, 65535));
    } else if (op == "capacity") {
      only({"imagetext"});
      l.Exactly(2);
      c.capacity = static_cast<int>(l.Int(1, 1, 255));
    } else if (op == "pen") {
      // pen COLOUR|none WIDTH STYLE
      only({"line", "polyline", "polygon"});
      l.Exactly(4);
      // 'none' as the pen is stored as 0xFFFFFFFF.
      c.pen = l.Word(1) == "none" ? 0xFFFFFFFFu : l.Colour(1);
      c.penWidth = static_cast<int>(l.Int(2, 1, 32));
      c.lineStyle = static_cast<int>(l.Int(3, 0, 8));
    } else if (op == "fill") {
      // fill PATTERN FG BG
      only({"polygon"});
      l.Exactly(4);
      c.fillPattern = Fill(l, 1);
      c.fillFg = l.Colour(2);
      c.fillBg = l.Colour(3);
    } else if (op == "points" || op == "ends") {
      only(op == "ends" ? std::initializer_list<const char*>{"line"}
                        : std::initializer_list<const char*>{"polyline", "polygon"});
      // 'ends' wants exactly two points; 'points' lines may repeat and keep adding to the list, up
      // to 1000 points.
      if (op == "ends") l.Exactly(5);
      if (l.Size() < 3 || (l.Size() - 1) % 2 != 0) l.Fail("'" + op + "' wants pairs of x y");
      for (size_t i = 1; i < l.Size(); i += 2) {
        c.points.emplace_back(static_cast<int>(l.Int(i, -32768, 32767)),
                              static_cast<int>(l.Int(i + 1, -32768, 32767)));
      }
      if (c.points.size() > 1000) l.Fail("too many points");
    } else {
      l.Fail("unknown entry '" + op + "'");
    }
  }
  const Line end = EndOf("screens.txt", lines);
  // After reading: exactly three screens, every child passes CheckChild, and every navigation
  // target exists on the same screen.
  if (p.screens.size() != 3) end.Fail("three screens wanted");
  for (const Screen& s : p.screens) {
    for (const Child& c : s.children) {
      CheckChild(p, c);
      for (const NavEntry& n : c.nav) {
        if (n.stop == 0 && std::none_of(s.children.begin(), s.children.end(),
                                        [&n](const Child& o) { return o.id == n.target; })) {
          Line{c.file, c.line, {c.cls}}.Fail("key navigation to child " + std::to_string(n.target) +
                                             ", which this screen does not have");
        }
      }
    }
  }
  // Lamps whose states the screens set must exist and have enough states; for example, lamp 16 of
  // screen 0 needs 7.
  for (const MinStates& m : kMinStates) {
    const Screen& s = p.screens[static_cast<size_t>(m.screen)];
    const auto it = std::find_if(s.children.begin(), s.children.end(),
                                 [&m](const Child& c) { return c.id == m.id; });
    if (it == s.children.end() || it->cls != "lamp") {
      end.Fail("screen " + std::to_string(m.screen) + " has no lamp " + std::to_string(m.id));
    }
    if (static_cast<int>(it->states.size()) < m.states) {
      Line{it->file, it->line, {"lamp"}}.Fail("lamp " + std::to_string(m.id) + " needs " +
                                              std::to_string(m.states) +
                                              " states: the screen sets them");
    }
  }
  // Each listed child must exist on its screen with exactly the listed class.
  for (const Required& r : kRequired) {
    const Screen& s = p.screens[static_cast<size_t>(r.screen)];
    const auto it = std::find_if(s.children.begin(), s.children.end(),
                                 [&r](const Child& c) { return c.id == r.id; });
    if (it == s.children.end() || it->cls != r.cls) {
      end.Fail("screen " + std::to_string(r.screen) + " needs a " + r.cls + " with id " +
               std::to_string(r.id));
    }
  }
}

void StepRule(bool ok, const Line& l, const std::string& why) {
  if (!ok) l.Fail(why);
}

void ReadSteps(const std::string& dataDir, Project& p) {
  // origin maps each of the 599 entries back to the line that produced it, so later rules report
  // the right line; it points into lines, which is not changed afterwards.
  std::vector<const Line*> origin;
  const std::vector<Line> lines = ReadSource(dataDir, "steps.txt");
  for (const Line& l : lines) {
    // FIRST[-LAST] a b c d e
    l.Exactly(6);
    const std::string& range = l.Word(0);
    const size_t dash = range.find('-');
    // The range word is split at '-' into a temporary Line so that Int can parse and bound each
    // part; for example, '14-21' covers entries 14 to 21 and '50' covers only 50.
    Line bounds{l.file, l.number, {range.substr(0, dash)}};
    if (dash != std::string::npos) bounds.words.push_back(range.substr(dash + 1));
    const auto first = static_cast<size_t>(bounds.Int(0, 0, kSteps - 1));
    const auto last =
        dash == std::string::npos ? first : static_cast<size_t>(bounds.Int(1, 0, kSteps - 1));
    // Entries must continue exactly where the previous line ended.
    if (first != p.steps.size())
      l.Fail("entry " + std::to_string(first) + " out of order: " + std::to_string(p.steps.size()) +
             " comes next");
    if (last < first) l.Fail("a range runs upwards");
    Step s;
    // a is an even number from 8 to 36.
    s.a = static_cast<int>(l.Int(1, 8, 36));
    if (s.a % 2 != 0) l.Fail("a is even");
    s.b = static_cast<int>(l.Int(2, 0, 63));
    s.c = static_cast<int>(l.Int(3, 0, 3));
    s.d = static_cast<int>(l.Int(4, 0, 1));
    s.e = static_cast<int>(l.Int(5, 0, 1));
    // A range repeats the same step for every entry in it.
    for (size_t i = first; i <= last; ++i) {
      p.steps.push_back(s);
      origin.push_back(&l);
    }
  }
  const Line end = EndOf("steps.txt", lines);
  if (p.steps.size() != kSteps) end.Fail(std::to_string(p.steps.size()) + " entries, not 599");
  auto at = [&](size_t i) -> const Line& { return *origin[i]; };
  auto is = [&](size_t i, Step want) {
    const Step& s = p.steps[i];
    return s.a == want.a && s.b == want.b && s.c == want.c && s.d == want.d && s.e == want.e;
  };
  for (size_t i = 0; i <= 13; ++i)
    StepRule(is(i, {8, 0, 0, 0, 1}), at(i), "entries 0 to 13 are {8, 0, 0, 0, 1}");
  const struct {
    size_t i;
    Step s;
  } anchors[] = {{50, {10, 1, 3, 0, 0}},
                 {60, {16, 7, 3, 0, 0}},
                 {85, {24, 32, 3, 0, 0}},
                 {545, {8, 10, 3, 1, 0}},
                 {555, {8, 0, 3, 1, 0}}};
  for (const auto& a : anchors) {
    StepRule(is(a.i, a.s), at(a.i), "entry " + std::to_string(a.i) + " is given by the screens");
  }
  for (size_t i = 591; i < kSteps; ++i)
    StepRule(is(i, {8, 0, 0, 0, 0}), at(i), "entries 591 to 598 are {8, 0, 0, 0, 0}");
  // c follows a fixed profile: 0 for entries 0 to 13, 1 up to 21, 2 up to 29, 3 up to 574, then 2
  // and 1 in steps of eight entries, and 0 from 591.
  for (size_t i = 0; i < kSteps; ++i) {
    const Step& s = p.steps[i];
    const int c = i < 14    ? 0
                  : i < 22  ? 1
                  : i < 30  ? 2
                  : i < 575 ? 3
                  : i < 583 ? 2
                  : i < 591 ? 1
                            : 0;
    StepRule(s.c == c, at(i),
             "entry " + std::to_string(i) + ": c is " + std::to_string(c) + " there");
    // e is 1 for entries 0 to 37 and 0 from 38 on.
    StepRule(s.e == (i < 38 ? 1 : 0), at(i),
             "entry " + std::to_string(i) + ": e is 1 before 38, then 0");
    if (i >= 557) StepRule(s.d == 0, at(i), "entry " + std::to_string(i) + ": d is 0 from 557");
  }
  // b: 0, then up by one every entry or two to 63 with a rising along, then down.
  size_t peak = 0;
  while (peak < kSteps && p.steps[peak].b != 63) ++peak;
  // peak is the first entry where b is 63; rise, found next, is the first entry where b is not 0.
  StepRule(peak < kSteps, end, "b never reaches 63");
  size_t rise = 0;
  while (p.steps[rise].b == 0) ++rise;
  for (size_t i = 1; i < kSteps; ++i) {
    const Step& s = p.steps[i];
    const Step& prev = p.steps[i - 1];
    const int db = s.b - prev.b;
    const std::string where = "entry " + std::to_string(i) + ": ";
    // Entries before rise are not checked for b.
    if (i < rise) continue;
    if (i <= peak) {
      StepRule(db == 0 || db == 1, at(i), where + "b rises by one step at a time");
      // While rising, b may stay level for at most two entries: when it does not change, the entry
      // two back must differ. For example, 4, 4, 5 passes but 4, 4, 4 fails.
      StepRule(db == 1 || i == rise || p.steps[i - 2].b != s.b, at(i),
               where + "b rises every entry or two");
      StepRule(s.a >= prev.a, at(i), where + "a follows b up");
    } else {
      // After the peak, b may fall by one or hold for any number of entries, and a must not rise.
      StepRule(db == 0 || db == -1, at(i), where + "b falls by one step at a time");
      StepRule(s.a <= prev.a, at(i), where + "a follows b down");
    }
  }
}

void ReadPositions(const std::string& dataDir, Project& p) {
  std::vector<Line> lines = ReadSource(dataDir, "positions.txt");
  for (const Line& l : lines) {
    // The first word picks the table: x51, x52 or y. Each is given once, with exactly 30 values
    // from 0 to 799.
    std::vector<int>* target = l.words[0] == "x51"   ? &p.polygon51X
                               : l.words[0] == "x52" ? &p.polygon52X
                               : l.words[0] == "y"   ? &p.polygonY
                                                     : nullptr;
    if (target == nullptr) l.Fail("unknown table '" + l.words[0] + "' (x51, x52, y)");
    if (!target->empty()) l.Fail("table '" + l.words[0] + "' given twice");
    l.Exactly(1 + kPositions);
    for (size_t i = 1; i <= kPositions; ++i) target->push_back(static_cast<int>(l.Int(i, 0, 799)));
    // x52 must mirror x51, each entry being 780 minus x51's; for example, 100 in x51 needs 680 in
    // x52. x51 must therefore come first.
    if (target == &p.polygon52X) {
      for (size_t i = 0; i < p.polygon51X.size() && i < kPositions; ++i) {
        if ((*target)[i] != 780 - p.polygon51X[i])
          l.Fail("x52 is 780 minus x51 (entry " + std::to_string(i) + ")");
      }
      if (p.polygon51X.empty()) l.Fail("x52 after x51");
    }
  }
  const Line end = EndOf("positions.txt", lines);
  // All three tables must be present by the end of the file.
  if (p.polygon51X.empty() || p.polygon52X.empty() || p.polygonY.empty())
    end.Fail("x51, x52 and y wanted");
}

}  // namespace

Project ReadProject(const std::string& dataDir) {
  Project p;
  p.images = ReadImages(dataDir);
  // Maps each name to its id for ImageRef in the other files.
  for (const Image& img : p.images) p.imageIds[img.name] = img.id;
  ReadProjectFile(dataDir, p, false);
  ReadScreens(dataDir, p);
  ReadSteps(dataDir, p);
  ReadPositions(dataDir, p);
  // Drawing, which includes reading PNG files, runs only after every text file has passed its
  // checks.
  DrawImages(p.images, dataDir);
  return p;
}

}  // namespace projectgen
