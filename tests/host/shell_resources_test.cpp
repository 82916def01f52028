/*
 * Checks the shell's reader for a line-based text of strings, menus with nested popups, and
 * dialogs with controls: ShellParseResources fills a ResourceLibrary, ShellReadResourceFile reads
 * a file first, and the Shell...ResourceLibrary calls keep one library loaded from the program
 * folder. Parsing is all or nothing: a bad line refuses the whole text, reports its line number
 * and reason, and leaves the library empty. The tests also cover the length limits, the {1} and
 * {2} number substitution, the resource file shipped with the program, and the logging of refusals
 * with file and line.
 */
#include "host/shell_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "desktop/paths.h"
#include "host/shell_settings.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

// GUI_SOURCE_DIR comes from the build and points at the source tree.
std::string ShippedPath() { return std::string(GUI_SOURCE_DIR) + "/resources/wpxrc.txt"; }

// Keeps the refusals this file provokes off the console and leaves no library behind.
class ResourceLibraryTest : public ::testing::Test {
 protected:
  // The loaded library lives in shared state across calls, so it is freed before and after each
  // test.
  void SetUp() override {
    LogSetConsole(false);
    ShellFreeResourceLibrary();
  }
  void TearDown() override {
    ShellFreeResourceLibrary();
    LogSetConsole(true);
  }
};

struct BadCase {
  const char* name;
  std::string text;
  int line;
};

TEST_F(ResourceLibraryTest, BadLinesRefuseTheWholeFileAtTheirLine) {
  const std::string good = "# comment\nstring 1 fine\n";
  const std::vector<BadCase> cases = {
      {"unknown kind", good + "strng 2 x\n", 3},
      {"id zero", good + "string 0 x\n", 3},
      {"id too big", good + "string 65536 x\n", 3},
      {"id with letters", good + "string 12a x\n", 3},
      {"id negative", good + "string -1 x\n", 3},
      {"id missing", "string\n", 1},
      {"text missing", "string 5   \n", 1},
      {"duplicate string", good + "\nstring 1 again\n", 4},
      {"duplicate menu", "menu 7\nend\nmenu 7\nend\n", 3},
      {"duplicate dialog", "dialog 7 A\nend\ndialog 7 B\nend\n", 3},
      {"duplicate command across popups",
       "menu 1\npopup A\nitem 40001 x\nend\npopup B\nitem 40001 y\nend\nend\n", 6},
      {"duplicate control", "dialog 5 D\ncombo 1000 32\nedit 1000 5\nend\n", 3},
      {"unknown menu line", "menu 1\nstring 2 x\nend\n", 2},
      {"unknown control", "dialog 5 D\nslider 9\nend\n", 2},
      {"stray end", "end\n", 1},
      {"menu left open", good + "menu 101\npopup A\nend\n", 3},
      {"dialog left open", "dialog 5 D\nbutton 1 OK\n", 1},
      {"bad text limit", "dialog 5 D\ncombo 1000 0\nend\n", 2},
      {"up-down without edit", "dialog 5 D\ncombo 1000 32\nupdown 1001 1000 0 9\nend\n", 3},
      {"up-down range reversed", "dialog 5 D\nedit 1 3\nupdown 2 1 9 1\nend\n", 3},
      {"words after end", "menu 1\nend now\n", 2},
      {"control character", good + "string 3 a\x01z\n", 3},
      {"popups too deep",
       "menu 1\npopup a\npopup b\npopup c\npopup d\npopup e\nend\nend\nend\nend\nend\nend\n", 6},
  };
  for (const BadCase& c : cases) {
    ResourceLibrary lib;
    // The string placed here beforehand shows that a refusal empties the whole library, not just
    // what the text added.
    lib.strings[9] = "left over";
    int line = -1;
    std::string reason;
    EXPECT_EQ(ShellParseResources(c.text, &lib, &line, &reason), 0) << c.name;
    EXPECT_EQ(line, c.line) << c.name << ": " << reason;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_TRUE(lib.strings.empty() && lib.menus.empty() && lib.dialogs.empty()) << c.name;
  }
}

