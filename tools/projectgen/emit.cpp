// The table file: every table as constant data, records built by constant-evaluated
// lambdas so each field is named, and the functions of project_data.h over them.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/projectgen/gen.h"

namespace projectgen {

// Turns a parsed Project into the text of a C++ source file of constant tables, all written in
// order into one ostringstream that WriteTables returns. WriteTables writes the includes, then
// images through WriteImages, then palette, layers, borders, fonts, strings and number bitmaps
// through WriteResources, then each screen's children through EmitChild followed by its container
// record, then the page nodes and the table descriptor. After closing the anonymous namespace it
// writes the step and position arrays and the lookup functions. The order matters because the
// emitted text refers by name to arrays written earlier. Hex and U16Literal format the literals
// used throughout.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  // digits is a minimum width padded with zeros, so Hex(0x1F, 4) gives "0x001F" and Hex(0xABC, 1)
  // gives "0xABC".
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Writes a u"..." literal. Quote and backslash are escaped, printable ASCII is copied as is, and
// any other unit becomes a four-digit \x escape followed by a new literal. So "Aé" gives
// u"A\x00E9" u"", whose adjacent pieces the compiler joins.
std::string U16Literal(const std::u16string& s) {
  std::string out = "u\"";
  for (char16_t c : s) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // A char16_t never needs more than four hex digits, so "\x" plus four digits plus the
      // terminator fits in buf.
      std::snprintf(buf, sizeof buf, "\\x%04X", static_cast<unsigned>(c));
      out += buf;
      // A following hex digit would continue the escape.
      out += "\" u\"";
    }
  }
  return out + "\"";
}

namespace {

// Emits a sized constexpr byte array in decimal, 24 values to a line, each followed by a comma.
void Bytes(std::ostringstream& o, const std::string& name, const std::vector<uint8_t>& bytes) {
  o << "constexpr uint8_t " << name << "[" << bytes.size() << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) o << "\n   ";
    o << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  o << "\n};\n";
}

// Reads a 16-bit value as signed: 65535 gives -1 and 32768 gives -32768, while 32767 and below are
// unchanged.
int Signed16(int v) { return v > 32767 ? v - 65536 : v; }

// Fields go in the order fill, foreground, background, image, the same order as the lamp state
// rows written by EmitChild.
std::string LookText(const Look& l) {
  std::ostringstream o;
  o << "BackgroundBlock{" << Signed16(l.fill) << ", " << Hex(l.fg) << ", " << Hex(l.bg) << ", "
    << l.image << "}";
  return o.str();
}

// The name depends on both screen number and child id, so screen 3, child 12 gives kS3Child12.
// Every array of that child appends a suffix to it, so two children with the same id on one screen
// would define the same names twice.
std::string Prefix(const Screen& s, const Child& c) {
  return "kS" + std::to_string(s.number) + "Child" + std::to_string(c.id);
}

// Any class that matches none of the names falls through to the polygon type. RecordName does the
// same, so both must keep the same list.
const char* TypeName(const std::string& cls) {
  if (cls == "lamp") return "TYPE_LAMP_PART";
  if (cls == "button") return "TYPE_BUTTON_PART";
  if (cls == "imagetext") return "TYPE_IMAGE_TEXT_PART";
  if (cls == "line") return "TYPE_LINE_FIGURE";
  if (cls == "polyline") return "TYPE_POLYLINE_FIGURE";
  return "TYPE_POLYGON_FIGURE";
}

const char* RecordName(const std::string& cls) {
  if (cls == "lamp") return "LampPartRecord";
  if (cls == "button") return "ButtonPartRecord";
  if (cls == "imagetext") return "ImageTextPartRecord";
  if (cls == "line") return "LineFigurePointsRecord";
  if (cls == "polyline") return "PolylineFigureRecord";
  return "PolygonFigureRecord";
}

