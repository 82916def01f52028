// projectgen's shared pieces: the source reader, the model read from the sources, the
// image drawing and encoding, and the writer of the table file.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace projectgen {

// A source that breaks a rule: where, and why. Nothing is written once one is thrown.
struct SourceError : std::runtime_error {
  SourceError(std::string f, int l, const std::string& why)
      : std::runtime_error(why), file(std::move(f)), line(l) {}
  std::string file;
  int line = 0;
};

// One non-empty line of a source, split into words ("..." is one word, quotes removed).
struct Line {
  std::string file;  // as named in messages: relative to the data folder
  int number = 0;
  std::vector<std::string> words;
  [[noreturn]] void Fail(const std::string& why) const;
  size_t Size() const { return words.size(); }
  const std::string& Word(size_t i) const;
  // The word as an integer in [low, high] (decimal, or hex with 0x).
  int64_t Int(size_t i, int64_t low, int64_t high) const;
  // A colour: RRGGBB in hex, six digits.
  uint32_t Colour(size_t i) const;
  // At least / exactly n words.
  void Need(size_t n) const;
  void Exactly(size_t n) const;
};

// Reads a source of the data folder: comments (#) and blank lines dropped.
std::vector<Line> ReadSource(const std::string& dataDir, const std::string& name);

// ---- images ----------------------------------------------------------------------------

enum class ImageKind { kOpaque = 1, kKeyed = 10, kAlpha = 26 };

struct Image {
  std::string name;
  int id = 0;
  std::string file;
  int line = 0;
  ImageKind kind = ImageKind::kOpaque;
  int width = 0;
  int height = 0;
  uint32_t key = 0;            // kKeyed: 0x00RRGGBB drawn transparent
  std::vector<Line> commands;  // the drawing, '$' replaced
  std::vector<uint32_t> argb;  // width * height, 0xAARRGGBB, while drawn
  // Encoded.
  uint16_t flags = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> alpha;
};

// Reads images.txt: every image's head and drawing, ids 1.. in order; nothing drawn.
std::vector<Image> ReadImages(const std::string& dataDir);
// Draws and encodes every image (after the other sources passed their checks).
void DrawImages(std::vector<Image>& images, const std::string& dataDir);

// Draws the commands of one image (the lines after its head) into img.argb.
void DrawImageCommands(Image& img, const std::vector<Line>& commands, const std::string& dataDir);

// Run-length encoding of the RGB565 pixels (and of the alpha for kAlpha), with the row
// offset flags: 16-bit colour offsets only when all fit, 32-bit alpha offsets only when
// one does not.
void EncodeImage(Image& img);

// ---- the rest of the project --------------------------------------------------------

struct Look {  // a BackgroundBlock
  int fill = -1;
  uint32_t fg = 0;
  uint32_t bg = 0;
  int image = 0;
};

struct TextStyle {  // a TextLayout
  uint32_t colour = 0;
  int hAlign = 1;
  int vAlign = 1;
  int margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
};

struct NavEntry {
  int key = 0;
  int stop = 0;
  int target = 0;
};

struct Child {
  std::string file;
  int line = 0;
  std::string cls;  // lamp, button, imagetext, line, polyline, polygon
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  uint32_t flags = 0;
  std::vector<NavEntry> nav;
  // lamp
  std::vector<int> states;  // image ids, one per state
  // button
  int caption = 0;
  int font = 0;
  int border = 0;
  int kind = 1;
  int shape = 0;
  Look normal, on, focus, disabled;
  TextStyle text;
  // image text
  int table = 0;
  int capacity = 0;
  // figures
  uint32_t pen = 0;
  int penWidth = 1;
  int lineStyle = 0;
  int fillPattern = -1;
  uint32_t fillFg = 0;
  uint32_t fillBg = 0;
  std::vector<std::pair<int, int>> points;
};

struct Screen {
  int number = 0;
  int type = 0;
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  uint32_t flags = 0;
  Look background;
  uint32_t blinkOn = 0;
  uint32_t blinkOff = 0;
  std::vector<Child> children;
};

struct Step {
  int a = 0, b = 0, c = 0, d = 0, e = 0;
};

struct Font {
  std::u16string face;
  int size = 0;
  int weight = 1;
};

struct Border {
  uint32_t enabled = 0, light = 0, dark = 0, frame = 0xFFFFFFFFu;
  int width = 0;
};

// A record of a generic project: a root page, a pop-up's frame or a child, its head
// and the `set FIELD VALUE` lines as C++ assignments (the compiler checks the names).
struct Assignment {
  std::string field;
  std::string value;
};

struct GenericRecord {
  std::string file;
  int line = 0;
  std::string cls;     // a class of kGenericClasses, "page" or "frame"
  std::string type;    // the C++ type expression
  std::string record;  // the record struct
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  uint32_t flags = 0;
  int parent = 0;                   // a container child of the same page; 0: the page itself
  std::vector<std::string> arrays;  // definitions the record refers to
  std::vector<Assignment> sets;
};

struct GenericPage {
  int kind = 0x100;
  GenericRecord record;
  bool hasFrame = false;
  GenericRecord frame;
  std::vector<GenericRecord> children;
};

struct Project {
  // Generic projects (pages.txt): their namespace, the header declaring what they
  // export, and their pages; the demo has none of these.
  std::string space;
  std::string header;
  std::vector<GenericPage> pages;
  // Locales after the first (the first is fonts and strings).
  std::vector<std::vector<Font>> moreFonts;
  std::vector<std::vector<std::u16string>> moreStrings;
  std::vector<Image> images;
  std::map<std::string, int> imageIds;  // by name
  std::vector<uint32_t> palette;
  std::vector<std::vector<uint32_t>> layers;  // 17 records of 13 words
  std::vector<Border> borders;                // set 1, parts from 0
  std::vector<Font> fonts;
  std::vector<std::u16string> strings;
  std::vector<std::vector<std::pair<int, int>>> numBmps;  // tables from 1: {char, image}
  std::vector<Screen> screens;
  std::vector<Step> steps;
  std::vector<int> polygon51X, polygon52X, polygonY;
};

// Reads every source of the folder and checks every rule; throws SourceError.
Project ReadProject(const std::string& dataDir);

// The table file's whole text.
std::string WriteTables(const Project& project);

// A generic project: a data folder with pages.txt instead of screens.txt.
bool IsGenericProject(const std::string& dataDir);
// Reads the images, project.txt and pages.txt; throws SourceError.
Project ReadGenericProject(const std::string& dataDir);
// Reads project.txt into p (generic: any number of number-bitmap tables, locales).
void ReadProjectFile(const std::string& dataDir, Project& p, bool generic);
// The generic project's table file.
std::string WriteGenericTables(const Project& project);
// Shared pieces of the writers.
std::string Hex(uint32_t v, int digits = 6);
std::string U16Literal(const std::u16string& s);
void WriteImages(std::ostringstream& o, const Project& p);
void WriteResources(std::ostringstream& o, const Project& p);
// kTableData over the tables WriteImages and WriteResources wrote.
void WriteTableData(std::ostringstream& o, const Project& p);

// UTF-8 to UTF-16; throws std::invalid_argument on malformed input.
std::u16string Utf16(const std::string& s);

}  // namespace projectgen