TEST_F(ResourceLibraryTest, TextLengthsAreBoundedToTheByte) {
  struct Case {
    std::string text;
    int ok;
  };
  // A string may hold exactly SHELL_RES_MAX_STRING bytes, and popup, item, dialog title and radio
  // captions exactly SHELL_RES_MAX_CAPTION; one more byte refuses the text.
  const std::string s1023(SHELL_RES_MAX_STRING, 'a');
  const std::string c63(SHELL_RES_MAX_CAPTION, 'b');
  const std::vector<Case> cases = {
      {"string 1 " + s1023 + "\n", 1},
      {"string 1 " + s1023 + "a\n", 0},
      {"menu 1\npopup " + c63 + "\nitem 2 " + c63 + "\nend\nend\n", 1},
      {"menu 1\npopup " + c63 + "c\nend\nend\n", 0},
      {"menu 1\nitem 2 " + c63 + "c\nend\n", 0},
      {"dialog 1 " + c63 + "c\nend\n", 0},
      {"dialog 1 T\nradio 3 " + c63 + "c\nend\n", 0},
      {"# " + std::string(SHELL_RES_MAX_LINE, 'x') + "\n", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ResourceLibrary lib;
    int line = 0;
    // The reason pointer may be null.
    EXPECT_EQ(ShellParseResources(cases[i].text, &lib, &line, nullptr), cases[i].ok) << i;
    if (cases[i].ok == 0) {
      EXPECT_GE(line, 1) << i;
    }
  }
}

TEST_F(ResourceLibraryTest, ParsesMenusDialogsAndStringsWithTheirParts) {
  // CRLF and indentation are accepted, and a string's text is the rest of its line after the id,
  // inner spaces included.
  const std::string text =
      "string 102 100 %s of %d\r\n"
      "menu 101\n  popup &File\n    item 40001 E&xit\n    separator\n  end\n"
      "  item 40024 Zoom in\nend\n"
      "dialog 108 Capture\n  label Folder:\n  edit 1006 5\n  updown 1007 1006 0 65535\n"
      "  button 1 OK\nend\n";
  ResourceLibrary lib;
  ASSERT_EQ(ShellParseResources(text, &lib, nullptr, nullptr), 1);
  ASSERT_NE(lib.FindString(102), nullptr);
  EXPECT_EQ(*lib.FindString(102), "100 %s of %d");
  const ResMenu* menu = lib.FindMenu(101);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  // FindCommand searches nested popups as well as the top level, while items keeps only the top
  // two entries.
  EXPECT_EQ(menu->items[0].kind, ResMenuItem::Kind::Popup);
  EXPECT_EQ(menu->items[0].text, "&File");
  ASSERT_EQ(menu->items[0].items.size(), 2u);
  EXPECT_EQ(menu->items[0].items[1].kind, ResMenuItem::Kind::Separator);
  ASSERT_NE(menu->FindCommand(40001), nullptr);
  EXPECT_EQ(menu->FindCommand(40001)->text, "E&xit");
  EXPECT_NE(menu->FindCommand(40024), nullptr);
  EXPECT_EQ(menu->FindCommand(40002), nullptr);
  const ResDialog* dialog = lib.FindDialog(108);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title, "Capture");
  // The label has no id but still counts as a control, making four.
  ASSERT_EQ(dialog->controls.size(), 4u);
  const ResControl* updown = dialog->FindControl(1007);
  ASSERT_NE(updown, nullptr);
  // An up-down line gives its id, its buddy's id, then min and max.
  EXPECT_EQ(updown->buddy, 1006);
  EXPECT_EQ(updown->max, 65535);
  EXPECT_EQ(dialog->FindControl(1006)->limit, 5);
  // The same number may name a string, a menu and a dialog.
  EXPECT_EQ(lib.FindDialog(102), nullptr);
}