// Writes the header fields shared by child and container records as assignments to the lambda's
// local r. type is passed as text so containers can pass a hex number, and layer is always 1.
void Head(std::ostringstream& o, const std::string& type, int id, int x, int y, int w, int h,
          uint32_t flags, const std::string& data) {
  o << "  r.type = " << type << ";\n"
    << "  r.id = " << id << ";\n"
    << "  r.x = " << x << ";\n"
    << "  r.y = " << y << ";\n"
    << "  r.width = " << w << ";\n"
    << "  r.height = " << h << ";\n"
    << "  r.flags = " << Hex(flags, 1) << ";\n"
    << "  r.data = " << data << ";\n"
    << "  r.layer = 1;\n";
}

// A child's nav table and side arrays are written before its record, because the record's lambda
// takes their addresses.
void EmitChild(std::ostringstream& o, const Screen& s, const Child& c) {
  const std::string p = Prefix(s, c);
  o << "// screen " << s.number << ", " << c.cls << " " << c.id << " (" << c.file << ":" << c.line
    << ")\n";
  // A child without nav entries gets a value-initialized table. Otherwise the table holds the
  // entry count and a pointer to the entries, with each key written as two-digit hex.
  if (c.nav.empty()) {
    o << "constexpr KeyNavTable " << p << "Nav{};\n";
  } else {
    o << "constexpr KeyNavEntry " << p << "NavEntries[] = {";
    for (const NavEntry& n : c.nav) {
      o << "{" << Hex(static_cast<uint32_t>(n.key), 2) << ", " << n.stop << ", " << n.target
        << "}, ";
    }
    o << "};\n";
    o << "constexpr KeyNavTable " << p << "Nav{" << c.nav.size() << ", " << p << "NavEntries};\n";
  }
  if (c.cls == "lamp") {
    o << "constexpr BackgroundBlock " << p << "States[] = {\n";
    // Each lamp state is a background block with fill -1, black colours and only the image
    // varying. The palette array has one zero entry per state.
    for (int image : c.states) o << "    {-1, 0x000000, 0x000000, " << image << "},\n";
    o << "};\n";
    o << "constexpr uint16_t " << p << "Palettes[" << c.states.size() << "] = {};\n";
  } else if (c.cls == "polyline" || c.cls == "polygon") {
    // Only polyline and polygon get a separate point array, since a line keeps its two points
    // inside the record.
    o << "Point " << p << "Points[] = {";
    for (const auto& [x, y] : c.points) o << "{" << x << ", " << y << "}, ";
    o << "};\n";
  }
  o << "constexpr " << RecordName(c.cls) << " " << p << " = [] {\n";
  o << "  " << RecordName(c.cls) << " r;\n";
  Head(o, TypeName(c.cls), c.id, c.x, c.y, c.w, c.h, c.flags, "&" + p + "Nav");
  if (c.cls == "lamp") {
    o << "  r.captionId = 0;\n"
      << "  r.shapeKind = LAMP_SHAPE_IMAGE;\n"
      << "  r.stateCount = " << c.states.size() << ";\n"
      << "  r.stateTable = " << p << "States;\n"
      << "  r.paletteIds = " << p << "Palettes;\n";
  } else if (c.cls == "button") {
    o << "  r.captionId = " << c.caption << ";\n"
      << "  r.captionLayout.textColor = " << Hex(c.text.colour) << ";\n"
      << "  r.captionLayout.surfaceTextColor = " << Hex(c.text.colour) << ";\n"
      << "  r.captionLayout.horizontalAlign = " << c.text.hAlign << ";\n"
      << "  r.captionLayout.verticalAlign = " << c.text.vAlign << ";\n"
      << "  r.captionLayout.leftMargin = " << c.text.margins[0] << ";\n"
      << "  r.captionLayout.rightMargin = " << c.text.margins[1] << ";\n"
      << "  r.captionLayout.topMargin = " << c.text.margins[2] << ";\n"
      << "  r.captionLayout.bottomMargin = " << c.text.margins[3] << ";\n"
      << "  r.fontId = " << c.font << ";\n"
      << "  r.borderStyle = " << c.border << ";\n"
      << "  r.onLook = " << LookText(c.on) << ";\n"
      << "  r.normalLook = " << LookText(c.normal) << ";\n"
      << "  r.focusLook = " << LookText(c.focus) << ";\n"
      << "  r.disabledLook = " << LookText(c.disabled) << ";\n"
      << "  r.kind = " << c.kind << ";\n"
      << "  r.shape = " << c.shape << ";\n";
  } else if (c.cls == "imagetext") {
    o << "  r.tableId = " << c.table << ";\n"
      << "  r.capacity = " << c.capacity << ";\n";
  } else {
    o << "  r.penColor = " << Hex(c.pen) << ";\n"
      << "  r.penWidth = " << c.penWidth << ";\n"
      << "  r.lineStyle = " << c.lineStyle << ";\n";
    if (c.cls == "line") {
      // A line reads points[0] and points[1] without checking, so line children need at least two
      // points.
      o << "  r.start = Point{" << c.points[0].first << ", " << c.points[0].second << "};\n"
        << "  r.end = Point{" << c.points[1].first << ", " << c.points[1].second << "};\n";
    } else {
      if (c.cls == "polygon") {
        o << "  r.fill = FillStyle{" << c.fillPattern << ", " << Hex(c.fillFg) << ", "
          << Hex(c.fillBg) << "};\n";
      }
      // The bounds start from points[0], so a polyline or polygon needs at least one point. Width
      // and height are inclusive: points (2,5) and (10,1) give Rect{2, 1, 9, 5}.
      int x0 = c.points[0].first, y0 = c.points[0].second, x1 = x0, y1 = y0;
      for (const auto& [x, y] : c.points) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
      // The list's bounds as x, y, width, height.
      o << "  r.points = PointList{" << c.points.size() << ", " << p << "Points, Rect{" << x0
        << ", " << y0 << ", " << x1 - x0 + 1 << ", " << y1 - y0 + 1 << "}};\n";
    }
  }
  o << "  return r;\n}();\n\n";
}

}  // namespace

