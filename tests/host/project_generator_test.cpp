// projectgen run as a separate process: a fresh run over the tree's sources gives the
// committed table file byte for byte; a source breaking a rule is refused with its file
// and line and nothing is written; PNG files and images too large for 16-bit row
// offsets are encoded as the engine reads them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

// Holds the tool's exit code, or -1 when the shell's status shows no normal exit (for example a
// run ended by a signal), with everything it wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps text in single quotes so the shell takes it as one word with no expansion. An embedded
// quote closes the quoted part, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which the
// refusal test relies on when it checks the temporary file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one shell command: the tool's path and each argument quoted, stdin from /dev/null, stdout
// and stderr sent to files in dir. std::system returns a wait status, so WIFEXITED and WEXITSTATUS
// recover the tool's own exit code. The captured outputs are then read back from those files.
Outcome RunGenerator(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = Quoted(std::string(GUI_TOOLS_DIR) + "/projectgen");
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " </dev/null >" + Quoted(dir.File("stdout")) + " 2>" + Quoted(dir.File("stderr"));
  Outcome o;
  const int status = std::system(command.c_str());
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = dir.Read("stdout");
  o.err = dir.Read("stderr");
  return o;
}

// Ends with a slash so that file names can be appended directly.
const std::string kSources = std::string(GUI_SOURCE_DIR) + "/host/project/data/";
const std::string kCommitted = std::string(GUI_SOURCE_DIR) + "/host/project/project_tables.cpp";
// The generic project with every kind of object (pages.txt).
const std::string kGenericSources = std::string(GUI_SOURCE_DIR) + "/tests/allparts/data/";
const std::string kGenericCommitted =
    std::string(GUI_SOURCE_DIR) + "/tests/allparts/allparts_tables.cpp";

// A copy of the tree's sources (the demo's, or those named) in dir/data/.
std::string CopySources(const TempDir& dir, const std::string& sources = kSources) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void. When the folder cannot be opened the loop is skipped and an empty data folder is
  // returned. Every entry except . and .. is copied byte for byte under the same name.
  const std::string data = dir.File("data/");
  EXPECT_EQ(std::system(("mkdir -p " + Quoted(data)).c_str()), 0);
  DIR* folder = opendir(sources.c_str());
  EXPECT_NE(folder, nullptr);
  while (folder != nullptr) {
    const dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::ofstream(data + name, std::ios::binary) << ReadFile(sources + name);
  }
  if (folder != nullptr) closedir(folder);
  return data;
}

// Splits at newlines. A final newline does not add an empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Truncates the file and writes each line followed by a newline, so the rewritten file always ends
// with one.
void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l << '\n';
}