// Only {1} and {2} are replaced, by the decimal first and second numbers; % sequences, {3} and an
// unclosed {1 are left as they stand.
TEST_F(ResourceLibraryTest, SubstitutionPutsInOnlyTheNumbers) {
  EXPECT_EQ(ShellSubstituteNumbers("from {1} to {2}", 0, 65535), "from 0 to 65535");
  EXPECT_EQ(ShellSubstituteNumbers("{2}{1}{2}", 1, -2), "-21-2");
  EXPECT_EQ(ShellSubstituteNumbers("%s %d %n {3} {1", 0, 65535), "%s %d %n {3} {1");
  EXPECT_EQ(ShellSubstituteNumbers("", 1, 2), "");
}

TEST_F(ResourceLibraryTest, ShippedFileHoldsWhatTheProgramUses) {
  ResourceLibrary lib;
  int line = -1;
  ASSERT_EQ(ShellReadResourceFile(ShippedPath(), &lib, &line), 1) << "line " << line;
  const ResMenu* menu = lib.FindMenu(101);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->items.size(), 3u);
  const ResMenuItem& third = menu->items[2];
  EXPECT_EQ(third.kind, ResMenuItem::Kind::Popup);
  std::vector<uint16_t> ids;
  for (const ResMenuItem& item : third.items) ids.push_back(item.id);
  // The third top-level popup must hold exactly these ids in this order.
  EXPECT_EQ(ids, (std::vector<uint16_t>{40005, 40006, 40007, 40020, 40021}));
  const std::vector<uint16_t> commands = {40001, 40002, 40003, 40004, 40008, 40009, 40017,
                                         40022, 40023, 40024, 40025, 40027, 40028};
  for (uint16_t id : commands) {
    EXPECT_NE(menu->FindCommand(id), nullptr) << id;
  }
  const std::vector<uint16_t> strings = {
      102,   103,   104,   105,   106,   107,   108,   109,   40010, 40011,
      40019, 40029, 40030, 40031, 40002, 40003, 40004, 40005, 40006, 40007,
      40008, 40009, 40017, 40020, 40021, 40024, 40025, 40028};
  for (uint16_t id : strings) {
    EXPECT_NE(lib.FindString(id), nullptr) << id;
  }
  EXPECT_LE(lib.FindString(40029)->size(), 32u);
  // String 108 must leave no brace once both numbers are substituted.
  EXPECT_EQ(ShellSubstituteNumbers(*lib.FindString(108), 0, 65535).find("{"), std::string::npos);
  struct Want {
    uint16_t dialog;
    std::vector<uint16_t> controls;
  };
  const std::vector<Want> wants = {
      {102, {1000, 1, 2}},
      {103, {1001, 1, 2}},
      {104, {1001, 1, 2}},
      {105, {1003, 1002, 1, 2}},
      {108, {1004, 1005, 1006, 1007, 1, 2}},
      {113, {1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1038, 1052, 1040, 1053, 1, 2}},
      {114, {1000, 1054, 1, 2}},
      {115, {1055, 1, 2}},
  };
  for (const Want& want : wants) {
    const ResDialog* dialog = lib.FindDialog(want.dialog);
    ASSERT_NE(dialog, nullptr) << want.dialog;
    for (uint16_t id : want.controls) {
      EXPECT_NE(dialog->FindControl(id), nullptr) << want.dialog << "/" << id;
    }
  }
  EXPECT_EQ(lib.FindDialog(108)->FindControl(1004)->limit, 200);
  EXPECT_EQ(lib.FindDialog(108)->FindControl(1005)->limit, 16);
  EXPECT_EQ(lib.FindDialog(113)->FindControl(1052)->min, 25);
  EXPECT_EQ(lib.FindDialog(113)->FindControl(1053)->max, 100);
  // The build's copy next to guihost is the same file under the name the program reads.
  ResourceLibrary placed;
  // The copy in the build folder is compared with the shipped file by its strings only.
  EXPECT_EQ(ShellReadResourceFile(std::string(GUI_BIN_DIR) + "/WPXRC.DLL", &placed, nullptr), 1);
  EXPECT_EQ(placed.strings, lib.strings);
}