// For each image it writes a data array, an alpha array for kAlpha images only, and a constinit
// record that points to them. Type is the enum's integer value and bits per pixel is always 16.
void WriteImages(std::ostringstream& o, const Project& p) {
  o << "// ---- images ----\n\n";
  for (const Image& img : p.images) {
    const std::string n = "kImage" + std::to_string(img.id);
    o << "// " << img.name << " (" << img.file << ":" << img.line << ")\n";
    Bytes(o, n + "Data", img.data);
    if (img.kind == ImageKind::kAlpha) Bytes(o, n + "Alpha", img.alpha);
    o << "constinit ImageRecord " << n << " = [] {\n"
      << "  ImageRecord r;\n"
      << "  r.type = " << static_cast<int>(img.kind) << ";\n"
      << "  r.width = " << img.width << ";\n"
      << "  r.height = " << img.height << ";\n"
      << "  r.bitsPerPixel = 16;\n"
      << "  r.flags = " << Hex(img.flags, 2) << ";\n"
      << "  r.dataSize = " << img.data.size() << ";\n"
      << "  r.data = " << n << "Data;\n";
    // Only keyed images set keyColor, and only alpha images set the alpha pointer and size.
    if (img.kind == ImageKind::kKeyed) o << "  r.keyColor = " << Hex(img.key) << ";\n";
    if (img.kind == ImageKind::kAlpha) {
      o << "  r.alpha = " << n << "Alpha;\n"
        << "  r.alphaSize = " << img.alpha.size() << ";\n";
    }
    o << "  return r;\n}();\n\n";
  }
  // Slot 0 is null and images follow in list order, so slot k holds the k-th image. This equals
  // its id only when the ids run 1, 2, 3 in list order. The id-based line breaks only affect
  // layout.
  o << "ImageRecord* const kImageSlots[" << p.images.size() + 1 << "] = {\n    nullptr,";
  for (const Image& img : p.images) {
    o << (img.id % 8 == 0 ? "\n    " : " ") << "&kImage" << img.id << ",";
  }
  o << "\n};\n\n";
}

