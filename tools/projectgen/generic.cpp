// A generic project (pages.txt): root pages with their children in any class of the
// parts library, each child a head and `set FIELD VALUE` lines written as
// `r.FIELD = VALUE;`, so the compiler checks every field name. The value forms name
// what the tool can check (strings, fonts, borders, images, number-bitmap tables exist;
// points lie in the figure's box; a lamp's images have the lamp's size).
#include <algorithm>
#include <fstream>
#include <set>

#include "tools/projectgen/gen.h"

namespace projectgen {
namespace {

// An entry of the class table: the word a `child` line names, the C++ type constant written as
// `r.type`, the record struct the generated record is declared as, and whether other children may
// name it in `in CONTAINER`.
struct GenericClass {
  const char* name;
  const char* type;
  const char* record;
  bool container;
};

// FindClass searches this table in order, and only the last entry is a container. Several figure
// classes share FigureRecord, so only their type constant tells them apart.
constexpr GenericClass kGenericClasses[] = {
    {"blank", "TYPE_BLANK_PART", "BlankPartRecord", false},
    {"button", "TYPE_BUTTON_PART", "ButtonPartRecord", false},
    {"lamp", "TYPE_LAMP_PART", "LampPartRecord", false},
    {"label", "TYPE_LABEL_PART", "LabelPartRecord", false},
    {"editbox", "TYPE_EDIT_BOX_PART", "EditBoxPartRecord", false},
    {"listbox", "TYPE_LIST_BOX_PART", "ListBoxPartRecord", false},
    {"checkbox", "TYPE_CHECK_BOX_PART", "CheckBoxPartRecord", false},
    {"radiobutton", "TYPE_RADIO_BUTTON_PART", "RadioButtonPartRecord", false},
    {"bargraph", "TYPE_BAR_GRAPH_PART", "BarGraphPartRecord", false},
    {"scrollbar", "TYPE_SCROLL_BAR_PART", "ScrollBarPartRecord", false},
    {"table", "TYPE_TABLE_PART", "TablePartRecord", false},
    {"text", "TYPE_TEXT_PART", "TextPartRecord", false},
    {"imeedit", "TYPE_IME_EDIT_PART", "ImeEditPartRecord", false},
    {"ticker", "TYPE_TICKER_PART", "TickerPartRecord", false},
    {"imagetext", "TYPE_IMAGE_TEXT_PART", "ImageTextPartRecord", false},
    {"rect", "TYPE_RECT_FIGURE", "FigureRecord", false},
    {"ellipse", "TYPE_ELLIPSE_FIGURE", "FigureRecord", false},
    {"pie", "TYPE_PIE_FIGURE", "PieFigureRecord", false},
    {"polygon", "TYPE_POLYGON_FIGURE", "PolygonFigureRecord", false},
    {"roundrect", "TYPE_ROUND_RECT_FIGURE", "RoundRectFigureRecord", false},
    {"line", "TYPE_LINE_FIGURE", "LineFigurePointsRecord", false},
    {"polyline", "TYPE_POLYLINE_FIGURE", "PolylineFigureRecord", false},
    {"arc", "TYPE_ARC_FIGURE", "ArcFigureRecord", false},
    {"panelholder", "TYPE_PANEL_HOLDER", "PanelHolderRecord", false},
    // A container of the page; `set type` gives it a project type (a page holder).
    {"container", "TYPE_CONTAINER_BASE", "ContainerRecord", true},
};

// Returns a pointer into the static table, or nullptr for an unknown word, which Read turns into
// an "unknown class" failure.
const GenericClass* FindClass(const std::string& name) {
  for (const GenericClass& c : kGenericClasses) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// True for words like "TYPE_X1" or "MAX_2": an upper-case letter first, then only upper-case
// letters, digits and underscores. "Type_x" and "_A" are false. Such words pass into the generated
// C++ unchanged, as a `set` value or a page type.
bool IsConstantName(const std::string& w) {
  if (w.empty() || !(w[0] >= 'A' && w[0] <= 'Z')) return false;
  return w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// Accepts a letter-led path of letters, digits, underscores and single dots, such as
// "text.margins.left". It rejects "", ".a", "a." and "a..b". It checks both `set` field names and
// the namespace word.
bool IsFieldName(const std::string& w) {
  if (w.empty() || w[0] == '.' || w.back() == '.' || w.find("..") != std::string::npos) {
    return false;
  }
  if (!((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'))) return false;
  return w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
         std::string::npos;
}

// The record's C++ name. Page 3 is kPage3 and its frame kPage3Frame (the frame's own id plays no
// part). Child 7 of page 3 is kPage3Child7. Read keeps child ids unique within a page, so these
// names never collide.
std::string Prefix(const GenericPage& page, const GenericRecord& r) {
  if (r.cls == "page") return "kPage" + std::to_string(r.id);
  if (r.cls == "frame") return "kPage" + std::to_string(page.record.id) + "Frame";
  return "kPage" + std::to_string(page.record.id) + "Child" + std::to_string(r.id);
}

// Fills p_.pages from pages.txt. It looks up p_.strings, fonts, borders, numBmps, images and
// imageIds, so ReadGenericProject must have filled those before calling Read.
class Reader {
 public:
  explicit Reader(Project& p) : p_(p) {}

  // The value of `set FIELD ...` from word 2 on, as a C++ expression.
  std::string Value(const Line& l, const GenericPage& page, GenericRecord& r) {
    // `set FIELD FORM` at least; each form below then demands its own exact word count.
    l.Need(3);
    const std::string& form = l.Word(2);
    // The name of any array this value defines, with dots in the field made underscores: field
    // "fill.points" of child 4 on page 1 gives kPage1Child4_fill_points.
    const std::string prefix = Prefix(page, r) + "_" + Name(l.Word(1));
    if (form == "colour") {
      l.Exactly(4);
      // "none" becomes 0xFFFFFFFF; any other colour is written by Hex with its six digits.
      return l.Word(3) == "none" ? "0xFFFFFFFF" : Hex(l.Colour(3));
    }
    if (form == "string") {
      l.Exactly(4);
      // String ids start at 1 and must be below the number of strings read, so a table of 5
      // accepts 1 to 4.
      const int64_t id = l.Int(3, 1, 65535);
      if (id >= static_cast<int64_t>(p_.strings.size())) l.Fail("no string " + std::to_string(id));
      return std::to_string(id);
    }
    if (form == "font") {
      l.Exactly(4);
      // Font ids start at 0 and must be below the font count; the border check below follows the
      // same rule.
      const int64_t id = l.Int(3, 0, 65535);
      if (id >= static_cast<int64_t>(p_.fonts.size())) l.Fail("no font " + std::to_string(id));
      return std::to_string(id);
    }
    if (form == "border") {
      l.Exactly(4);
      const int64_t id = l.Int(3, 0, 65535);
      if (id >= static_cast<int64_t>(p_.borders.size())) l.Fail("no border " + std::to_string(id));
      return std::to_string(id);
    }
    if (form == "image") {
      l.Exactly(4);
      return std::to_string(Image(l, 3));
    }
    if (form == "numbmp") {
      l.Exactly(4);
      // Tables are numbered from 1, so an id equal to the table count is still accepted.
      const int64_t id = l.Int(3, 1, 65535);
      if (id > static_cast<int64_t>(p_.numBmps.size()))
        l.Fail("no number-bitmap table " + std::to_string(id));
      return std::to_string(id);
    }
    if (form == "look") {
      // look FILL FG BG IMAGE|none
      l.Exactly(7);
      // `look` gives a BackgroundBlock initialiser: fill pattern -3..37, two colours, and the
      // image id, with 0 for "none".
      return "BackgroundBlock{" + std::to_string(l.Int(3, -3, 37)) + ", " + Hex(l.Colour(4)) +
             ", " + Hex(l.Colour(5)) + ", " + std::to_string(Image(l, 6)) + "}";
    }
    if (form == "fill") {
      // fill PATTERN FG BG
      l.Exactly(6);
      return "FillStyle{" + std::to_string(l.Int(3, -3, 37)) + ", " + Hex(l.Colour(4)) + ", " +
             Hex(l.Colour(5)) + "}";
    }
    if (form == "point") {
      l.Exactly(5);
      return "Point{" + std::to_string(l.Int(3, -32768, 32767)) + ", " +
             std::to_string(l.Int(4, -32768, 32767)) + "}";
    }
    if (form == "points") {
      // points X Y X Y ...: the figure's own coordinates, inside its box.
      if (l.Size() < 7 || (l.Size() - 3) % 2 != 0) l.Fail("'points' wants two or more x y pairs");
      std::string array = "Point " + prefix + "[] = {";
      // The box starts inverted so that the first point sets all four bounds.
      int x0 = 32767, y0 = 32767, x1 = -32768, y1 = -32768;
      for (size_t i = 3; i < l.Size(); i += 2) {
        const int x = static_cast<int>(l.Int(i, -32768, 32767));
        const int y = static_cast<int>(l.Int(i + 1, -32768, 32767));
        // Each point must lie in [0, w) x [0, h) of the record's own head, which Head has already
        // read.
        if (x < 0 || y < 0 || x >= r.w || y >= r.h) {
          l.Fail("point (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") outside the figure's box");
        }
        array += "{" + std::to_string(x) + ", " + std::to_string(y) + "}, ";
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
      // The array is kept with the record, and EmitRecord writes it before the record so the
      // PointList can refer to it by name.
      r.arrays.push_back(array + "};");
      // For example, pairs (2, 3) and (5, 1) give PointList{2, NAME, Rect{2, 1, 4, 3}}: two
      // points, with x from 2 to 5 and y from 1 to 3.
      return "PointList{" + std::to_string((l.Size() - 3) / 2) + ", " + prefix + ", Rect{" +
             std::to_string(x0) + ", " + std::to_string(y0) + ", " + std::to_string(x1 - x0 + 1) +
             ", " + std::to_string(y1 - y0 + 1) + "}}";
    }
    if (form == "states") {
      // states IMAGE...: a lamp's state table; its count is set beside it.
      if (r.cls != "lamp") l.Fail("only lamps have states");
      // Four to fourteen words means one to eleven images after the three leading words.
      if (l.Size() < 4 || l.Size() > 14) l.Fail("a lamp has 1 to 11 states");
      std::string array = "constexpr BackgroundBlock " + prefix + "[] = {";
      for (size_t i = 3; i < l.Size(); ++i) {
        const int id = Image(l, i);
        // Image returns 0 for "none", and a lamp state may not be empty.
        if (id == 0) l.Fail("every lamp state has an image");
        // ReadImages numbers images from 1 in order, so image id n sits at index n - 1.
        const projectgen::Image& img = p_.images[static_cast<size_t>(id - 1)];
        if (img.width != r.w || img.height != r.h) {
          l.Fail("image '" + img.name + "' is " + std::to_string(img.width) + " x " +
                 std::to_string(img.height) + ", the lamp " + std::to_string(r.w) + " x " +
                 std::to_string(r.h));
        }
        // Each state is a BackgroundBlock with no fill pattern and black colours, drawing only the
        // image.
        array += "{-1, 0x000000, 0x000000, " + std::to_string(id) + "}, ";
      }
      r.arrays.push_back(array + "};");
      // The count is pushed here, so it lands in the sets just before the caller pushes this
      // field's own assignment.
      r.sets.push_back({"stateCount", std::to_string(l.Size() - 3)});
      return prefix;
    }
    // Any other form is a bare value: exactly three words, with word 2 as the value itself.
    l.Exactly(3);
    if (IsConstantName(form)) return form;
    // A non-constant word must be an integer from INT32_MIN to UINT32_MAX, written in decimal. Any
    // other word fails inside Int.
    return std::to_string(l.Int(2, INT32_MIN, UINT32_MAX));
  }

  // The image id for word i, or 0 for "none". Any name that ReadImages did not read fails.
  int Image(const Line& l, size_t i) {
    const std::string& w = l.Word(i);
    if (w == "none") return 0;
    const auto it = p_.imageIds.find(w);
    if (it == p_.imageIds.end()) l.Fail("no image named '" + w + "'");
    return it->second;
  }

  static std::string Name(const std::string& field) {
    std::string n;
    for (char c : field) n += c == '.' ? '_' : c;
    return n;
  }

  // Reads ID X Y W H FLAGS from word `first` on. The id is 1..65535, x and y are 16-bit signed,
  // the width and height are 1..32767, and the flags are any 32-bit value.
  void Head(const Line& l, size_t first, GenericRecord& r) {
    r.file = l.file;
    r.line = l.number;
    r.id = static_cast<int>(l.Int(first, 1, 65535));
    r.x = static_cast<int>(l.Int(first + 1, -32768, 32767));
    r.y = static_cast<int>(l.Int(first + 2, -32768, 32767));
    r.w = static_cast<int>(l.Int(first + 3, 1, 32767));
    r.h = static_cast<int>(l.Int(first + 4, 1, 32767));
    r.flags = static_cast<uint32_t>(l.Int(first + 5, 0, 0xFFFFFFFF));
  }

  // Works line by line as a small state machine. `page` is the last page read, and `current` is
  // the record that `set` lines go to. Both are reset at each page, frame or child, so they always
  // point at the latest record.
  void Read(const std::string& dataDir) {
    const std::vector<Line> lines = ReadSource(dataDir, "pages.txt");
    GenericPage* page = nullptr;
    GenericRecord* current = nullptr;
    // Both sets are cleared at each page, so child ids and container ids need only be unique
    // within one page.
    std::set<int> ids;  // of the page's records
    std::set<int> containers;
    for (const Line& l : lines) {
      const std::string& op = l.words[0];
      if (op == "namespace" || op == "header") {
        l.Exactly(2);
        // `namespace` and `header` may appear only before the first page, and each only once.
        if (page != nullptr) l.Fail("'" + op + "' before the first page");
        std::string& target = op == "namespace" ? p_.space : p_.header;
        if (!target.empty()) l.Fail("'" + op + "' given twice");
        target = l.Word(1);
        if (op == "namespace" && !IsFieldName(target)) l.Fail("no C++ name: '" + target + "'");
        continue;
      }
      if (op == "page") {
        // page ID KIND TYPE X Y W H FLAGS
        l.Exactly(9);
        p_.pages.emplace_back();
        page = &p_.pages.back();
        GenericRecord& r = page->record;
        r.cls = "page";
        r.record = "ContainerRecord";
        // The page kind must be 0x100 to 0x108.
        page->kind = static_cast<int>(l.Int(2, 0x100, 0x108));
        // The type is either a constant name, or a 16-bit number written as four hex digits.
        r.type = IsConstantName(l.Word(3)) ? l.Word(3)
                                           : Hex(static_cast<uint32_t>(l.Int(3, 0, 0xFFFF)), 4);
        // A copy without the KIND and TYPE words, so Head can read ID X Y W H FLAGS from word 1,
        // as it does for a frame.
        Line head = l;
        head.words.erase(head.words.begin() + 2, head.words.begin() + 4);
        Head(head, 1, r);
        // Page ids must run 1, 2, 3 in file order, because PageKindOf finds page id n at
        // kRootPages[n - 1].
        if (r.id != static_cast<int>(p_.pages.size()))
          l.Fail("page " + std::to_string(r.id) +
                 " out of order: " + std::to_string(p_.pages.size()) + " comes next");
        current = &r;
        ids = {};
        containers = {};
        continue;
      }
      // Every entry below this point belongs to a page.
      if (page == nullptr) l.Fail("'" + op + "' before any page");
      if (op == "frame") {
        // frame ID X Y W H FLAGS: the pop-up's window frame
        l.Exactly(7);
        if (page->hasFrame) l.Fail("a page has one frame");
        // A frame must come before any child, and a page may have at most one.
        if (!page->children.empty()) l.Fail("the frame comes before the page's children");
        page->hasFrame = true;
        GenericRecord& r = page->frame;
        r.cls = "frame";
        r.type = "TYPE_WINDOW_FRAME";
        r.record = "WindowFrameRecord";
        Head(l, 1, r);
        current = &r;
        continue;
      }
      if (op == "child") {
        // child CLASS ID X Y W H FLAGS [in CONTAINER]
        if (l.Size() != 8 && l.Size() != 10) l.Exactly(8);
        const GenericClass* c = FindClass(l.Word(1));
        if (c == nullptr) l.Fail("unknown class '" + l.Word(1) + "'");
        GenericRecord r;
        r.cls = c->name;
        r.type = c->type;
        r.record = c->record;
        Head(l, 2, r);
        // The id is checked after Head has parsed it; a second child with the same id on the page
        // fails.
        if (!ids.insert(r.id).second) l.Fail("id " + std::to_string(r.id) + " given twice");
        if (l.Size() == 10) {
          if (l.Word(8) != "in") l.Fail("'in CONTAINER' wanted after the head");
          r.parent = static_cast<int>(l.Int(9, 1, 65535));
          // The container must already be declared on this page. Parents therefore always come
          // earlier in the file, which rules out cycles and lets EmitNodes' recursion end.
          if (containers.count(r.parent) == 0)
            l.Fail("no container " + std::to_string(r.parent) + " before this child");
        }
        if (c->container) {
          // The page's code tells its own children from a container's by the id.
          if (r.id == page->record.id) l.Fail("a container takes another id than its page's");
          containers.insert(r.id);
        }
        page->children.push_back(r);
        // This points into the children vector, and stays valid until the next push_back, which
        // only a later `child` line makes; that line also resets `current`.
        current = &page->children.back();
        continue;
      }
      if (op == "set") {
        // set FIELD VALUE...
        l.Need(3);
        if (!IsFieldName(l.Word(1))) l.Fail("no field name: '" + l.Word(1) + "'");
        // Value can add assignments of its own before this one, as with a lamp's stateCount, and
        // can also add arrays to the record.
        const std::string value = Value(l, *page, *current);
        current->sets.push_back({l.Word(1), value});
        continue;
      }
      l.Fail("unknown entry '" + op + "'");
    }
    const Line end{"pages.txt", lines.empty() ? 1 : lines.back().number, {"end"}};
    if (p_.space.empty()) end.Fail("no namespace");
    if (p_.header.empty()) end.Fail("no header");
    if (p_.pages.empty()) end.Fail("no page");
  }

 private:
  Project& p_;
};

// Writes the record's arrays, then a constexpr record built inside a lambda. The head fields and
// layer 1 come first, then each `set` in file order, so a later `set` of the same field overrides
// an earlier one.
void EmitRecord(std::ostringstream& o, const GenericPage& page, const GenericRecord& r) {
  const std::string p = Prefix(page, r);
  o << "// page " << page.record.id << ", " << r.cls << " " << r.id << " (" << r.file << ":"
    << r.line << ")\n";
  for (const std::string& a : r.arrays) o << a << "\n";
  o << "constexpr " << r.record << " " << p << " = [] {\n"
    << "  " << r.record << " r;\n"
    << "  r.type = " << r.type << ";\n"
    << "  r.id = " << r.id << ";\n"
    << "  r.x = " << r.x << ";\n"
    << "  r.y = " << r.y << ";\n"
    << "  r.width = " << r.w << ";\n"
    << "  r.height = " << r.h << ";\n"
    << "  r.flags = " << Hex(r.flags, 1) << ";\n"
    << "  r.layer = 1;\n";
  for (const Assignment& a : r.sets) o << "  r." << a.field << " = " << a.value << ";\n";
  o << "  return r;\n}();\n\n";
}

// The nodes of the children of container `parent` (0: the page), their own children first.
std::string EmitNodes(std::ostringstream& o, const GenericPage& page, int parent) {
  // Works depth-first: each child's own node array is written to o before this level's array, so
  // every name an entry refers to is already defined. The result is the array's name, or "nullptr"
  // when the container has no children.
  std::vector<std::string> entries;
  for (const GenericRecord& c : page.children) {
    if (c.parent != parent) continue;
    const std::string below = EmitNodes(o, page, c.id);
    size_t count = 0;
    // Counts the direct children of c; any child that is not a container gets 0 and "nullptr".
    for (const GenericRecord& d : page.children) count += d.parent == c.id ? 1 : 0;
    entries.push_back("{PageRecord(&" + Prefix(page, c) + "), 0, nullptr, " +
                      std::to_string(count) + ", " + below + ", " +
                      Hex(static_cast<uint32_t>(page.kind), 3) + "}");
  }
  if (entries.empty()) return "nullptr";
  // Named by page and parent, for example kPage2Nodes0 for page 2's top level and kPage2Nodes5 for
  // container 5.
  const std::string name =
      "kPage" + std::to_string(page.record.id) + "Nodes" + std::to_string(parent);
  o << "constinit ZCommPageNode " << name << "[" << entries.size() << "] = {\n";
  for (const std::string& e : entries) o << "    " << e << ",\n";
  o << "};\n";
  return name;
}

}  // namespace

bool IsGenericProject(const std::string& dataDir) {
  // A folder counts as a generic project exactly when pages.txt can be opened there.
  return std::ifstream(dataDir + "/pages.txt").good();
}

Project ReadGenericProject(const std::string& dataDir) {
  Project p;
  // Images are read first, so imageIds exists before project.txt and pages.txt name images.
  // Drawing happens only after every source has passed its checks.
  p.images = ReadImages(dataDir);
  for (const Image& img : p.images) p.imageIds[img.name] = img.id;
  ReadProjectFile(dataDir, p, true);
  Reader(p).Read(dataDir);
  DrawImages(p.images, dataDir);
  return p;
}

std::string WriteGenericTables(const Project& p) {
  std::ostringstream o;
  o << "// Generated by tools/projectgen from the sources beside this file; edit them and run\n"
       "// the tool again. Never edit by hand.\n"
       "// clang-format off\n"
       "#include \"engine/graphics/gfx_compiled_tables.h\"\n"
       "#include \"engine/objects/panel_holder.h\"\n"
       "#include \"engine/objects/window_frame.h\"\n"
       "#include \"engine/parts/arc_figure.h\"\n"
       "#include \"engine/parts/bar_graph_part.h\"\n"
       "#include \"engine/parts/blank_part.h\"\n"
       "#include \"engine/parts/button_part.h\"\n"
       "#include \"engine/parts/check_box_part.h\"\n"
       "#include \"engine/parts/closed_figures.h\"\n"
       "#include \"engine/parts/edit_box_part.h\"\n"
       "#include \"engine/parts/figure_base.h\"\n"
       "#include \"engine/parts/image_text_part.h\"\n"
       "#include \"engine/parts/ime_edit_part.h\"\n"
       "#include \"engine/parts/label_part.h\"\n"
       "#include \"engine/parts/lamp_part.h\"\n"
       "#include \"engine/parts/line_figures.h\"\n"
       "#include \"engine/parts/list_box_part.h\"\n"
       "#include \"engine/parts/part_types.h\"\n"
       "#include \"engine/parts/radio_button_part.h\"\n"
       "#include \"engine/parts/scroll_bar_part.h\"\n"
       "#include \"engine/parts/table_part.h\"\n"
       "#include \"engine/parts/text_part.h\"\n"
       "#include \"engine/parts/ticker_part.h\"\n"
       "#include \"engine/port/port_image.h\"\n"
       "#include \""
    << p.header
    << "\"\n"
       "#include \"remote/format/zcomm_packet.h\"\n\n"
       "namespace "
    << p.space << " {\nnamespace {\n\n";
  WriteImages(o, p);
  WriteResources(o, p);

  o << "// ---- pages ----\n\n";
  for (const GenericPage& page : p.pages) {
    EmitRecord(o, page, page.record);
    if (page.hasFrame) EmitRecord(o, page, page.frame);
    for (const GenericRecord& c : page.children) EmitRecord(o, page, c);
    // One entry per child, giving its record and parent id (0 for the page), then an empty {}
    // entry at the end.
    o << "const ChildEntry kPage" << page.record.id << "Children[" << page.children.size() + 1
      << "] = {\n";
    for (const GenericRecord& c : page.children) {
      o << "    {&" << Prefix(page, c) << ", " << c.parent << "},\n";
    }
    o << "    {},\n};\n\n";
  }

  o << "// ---- page tree ----\n\n"
       "// The page tree only reads through these.\n"
       "constexpr ObjectRecordHeader* PageRecord(const ObjectRecordHeader* record) {\n"
       "  return const_cast<ObjectRecordHeader*>(record);\n}\n\n";
  // One root per page in page order, so kRootPages[id - 1] is page id; each root points to its
  // frame or nullptr, and to its top-level nodes.
  std::vector<std::string> roots;
  for (const GenericPage& page : p.pages) {
    const std::string below = EmitNodes(o, page, 0);
    size_t count = 0;
    for (const GenericRecord& c : page.children) count += c.parent == 0 ? 1 : 0;
    roots.push_back("{PageRecord(&" + Prefix(page, page.record) + "), 0, " +
                    (page.hasFrame ? "PageRecord(&" + Prefix(page, page.frame) + ")" : "nullptr") +
                    ", " + std::to_string(count) + ", " + below + ", " +
                    Hex(static_cast<uint32_t>(page.kind), 3) + "}");
  }
  o << "\nconstinit ZCommPageNode kRootPages[" << roots.size() << "] = {\n";
  for (const std::string& r : roots) o << "    " << r << ",\n";
  o << "};\n\n";

  // WriteTableData refers to the tables that WriteImages and WriteResources wrote earlier in o.
  WriteTableData(o, p);
  o << "constinit CompiledProjectTables g_tables{kTableData};\n\n"
    << "}  // namespace\n\n";

  // Lookups by page id through a switch: PageRecordOf, FrameRecordOf and ChildrenOf all return
  // nullptr for an unknown id, and FrameRecordOf also for a page without a frame.
  o << "const ContainerRecord* PageRecordOf(uint16_t id) {\n  switch (id) {\n";
  for (const GenericPage& page : p.pages) {
    o << "    case " << page.record.id << ": return &" << Prefix(page, page.record) << ";\n";
  }
  o << "    default: return nullptr;\n  }\n}\n\n";
  o << "const WindowFrameRecord* FrameRecordOf(uint16_t id) {\n  switch (id) {\n";
  for (const GenericPage& page : p.pages) {
    if (page.hasFrame) {
      o << "    case " << page.record.id << ": return &" << Prefix(page, page.frame) << ";\n";
    }
  }
  o << "    default: return nullptr;\n  }\n}\n\n";
  o << "const ChildEntry* ChildrenOf(uint16_t id) {\n  switch (id) {\n";
  for (const GenericPage& page : p.pages) {
    o << "    case " << page.record.id << ": return kPage" << page.record.id << "Children;\n";
  }
  o << "    default: return nullptr;\n  }\n}\n\n";
  // PageKindOf returns 0 for any id outside 1..page count. RootPages gives the count through its
  // pointer only when the pointer is not null.
  o << "uint16_t PageKindOf(uint16_t id) {\n"
       "  return id >= 1 && id <= "
    << p.pages.size()
    << " ? kRootPages[id - 1].pageKind : 0;\n}\n\n"
       "const ZCommPageNode* RootPages(uint16_t* count) {\n"
       "  if (count != nullptr) {\n    *count = "
    << p.pages.size()
    << ";\n  }\n  return kRootPages;\n}\n\n"
       "ProjectTables& CompiledTables() { return g_tables; }\n\n"
       "}  // namespace "
    << p.space << "\n";
  return o.str();
}

}  // namespace projectgen