// The number (from 1) of the first line starting with prefix; 0 when none does.
int LineStarting(const std::string& path, const std::string& prefix) {
  // rfind with position 0 only matches at the start of the line, so this is a starts-with test.
  const auto lines = Lines(ReadFile(path));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

// The number of the last line holding something other than a comment.
int LastLine(const std::string& path) {
  // Walks back from the end, skipping blank lines and lines whose first non-blank character is
  // '#'. This gives the line a tool names when it reports that something is missing at the end of
  // a file.
  const auto lines = Lines(ReadFile(path));
  for (size_t i = lines.size(); i > 0; --i) {
    const std::string& l = lines[i - 1];
    const size_t first = l.find_first_not_of(" \t");
    if (first != std::string::npos && l[first] != '#') return static_cast<int>(i);
  }
  return 0;
}

// ---- a tiny PNG, stored without compression ----------------------------------------------

uint32_t Crc32(const std::string& bytes) {
  // This is the bitwise CRC-32 used by PNG chunks, with the reflected polynomial. 0u - (crc & 1u)
  // is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only for
  // set bits.
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Big-endian, as PNG stores every multi-byte number.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG chunk is its data length, type, data and a CRC. The CRC covers the type and the data but
// not the length.
std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// width x height RGBA pixels (0xRRGGBBAA), rows top to bottom.
std::string Png(uint32_t width, uint32_t height, const std::vector<uint32_t>& rgba) {
  // Each scanline starts with filter byte 0, so the pixel bytes follow unchanged.
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (uint32_t x = 0; x < width; ++x) raw += Be32(rgba[y * width + x]);
  }
  // Adler-32 of the uncompressed stream, which zlib places after the data. Both sums are kept
  // modulo 65521.
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + static_cast<unsigned char>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  // A single stored deflate block holds at most 65535 bytes, so only tiny images fit. The 2 x 2
  // image gives 2 * (1 + 8) = 18 bytes.
  const auto len = static_cast<uint16_t>(raw.size());
  // The zlib header is followed by block header byte 1, meaning a final stored block. Then come
  // LEN little-endian and NLEN, its ones' complement, as deflate requires.
  std::string zlib = "\x78\x01";
  zlib += '\x01';
  zlib += static_cast<char>(len & 0xFF);
  zlib += static_cast<char>(len >> 8);
  zlib += static_cast<char>(~len & 0xFF);
  zlib += static_cast<char>((~len >> 8) & 0xFF);
  // Unlike the deflate lengths, the Adler-32 trailer is big-endian.
  zlib += raw + Be32((b << 16) | a);
  // The IHDR fields are width, height, bit depth 8 and colour type 6 (RGBA), with compression,
  // filter and interlace all 0.
  const std::string header = Be32(width) + Be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", zlib) +
         Chunk("IEND", "");
}

// ---- runs -----------------------------------------------------------------------------------

TEST(ProjectGeneratorTest, AFreshRunGivesTheCommittedTableFile) {
  // Writes into a temporary folder so the committed file is only read, never touched.
  TempDir dir;
  const Outcome o = RunGenerator(dir, {"--out", dir.File("tables.cpp")});
  ASSERT_EQ(o.status, 0) << o.err;
  // The tool reports the exact path it wrote, followed by one newline.
  EXPECT_EQ(o.out, "projectgen: wrote " + dir.File("tables.cpp") + "\n");
  const std::string fresh = dir.Read("tables.cpp");
  ASSERT_FALSE(fresh.empty());
  // Compared whole: a difference means the sources changed without running the tool
  // (bash: build*/tools/projectgen --out host/project/project_tables.cpp), or the tool
  // without committing its output.
  EXPECT_TRUE(fresh == ReadFile(kCommitted))
      << "host/project/project_tables.cpp differs from a fresh run of projectgen";
}

// Without --out the tool writes beside itself in the build folder: a trial run never
// changes the tree.
TEST(ProjectGeneratorTest, WithoutOutItWritesIntoTheBuildFolder) {
  // The default output path is project_tables.cpp next to the tool binary in GUI_TOOLS_DIR.
  TempDir dir;
  const std::string written = std::string(GUI_TOOLS_DIR) + "/project_tables.cpp";
  const Outcome o = RunGenerator(dir, {});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "projectgen: wrote " + written + "\n");
  EXPECT_TRUE(ReadFile(written) == ReadFile(kCommitted));
}

// The generic project's file too (build*/tools/projectgen --data tests/allparts/data
// --out tests/allparts/allparts_tables.cpp).
TEST(ProjectGeneratorTest, AFreshRunGivesTheCommittedGenericTableFile) {
  TempDir dir;
  // --data points the tool at the generic project's sources instead of the demo's.
  const Outcome o = RunGenerator(dir, {"--data", kGenericSources, "--out", dir.File("t.cpp")});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string fresh = dir.Read("t.cpp");
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == ReadFile(kGenericCommitted))
      << "tests/allparts/allparts_tables.cpp differs from a fresh run of projectgen";
  // Each set line is an assignment of the record's field; the second locale follows.
  EXPECT_NE(fresh.find("  r.captionLayout.textColor = 0xFFFFFF;\n"), std::string::npos);
  EXPECT_NE(fresh.find("kStringsByLocale[2] = {kStrings, kStrings1};"), std::string::npos);
}