void WriteResources(std::ostringstream& o, const Project& p) {
  o << "// ---- palette, layers, borders, fonts, strings, number bitmaps ----\n\n";
  // The array is fixed at 256 entries: a shorter palette leaves the rest zero, and a longer one
  // will not compile. Palette 0 is empty and palette 1 uses this table.
  o << "constexpr uint32_t kPaletteColours[256] = {";
  for (size_t i = 0; i < p.palette.size(); ++i) {
    o << (i % 8 == 0 ? "\n   " : "") << " " << Hex(p.palette[i]) << ",";
  }
  o << "\n};\n";
  o << "constexpr PaletteRecord kPalettes[2] = {{}, {256, kPaletteColours}};\n\n";

  // There is one layer group of LAYER_RECORDS_PER_GROUP records, filled from p.layers, and any
  // records not listed stay value-initialized.
  o << "constexpr LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{\n";
  for (const auto& rec : p.layers) {
    o << "    {{";
    for (size_t w = 0; w < rec.size(); ++w) o << (w ? ", " : "") << Hex(rec[w], 1);
    o << "}},\n";
  }
  o << "}};\n\n";

  o << "constexpr BorderStyle kBorderStyles[" << p.borders.size() << "] = {\n";
  for (const Border& b : p.borders) {
    o << "    {" << b.enabled << ", " << Hex(b.light) << ", " << Hex(b.dark) << ", " << Hex(b.frame)
      << ", " << b.width << "},\n";
  }
  o << "};\n";
  o << "constexpr CompiledBorderGroup kBorderGroups[1] = {{1, " << p.borders.size()
    << ", kBorderStyles}};\n\n";

  // The base locale's fonts go in kFonts and extra locale l in kFonts(l+1). Two extra locales give
  // kFonts, kFonts1 and kFonts2 and a three-entry kFontsByLocale. Strings below follow the same
  // scheme.
  o << "constexpr FontRecord kFonts[" << p.fonts.size() << "] = {\n";
  for (const Font& f : p.fonts) {
    o << "    {" << U16Literal(f.face) << ", " << f.size << ", 1, 1, " << f.weight
      << ", 0, 0, 0, 0},\n";
  }
  o << "};\n";
  for (size_t l = 0; l < p.moreFonts.size(); ++l) {
    o << "constexpr FontRecord kFonts" << l + 1 << "[" << p.moreFonts[l].size() << "] = {\n";
    for (const Font& f : p.moreFonts[l]) {
      o << "    {" << U16Literal(f.face) << ", " << f.size << ", 1, 1, " << f.weight
        << ", 0, 0, 0, 0},\n";
    }
    o << "};\n";
  }
  o << "constexpr const FontRecord* kFontsByLocale[" << p.moreFonts.size() + 1 << "] = {kFonts";
  for (size_t l = 0; l < p.moreFonts.size(); ++l) o << ", kFonts" << l + 1;
  o << "};\n\n";

  o << "constexpr const char16_t* kStrings[" << p.strings.size() << "] = {\n";
  for (const std::u16string& s : p.strings) o << "    " << U16Literal(s) << ",\n";
  o << "};\n";
  for (size_t l = 0; l < p.moreStrings.size(); ++l) {
    o << "constexpr const char16_t* kStrings" << l + 1 << "[" << p.moreStrings[l].size()
      << "] = {\n";
    for (const std::u16string& s : p.moreStrings[l]) o << "    " << U16Literal(s) << ",\n";
    o << "};\n";
  }
  o << "constexpr CompiledStringTable kStringsByLocale[" << p.moreStrings.size() + 1
    << "] = {kStrings";
  for (size_t l = 0; l < p.moreStrings.size(); ++l) o << ", kStrings" << l + 1;
  o << "};\n\n";

  // Row 0 of the number bitmap table is empty, and each project table adds a row of (character,
  // image) pairs.
  o << "constexpr NumBmpPair kNumBmps[" << p.numBmps.size() + 1
    << "][NUM_BMP_PAIRS] = {\n    {},\n";
  for (const auto& table : p.numBmps) {
    o << "    {";
    for (const auto& [ch, image] : table) o << "{" << ch << ", " << image << "}, ";
    o << "},\n";
  }
  o << "};\n\n";
  o << "// No change palettes: entry 0 only, which no id names.\n"
    << "constexpr ChangePaletteRecord kChangePalettes[1] = {};\n\n";
}