TEST_F(ResourceLibraryTest, LoadsOnceFromTheProgramFolderAndFrees) {
  TempDir dir;
  const std::string saved = desktop::ProgramDir();
  desktop::SetProgramDir(dir.path());
  // ShellInitPaths loads the library from the program folder; with no file there is none.
  ShellInitPaths(nullptr);
  EXPECT_EQ(ShellHasResourceLibrary(), 0);  // no file: the bare panel
  EXPECT_EQ(ShellGetResourceLibrary(), nullptr);
  EXPECT_EQ(ShellGetResourceString(102), nullptr);

  // String 108 holding "%s" is shown as it stands.
  dir.Write("WPXRC.DLL", "string 108 %s%s%n {1}\nmenu 101\nitem 40001 Exit\nend\n"
                         "dialog 102 P\ncombo 1000 32\nend\n");
  ShellInitPaths(nullptr);
  ASSERT_EQ(ShellHasResourceLibrary(), 1);
  ASSERT_NE(ShellGetResourceString(108), nullptr);
  // The % sequences stay and only {1} becomes 0.
  EXPECT_EQ(ShellSubstituteNumbers(*ShellGetResourceString(108), 0, 65535), "%s%s%n 0");
  EXPECT_NE(ShellGetResourceMenu(101), nullptr);
  EXPECT_NE(ShellGetResourceDialog(102), nullptr);
  EXPECT_EQ(ShellGetResourceDialog(103), nullptr);

  // Kept once: a changed file is not read again until freed.
  const ResourceLibrary* kept = ShellGetResourceLibrary();
  dir.Write("WPXRC.DLL", "string 108 other\n");
  // A second load returns 1 and keeps the same object, so the changed file is not read.
  EXPECT_EQ(ShellLoadResourceLibrary(), 1);
  EXPECT_EQ(ShellGetResourceLibrary(), kept);
  EXPECT_EQ(*ShellGetResourceString(108), "%s%s%n {1}");

  ShellFreeResourceLibrary();
  EXPECT_EQ(ShellHasResourceLibrary(), 0);
  EXPECT_EQ(ShellGetResourceString(108), nullptr);

  // A refused file keeps nothing.
  dir.Write("WPXRC.DLL", "string 108 fine\nbogus line\n");
  // The bad second line refuses the file, and nothing is kept.
  EXPECT_EQ(ShellLoadResourceLibrary(), 0);
  EXPECT_EQ(ShellHasResourceLibrary(), 0);

  // Too big to read.
  dir.Write("WPXRC.DLL", std::string(SHELL_RES_MAX_FILE + 1, '#'));
  int line = -1;
  ResourceLibrary lib;
  EXPECT_EQ(ShellReadResourceFile(dir.File("WPXRC.DLL"), &lib, &line), 0);
  EXPECT_EQ(line, 0);

  // Restores the program folder and reloads paths so later tests see the original setup.
  desktop::SetProgramDir(saved);
  ShellInitPaths(nullptr);
}

TEST_F(ResourceLibraryTest, RefusalIsLoggedWithFileAndLine) {
  struct Seen {
    std::vector<std::string> messages;
  } seen;
  // The listener is removed before the messages are checked and before seen goes out of scope.
  LogSetListener(&seen, [](void* context, const LogRecord& record) {
    static_cast<Seen*>(context)->messages.push_back(record.message);
  });
  TempDir dir;
  dir.Write("bad.rc", "string 1 a\nstring 1 b\n");
  ResourceLibrary lib;
  EXPECT_EQ(ShellReadResourceFile(dir.File("bad.rc"), &lib, nullptr), 0);
  LogSetListener(nullptr, nullptr);
  bool found = false;
  for (const std::string& m : seen.messages) {
    // The refusal names the file followed by :2:, the line of the repeated string 1.
    if (m.find(dir.File("bad.rc") + ":2:") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