// --help succeeds and prints the usage to stdout. Each malformed command line exits with 2, prints
// nothing to stdout and puts the usage on stderr. The bad cases are an unknown option, --out
// without a value, --data with an empty value and a stray positional argument.
TEST(ProjectGeneratorTest, OptionsAreChecked) {
  TempDir dir;
  Outcome o = RunGenerator(dir, {"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("--data DIR"), std::string::npos);
  EXPECT_NE(o.out.find("--out FILE"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--out"}, {"--data", ""}, {"stray"}}) {
    o = RunGenerator(dir, args);
    // args[0] tells the failing case apart in the message.
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("usage: projectgen"), std::string::npos);
  }
}

TEST(ProjectGeneratorTest, PngFilesAndLargeImagesAreEncodedAsTheEngineReadsThem) {
  TempDir dir;
  // Works on a copy so that the appended images never reach the tree's sources.
  const std::string data = CopySources(dir);
  // Red, green / blue, white.
  std::ofstream(data + "four.png", std::ios::binary)
      << Png(2, 2, {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu});
  // Every pixel differs from its neighbours, in colour and in alpha: neither stream's
  // row offsets fit 16 bits.
  std::string wide = "image 157 wide 800 100 alpha\n";
  // Twenty-five bands, each 32 pixels wide, cover the 800 columns. Every band runs from
  // transparent black to opaque white.
  for (int x = 0; x < 800; x += 32) {
    wide += "  hgradient " + std::to_string(x) + " 0 32 100 000000/00 FFFFFF/FF\n";
  }
  // Both images are appended to the copied images.txt: 156 is read from the PNG and 157 is drawn
  // from the gradient bands.
  std::ofstream(data + "images.txt", std::ios::app)
      << "image 156 from_png 2 2 opaque\n  png four.png 0 0\nend\n"
      << wide << "end\n";
  const Outcome o = RunGenerator(dir, {"--data", data, "--out", dir.File("tables.cpp")});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string text = dir.Read("tables.cpp");
  // Row table (16-bit offsets 4 and 10), then each row: two literal pixels, the end.
  EXPECT_NE(text.find("constexpr uint8_t kImage156Data[16] = {\n"
                      "    4, 0, 10, 0, 2, 0, 248, 224, 7, 0, 2, 31, 0, 255, 255, 0,\n};"),
            std::string::npos)
      << text.substr(std::min(text.find("kImage156Data"), text.size()), 160);
  // The checks that follow search only from record 157 onwards. Comparing the two finds proves
  // that the first flags assignment after the record is the 0x30 one.
  const size_t at = text.find("constinit ImageRecord kImage157");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find("  r.type = 26;\n", at), std::string::npos);
  EXPECT_EQ(text.find("  r.flags = 0x30;\n", at), text.find("  r.flags = ", at));
  // The count of images grows to include the appended 157.
  EXPECT_NE(text.find(".imageCount = 157,"), std::string::npos);
}

// ---- refusals -------------------------------------------------------------------------------

struct BadSource {
  // Also serves as the gtest name of the instance, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  const char* file;
  const char* line;        // the line replaced (its start); empty: text appended
  const char* text;        // the replacement, or what is appended
  const char* reportedAt;  // the start of the line named; "": the edited one; "$": the last
  const char* why;         // part of the reason given
  const char* extraFile = nullptr;  // written into the data folder as "extra.bin"
  bool generic = false;             // an edit of the generic project's sources
};

// Each row breaks one rule in one source file, by replacing the first line that starts with line
// or by appending text. The row then gives the line the error must name and a piece of its
// message.
const BadSource kBadSources[] = {
    {"AnchorEntryChanged", "steps.txt", "50-51 ", "50-51    12  1  3  0  0", "",
     "entry 50 is given"},
    {"OddBarValue", "steps.txt", "0-13 ", "0-13      9  0  0  0  1", "", "a is even"},
    {"EntriesOutOfOrder", "steps.txt", "14-21 ", "15-21     8  0  1  0  1", "", "out of order"},
    {"TooFewEntries", "steps.txt", "591-598 ", "591-597   8  0  0  0  0", "$", "not 599"},
    {"DisplayJumps", "steps.txt", "86 ", "86       24 34  3  0  0", "", "one step at a time"},
    {"UnknownDrawing", "images.txt", "  roundrect 1 1 58 79 8 2A3448", "  squiggle 1 1", "",
     "unknown drawing command"},
    {"ImageIdsOutOfOrder", "images.txt", "images 7 bar3_",
     "images 8 bar3_ 66 64 keyed FF00FF : 0 1 2 3 4 5", "", "out of order"},
    {"NotAPng", "images.txt", "", "image 156 broken 4 4 opaque\n  png extra.bin 0 0\nend",
     "  png extra.bin", "not a PNG", "this is no picture"},
    {"PngOutsideTheFolder", "images.txt", "",
     "image 156 broken 4 4 opaque\n  png ../x.png 0 0\nend", "  png ../x.png",
     "in the data folder"},
    {"KeyColourDrawn", "images.txt", "", "image 156 keyed_bad 4 4 keyed FF00FF\n  fill FF00FF\nend",
     "image 156", "key colour"},
    {"TooFewStatesForTheScreen", "screens.txt", "  states mode_0", "  states mode_0 mode_1 mode_2",
     "child lamp 28 ", "needs 4 states"},
    {"UnknownImage", "screens.txt", "  states temp", "  states nothing", "", "no image named"},
    {"ImageOfAnotherSize", "screens.txt", "  states temp", "  states redline", "child lamp 1 ",
     "is 87 x 13"},
    {"TwelveStates", "screens.txt", "  states temp",
     "  states temp temp temp temp temp temp temp temp temp temp temp temp", "child lamp 1 ",
     "1 to 11 states"},
    {"NavigationToNobody", "screens.txt", "  nav 0x27 34", "  nav 0x27 99", "child button 35 ",
     "key navigation to child 99"},
    {"PointOutsideTheFigure", "screens.txt", "  points ", "  points 0 0 200 5",
     "child polyline 42 ", "outside the figure's box"},
    {"UnknownClass", "screens.txt", "child lamp 1 ", "child gauge 1 85 290 14 80 0x9", "",
     "unknown class"},
    {"NumberBitmapWithoutPoint", "project.txt", "numbmp 2 \".\"", "numbmp 2 \",\" small_dot", "$",
     "does not map '.'"},
    {"UnknownWeight", "project.txt", "font 2 ", "font 2 \"DejaVu Sans\" 20 heavy", "",
     "is not thin, normal or bold"},
    {"BadUtf8", "project.txt", "string 4 ", "string 4 \"Q\xff\"", "", "UTF-8"},
    {"MirroredPositionWrong", "positions.txt", "x52 ",
     "x52 506 512 519 526 533 540 547 555 562 569 576 583 590 597 604 612 619 626 633 640 647 654 "
     "661 669 676 683 690 697 704 711",
     "", "780 minus x51"},
    // The generic project's forms.
    {"GenericUnknownClass", "pages.txt", "child blank 1 ", "child gauge 1 10 50 60 30 0x3", "",
     "unknown class", nullptr, true},
    {"GenericUnknownString", "pages.txt", "  set captionId string 11", "  set captionId string 99",
     "", "no string 99", nullptr, true},
    {"GenericPointOutsideTheFigure", "pages.txt", "  set points points 0 59 30 0 59 59",
     "  set points points 0 59 30 0 60 59", "", "outside the figure's box", nullptr, true},
    {"GenericLampImageOfAnotherSize", "pages.txt", "  set stateTable states",
     "  set stateTable states digit_0", "", "is 13 x 16", nullptr, true},
    {"GenericUnknownImage", "pages.txt", "  set stateTable states",
     "  set stateTable states lamp_0 nothing", "", "no image named", nullptr, true},
    {"GenericChildOfNoContainer", "pages.txt", "child label 22 ",
     "child label 22 10 10 200 24 0xb in 5", "", "no container 5", nullptr, true},
    {"GenericContainerWithThePagesId", "pages.txt", "child container 21 ",
     "child container 3 0 0 380 200 0x7 in 20", "", "another id than its page's", nullptr, true},
    {"GenericIdGivenTwice", "pages.txt", "child blank 1 ", "child blank 2 10 50 60 30 0x3",
     "child lamp 2 ", "given twice", nullptr, true},
    {"GenericPageOutOfOrder", "pages.txt", "page 2 ", "page 3 0x100 0x6001 0 0 800 480 0x7", "",
     "out of order", nullptr, true},
    {"GenericNoFieldName", "pages.txt", "  set maxItemCount 20", "  set max-Items 20", "",
     "no field name", nullptr, true},
    {"GenericLocaleWithoutAString", "project.txt", "string 24 \"Eingabe\"", "# dropped", "$",
     "the last locale has", nullptr, true},
};

// Each BadSource row becomes its own test instance through the value-parameterised fixture.
class ProjectGeneratorRefusal : public ::testing::TestWithParam<BadSource> {};

TEST_P(ProjectGeneratorRefusal, NamesFileAndLineAndWritesNothing) {
  const BadSource& bad = GetParam();
  TempDir dir;
  const std::string data = CopySources(dir, bad.generic ? kGenericSources : kSources);
  const std::string path = data + bad.file;
  int edited = 0;
  // When text is appended, the edited line is the first appended one: one past the old last line.
  // This holds even when the text spans several lines.
  if (bad.line[0] == '\0') {
    edited = static_cast<int>(Lines(ReadFile(path)).size()) + 1;
    std::ofstream(path, std::ios::app) << bad.text << "\n";
  } else {
    std::vector<std::string> lines = Lines(ReadFile(path));
    // Only the first matching line is replaced, and the replacement takes the whole line.
    edited = LineStarting(path, bad.line);
    ASSERT_GT(edited, 0) << "no line starts with '" << bad.line << "'";
    lines[static_cast<size_t>(edited - 1)] = bad.text;
    WriteLines(path, lines);
  }
  // The extra file holds plain text, so a png command pointing at it reads no valid PNG.
  if (bad.extraFile != nullptr) std::ofstream(data + "extra.bin") << bad.extraFile;
  // The reported line is worked out from the file as edited. By default it is the edited line, "$"
  // means the last non-comment line, and any other value means the first line with that prefix.
  int reported = edited;
  if (std::string(bad.reportedAt) == "$") {
    reported = LastLine(path);
  } else if (bad.reportedAt[0] != '\0') {
    reported = LineStarting(path, bad.reportedAt);
    ASSERT_GT(reported, 0) << "no line starts with '" << bad.reportedAt << "'";
  }
  // The output folder holds the previous table file only.
  ASSERT_EQ(std::system(("mkdir " + Quoted(dir.File("out"))).c_str()), 0);
  // Seeds the output with a known previous file so a refused run can be shown to leave it
  // untouched.
  dir.Write("out/tables.cpp", "previous\n");
  const Outcome o = RunGenerator(dir, {"--data", data, "--out", dir.File("out/tables.cpp")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The tool names the place as file:line: followed by its message, with the line numbered from 1.
  const std::string where = std::string(bad.file) + ":" + std::to_string(reported) + ": ";
  EXPECT_NE(o.err.find(where), std::string::npos) << "want " << where << " in " << o.err;
  EXPECT_NE(o.err.find(bad.why), std::string::npos) << o.err;
  // The previous file must survive unchanged. The temporary file beside it must be empty or
  // absent, since ReadFile gives "" for a missing file.
  EXPECT_EQ(dir.Read("out/tables.cpp"), "previous\n");
  EXPECT_EQ(ReadFile(dir.File("out/tables.cpp.tmp")), "");
}

// Names each instance after its row, so a failure points at the broken rule.
INSTANTIATE_TEST_SUITE_P(Sources, ProjectGeneratorRefusal, ::testing::ValuesIn(kBadSources),
                         [](const ::testing::TestParamInfo<BadSource>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