// The designated initializers must stay in the order in which CompiledTableData declares its
// fields. The counts come from the base locale's fonts and strings, while the locale count is the
// number of extra string locales plus one.
void WriteTableData(std::ostringstream& o, const Project& p) {
  o << "constexpr CompiledTableData kTableData = {\n"
    << "    .localeCount = " << p.moreStrings.size() + 1 << ",\n"
    << "    .fontCount = " << p.fonts.size() << ",\n"
    << "    .fonts = kFontsByLocale,\n"
    << "    .stringCount = " << p.strings.size() << ",\n"
    << "    .strings = kStringsByLocale,\n"
    << "    .imageCount = " << p.images.size() << ",\n"
    << "    .images = kImageSlots,\n"
    << "    .paletteCount = 1,\n"
    << "    .palettes = kPalettes,\n"
    << "    .layerGroupCount = 1,\n"
    << "    .layerCount = LAYER_RECORDS_PER_GROUP,\n"
    << "    .layers = kLayers,\n"
    << "    .borderGroupCount = 1,\n"
    << "    .borderGroups = kBorderGroups,\n"
    << "    .numBmpCount = " << p.numBmps.size() << ",\n"
    << "    .numBmps = kNumBmps,\n"
    << "    .changePaletteCount = 0,\n"
    << "    .changePalettes = kChangePalettes,\n"
    << "};\n\n";
}

// Builds the whole file and returns it as one string.
std::string WriteTables(const Project& p) {
  std::ostringstream o;
  o << "// Generated by tools/projectgen from host/project/data/; edit the sources there and\n"
       "// run the tool again (see host/project/data/README.md). Never edit by hand.\n"
       "// clang-format off\n"
       "#include \"engine/graphics/gfx_compiled_tables.h\"\n"
       "#include \"engine/parts/button_part.h\"\n"
       "#include \"engine/parts/image_text_part.h\"\n"
       "#include \"engine/parts/lamp_part.h\"\n"
       "#include \"engine/parts/line_figures.h\"\n"
       "#include \"engine/port/port_image.h\"\n"
       "#include \"host/project/project_data.h\"\n"
       "#include \"remote/format/zcomm_packet.h\"\n\n"
       "namespace {\n\n";
  WriteImages(o, p);
  WriteResources(o, p);

  o << "// ---- screens ----\n\n";
  // Child records come first, then the screen's child table, whose empty row 0 puts child i at
  // index i + 1. The container record follows.
  for (const Screen& s : p.screens) {
    for (const Child& c : s.children) EmitChild(o, s, c);
    o << "const ProjectChildEntry kScreen" << s.number << "Children[" << s.children.size() + 1
      << "] = {\n    {},\n";
    for (const Child& c : s.children) o << "    {&" << Prefix(s, c) << ", {}},\n";
    o << "};\n\n";
    o << "constexpr ContainerRecord kScreen" << s.number << "Record = [] {\n"
      << "  ContainerRecord r;\n";
    // A container writes its type as a four-digit hex number and has no nav data.
    Head(o, Hex(static_cast<uint32_t>(s.type), 4), s.id, s.x, s.y, s.w, s.h, s.flags, "nullptr");
    o << "  r.background = " << LookText(s.background) << ";\n"
      << "  r.blinkOnTime = " << s.blinkOn << ";\n"
      << "  r.blinkOffTime = " << s.blinkOff << ";\n"
      << "  return r;\n}();\n\n";
  }

  // The root page table of the remote GUI: each screen a root page of kind 0x100 with
  // its children as leaf nodes of the same kind, in child-table order.
  o << "// ---- root pages ----\n\n"
       "constexpr uint16_t kScreenPageKind = 0x100;\n\n"
       "// The page tree only reads through these.\n"
       "constexpr ObjectRecordHeader* PageRecord(const ObjectRecordHeader* record) {\n"
       "  return const_cast<ObjectRecordHeader*>(record);\n}\n\n";
  // Each screen gets one page node per child, in child-table order, with exactly as many nodes as
  // children.
  for (const Screen& s : p.screens) {
    o << "constinit ZCommPageNode kScreen" << s.number << "Pages[" << s.children.size()
      << "] = {\n";
    for (const Child& c : s.children) {
      o << "    {PageRecord(&" << Prefix(s, c) << "), 0, nullptr, 0, nullptr, kScreenPageKind},\n";
    }
    o << "};\n\n";
  }
  // The array is sized by PROJECT_SCREEN_COUNT while one row is written per project screen.
  o << "constinit ZCommPageNode kRootPages[PROJECT_SCREEN_COUNT] = {\n";
  for (const Screen& s : p.screens) {
    o << "    {PageRecord(&kScreen" << s.number << "Record), 0, nullptr, " << s.children.size()
      << ", kScreen" << s.number << "Pages, kScreenPageKind},\n";
  }
  o << "};\n\n";

  WriteTableData(o, p);
  o << "constinit CompiledProjectTables g_projectTables{kTableData};\n\n"
    << "}  // namespace\n\n";

  // Each step is written as a row of its five fields, followed by its index as a comment.
  o << "const ProjectStep kProjectSteps[PROJECT_STEP_COUNT] = {\n";
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const Step& s = p.steps[i];
    o << "    {" << s.a << ", " << s.b << ", " << s.c << ", " << s.d << ", " << s.e << "},  // "
      << i << "\n";
  }
  o << "};\n\n";
  // Writes an int16_t array of PROJECT_POSITION_COUNT values, ten to a line.
  auto positions = [&o](const char* name, const std::vector<int>& v) {
    o << "const int16_t " << name << "[PROJECT_POSITION_COUNT] = {";
    for (size_t i = 0; i < v.size(); ++i) o << (i % 10 == 0 ? "\n   " : "") << " " << v[i] << ",";
    o << "\n};\n";
  };
  positions("kProjectPolygon51X", p.polygon51X);
  positions("kProjectPolygon52X", p.polygon52X);
  positions("kProjectPolygonY", p.polygonY);
  o << "\n";

  // The switch has one case per screen number, and any other number returns nullptr.
  o << "const ContainerRecord* ProjectScreenRecord(uint16_t screenNumber) {\n"
       "  switch (screenNumber) {\n";
  for (const Screen& s : p.screens) {
    o << "    case " << s.number << ":\n      return &kScreen" << s.number << "Record;\n";
  }
  o << "    default:\n      return nullptr;\n  }\n}\n\n";
  // On success count gets the number of children, which does not include the empty row 0 of the
  // returned table. An unknown screen returns nullptr and leaves count untouched.
  o << "const ProjectChildEntry* ProjectChildTable(uint16_t screenNumber, size_t* count) {\n"
       "  const ProjectChildEntry* table = nullptr;\n"
       "  size_t children = 0;\n"
       "  switch (screenNumber) {\n";
  for (const Screen& s : p.screens) {
    o << "    case " << s.number << ":\n      table = kScreen" << s.number
      << "Children;\n      children = " << s.children.size() << ";\n      break;\n";
  }
  o << "    default:\n      return nullptr;\n  }\n"
       "  if (count != nullptr) {\n    *count = children;\n  }\n  return table;\n}\n\n";
  // The count reported is the PROJECT_SCREEN_COUNT constant, not the number of screens written.
  o << "const ZCommPageNode* ProjectRootPages(uint16_t* count) {\n"
       "  if (count != nullptr) {\n    *count = PROJECT_SCREEN_COUNT;\n  }\n"
       "  return kRootPages;\n}\n\n";
  o << "ProjectTables& ProjectCompiledTables() { return g_projectTables; }\n";
  return o.str();
}

}  // namespace projectgen
