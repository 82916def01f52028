/*
 * Exercises three pieces of the shell's sibling support: exact-name type sizes from
 * ProjectGetTypeSize, loading a controller plug-in named HalvaneTool.dll from the program folder
 * and handing it a frame plus five host callbacks, and starting a sibling program whose folder is
 * read from registry.ini in the program folder. Every fixture calls ShellResetSiblingsForTesting
 * in both SetUp and TearDown, so a test starts with no kept dialog and no recorded sibling ids.
 * The program folder is chosen with desktop::SetProgramDir followed by ShellInitPaths, and it is
 * cleared again on teardown. The launch tests wait for the shell to reap every child before
 * teardown.
 */
#include "host/shell_sibling.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/paths.h"
#include "engine/objects/host_api.h"
#include "engine/objects/variable_table.h"
#include "host/shell_settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Overwriting lets a destination be reused. Setting the permissions afterwards makes the copy's
// mode independent of the source file, so owner_all is what makes the fake sibling executable.
void CopyTo(const std::string& from, const std::string& to, fs::perms perms) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, perms);
}

// ShellInitPaths must run after SetProgramDir for the new folder to take effect. The ASSERT only
// leaves this helper, so the caller keeps running after a failure, but gtest still records that
// failure.
void UseProgramFolder(const TempDir& dir) {
  desktop::SetProgramDir(dir.path());
  ASSERT_EQ(ShellInitPaths(nullptr), 1);
}

// ---- type sizes ------------------------------------------------------------------

struct TypeSizeCase {
  // Used as the instantiated case's name.
  const char* name;
  const char16_t* type;
  // 1 when the name is known, 0 when it is not.
  uint32_t result;
  uint32_t size;  // 0xDEAD: left untouched
};

class ProjectTypeSizeTest : public ::testing::TestWithParam<TypeSizeCase> {};

TEST_P(ProjectTypeSizeTest, ExactNamesOnly) {
  // Seeding the out value with the sentinel is what lets the rejected cases prove the function
  // never writes it.
  uint32_t size = 0xDEAD;
  EXPECT_EQ(ProjectGetTypeSize(GetParam().type, &size), GetParam().result);
  EXPECT_EQ(size, GetParam().size);
}

// Only the exact spellings INT, INT*, ZTCHAR and ZTCHAR* are known. INT and every pointer take 4
// bytes and ZTCHAR takes 2. Lower case, a trailing blank, a prefix, an extra star, an empty name
// and a null name all return 0.
INSTANTIATE_TEST_SUITE_P(
    Names, ProjectTypeSizeTest,
    ::testing::Values(TypeSizeCase{"Int", u"INT", 1, 4}, TypeSizeCase{"IntPtr", u"INT*", 1, 4},
                      TypeSizeCase{"Char", u"ZTCHAR", 1, 2},
                      TypeSizeCase{"CharPtr", u"ZTCHAR*", 1, 4},
                      TypeSizeCase{"LowerCase", u"int", 0, 0xDEAD},
                      TypeSizeCase{"TrailingBlank", u"ZTCHAR ", 0, 0xDEAD},
                      TypeSizeCase{"Prefix", u"IN", 0, 0xDEAD},
                      TypeSizeCase{"Longer", u"ZTCHAR**", 0, 0xDEAD},
                      TypeSizeCase{"Empty", u"", 0, 0xDEAD},
                      TypeSizeCase{"NullName", nullptr, 0, 0xDEAD}),
    testsupport::CaseName{});

// A known name is still refused when there is nowhere to write its size.
TEST(ProjectTypeSize, NullOutPointerIsUnknown) {
  EXPECT_EQ(ProjectGetTypeSize(u"INT", nullptr), 0u);
}

// ---- controller plug-in ------------------------------------------------------------

// An engine session (for the variable table) with the test plug-in next to the program.
class HalvanePluginTest : public testsupport::EngineFixture {
 protected:
  // The plug-in is copied under the exact file name the shell looks for before the program folder
  // is set, so ShellShowHalvane can find it.
  void SetUp() override {
    EngineFixture::SetUp();
    ShellResetSiblingsForTesting();
    CopyTo(HALVANE_TEST_PLUGIN, dir_.File("HalvaneTool.dll"), fs::perms::owner_all);
    UseProgramFolder(dir_);
  }
  // Clears the kept dialog, the variable table this test may have created and the program folder,
  // so later tests see none of them.
  void TearDown() override {
    ShellResetSiblingsForTesting();
    VariableTable_DestroyForTesting();
    desktop::SetProgramDir("");
    EngineFixture::TearDown();
  }
  // The loaded test plug-in's own record of its calls.
  template <class Fn>
  Fn Probe(const char* name) {
    // RTLD_NOLOAD returns a handle only when the library is already in the process, so a null here
    // means the shell never loaded the plug-in.
    void* lib = dlopen(dir_.File("HalvaneTool.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << "the plug-in is loaded";
    auto fn = lib != nullptr ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
    if (lib != nullptr) {
      // This does not unload the plug-in, because the shell's own load keeps it in the process.
      dlclose(lib);  // only the reference NOLOAD took
    }
    return fn;
  }
  // The test plug-in's count of how many times it was shown. The tests expect 1 after one
  // ShellShowHalvane call and 2 after two.
  int Calls() { return Probe<int (*)()>("HalvaneTestCalls")(); }
  // Position 0 is the first callback after the frame, which is why failure messages number
  // callbacks from 2.
  void* Callback(int position) { return Probe<void* (*)(int)>("HalvaneTestCallback")(position); }

  // The program folder holding the plug-in copy. Probe opens the copy by this path directly.
  TempDir dir_;
  testsupport::LogCapture log_;
  // Only its address matters: it is passed as the frame, and the plug-in must hand back that same
  // pointer.
  char frame_ = 0;
};

TEST_F(HalvanePluginTest, GetsTheFrameAndTheFiveCallbacksInOrder) {
  // A single call loads the plug-in, calls it once, returns its dialog and keeps that dialog.
  void* dialog = ShellShowHalvane(&frame_);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ShellGetHalvaneDialog(), dialog);
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(Probe<void* (*)()>("HalvaneTestFrame")(), &frame_);
  // The order the plug-in must receive the callbacks in: write, read, post scenario event, type
  // size, then closed.
  const std::vector<void*> expected = {
      reinterpret_cast<void*>(&ShellHalvaneHostWrite),
      reinterpret_cast<void*>(&ShellHalvaneHostRead),
      reinterpret_cast<void*>(&ShellHalvanePostScenarioEvent),
      reinterpret_cast<void*>(&ProjectGetTypeSize),
      reinterpret_cast<void*>(&ShellOnHalvaneClosed)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Callback(i), expected[static_cast<size_t>(i)]) << "callback " << i + 2;
  }
  // The plug-in reports its dialog closed through the last callback.
  reinterpret_cast<HalvaneClosedFn>(Callback(4))();
  // Calling the closed callback, as the plug-in would, clears the shell's kept dialog.
  EXPECT_EQ(ShellGetHalvaneDialog(), nullptr);
}

TEST_F(HalvanePluginTest, HostWriteAndReadRoundTripThroughTheHandedCallbacks) {
  // Two entries backed by local storage let the test check that a write to index 1 lands only in
  // storage[1].
  uint32_t storage[2] = {0, 0};
  VariableEntry entries[2];
  for (int i = 0; i < 2; ++i) {
    entries[i].data = &storage[i];
    entries[i].size = sizeof storage[i];
  }
  VariableTable* table = VariableTable_Get();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->SetEntries(entries, 2), 1);
  ASSERT_NE(ShellShowHalvane(&frame_), nullptr);

  const auto write = reinterpret_cast<HalvaneHostWriteFn>(Callback(0));
  const auto read = reinterpret_cast<HalvaneHostReadFn>(Callback(1));
  const uint32_t value = 0x12345678;
  // Writes the four bytes to entry 1. A result of 1 means success.
  ASSERT_EQ(write(1, &value, sizeof value, 0), 1);
  EXPECT_EQ(storage[1], value);
  EXPECT_EQ(storage[0], 0u);
  uint32_t back = 0;
  ASSERT_EQ(read(1, &back, sizeof back), 1);
  EXPECT_EQ(back, value);
  uint32_t size = 0;
  // The fourth callback is ProjectGetTypeSize itself, so it answers exactly like the direct calls
  // above.
  EXPECT_EQ(reinterpret_cast<HalvaneTypeSizeFn>(Callback(3))(u"ZTCHAR", &size), 1u);
  EXPECT_EQ(size, 2u);
}

TEST_F(HalvanePluginTest, ASecondLoadReplacesTheKeptDialog) {
  // Showing twice from the same folder calls the plug-in again, gets a new dialog, and replaces
  // the one that was kept.
  void* first = ShellShowHalvane(&frame_);
  void* second = ShellShowHalvane(&frame_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(ShellGetHalvaneDialog(), second);
  EXPECT_EQ(Calls(), 2);
}

// A folder whose plug-in cannot be used leaves the dialog of an earlier load alone.
struct BadPluginCase {
  const char* name;
  const char* source;  // copied as HalvaneTool.dll; null: none, "": a text file
  // Text that the failed load must log exactly once.
  const char* logged;
};

class HalvaneBadPluginTest : public HalvanePluginTest,
                             public ::testing::WithParamInterface<BadPluginCase> {};

TEST_P(HalvaneBadPluginTest, DoesNothing) {
  // A good load comes first, so there is a kept dialog that the failed load must not touch.
  void* kept = ShellShowHalvane(&frame_);
  ASSERT_NE(kept, nullptr);
  TempDir other;
  const BadPluginCase& c = GetParam();
  // An empty source writes a text file under the plug-in's name. A null source leaves the folder
  // without any plug-in.
  if (c.source != nullptr && c.source[0] == '\0') {
    other.Write("HalvaneTool.dll", "not a library\n");
  } else if (c.source != nullptr) {
    CopyTo(c.source, other.File("HalvaneTool.dll"), fs::perms::owner_all);
  }
  UseProgramFolder(other);
  // The log is cleared after the folder change, so only the failed load's messages are counted.
  log_.Clear();
  EXPECT_EQ(ShellShowHalvane(&frame_), nullptr);
  EXPECT_EQ(ShellGetHalvaneDialog(), kept);
  // Probe still reads the first plug-in by its own path, so a count of 1 shows it was not shown
  // again.
  EXPECT_EQ(Calls(), 1) << "the first plug-in was not called again";
  EXPECT_EQ(log_.CountContaining(c.logged), 1u);
  UseProgramFolder(dir_);
}

// Three ways the load fails: no file, a file that is not a library, and a library without the
// ShowHalvane export. The first two log the same text.
INSTANTIATE_TEST_SUITE_P(Cases, HalvaneBadPluginTest,
                         ::testing::Values(BadPluginCase{"Missing", nullptr, "not loaded"},
                                           BadPluginCase{"NotELF", "", "not loaded"},
                                           BadPluginCase{"NoExport", HALVANE_TEST_PLUGIN_BARE,
                                                         "no ShowHalvane"}),
                         testsupport::CaseName{});

// ---- sibling program -----------------------------------------------------------------

void SetRegistry(const TempDir& program, const std::string& folder) {
  // The section path and the key must match exactly. The refusal cases show that a bare [Info]
  // section is not read.
  program.Write("registry.ini", "[SOFTWARE\\OVK\\MIRVELT3\\Info]\nTovrixPath=" + folder + "\n");
}

// The program folder with registry.ini naming the sibling's folder, where the fake
// sibling is Tovrix.exe.
class TovrixLaunchTest : public ::testing::Test {
 protected:
  // Resets the shell, points it at program_, installs the fake sibling as an executable
  // Tovrix.exe, and then writes a registry.ini that names sibling_ as its folder.
  void SetUp() override {
    ShellResetSiblingsForTesting();
    UseProgramFolder(program_);
    CopyTo(FAKE_TOVRIX, Sibling(), fs::perms::owner_all);
    SetRegistry(program_, sibling_.path());
  }
  void TearDown() override {
    // Reaping runs before the reset, so no child that the shell started is left behind.
    ReapAll();
    ShellResetSiblingsForTesting();
    desktop::SetProgramDir("");
  }
  std::string Sibling() const { return sibling_.File("Tovrix.exe"); }
  // Waits for every started sibling to end and be reaped by the shell.
  void ReapAll() {
    // The loop stops as soon as the reap count is 0 or negative, or when 30 seconds pass. Only
    // exactly 0 passes the assertion, and the -1 start also fails it if nothing was ever read.
    int running = -1;
    testsupport::WaitUntil(
        [&] {
          running = ShellReapSiblings();
          return running <= 0;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(running, 0) << "every sibling ended";
  }
  // The lines the fake sibling wrote, descriptors sorted.
  std::vector<std::string> Report() const {
    // The fake sibling writes Tovrix.exe.out beside itself, one line per argument and per open
    // descriptor.
    std::istringstream in(sibling_.Read("Tovrix.exe.out"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    // Sorting makes the comparison independent of the order in which the fake sibling wrote its
    // lines.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempDir program_;
  TempDir sibling_;
  testsupport::LogCapture log_;
};

TEST_F(TovrixLaunchTest, PassesThePathAndTheSettingsFileAndOnlyTheStandardDescriptors) {
  // A descriptor the child could inherit if nothing closed it.
  const int leak = open("/dev/null", O_RDONLY);
  // A descriptor above 2 is open during the launch. Its absence from the report shows the launch
  // keeps only the standard descriptors.
  ASSERT_GT(leak, 2);
  EXPECT_EQ(ShellLaunchTovrix(), 1);
  close(leak);
  ASSERT_EQ(ShellGetSiblingIds().size(), 1u);
  // The recorded id is the child's process id.
  const pid_t id = ShellGetSiblingIds()[0];
  EXPECT_GT(id, 0);
  ReapAll();
  errno = 0;
  // ECHILD from waitpid means the child was already collected by the shell, not left for the test
  // to reap.
  EXPECT_EQ(waitpid(id, nullptr, WNOHANG), -1) << "reaped by the shell";
  EXPECT_EQ(errno, ECHILD);

  // The program's path comes first, then -f directly followed by the settings file in the program
  // folder. A descriptor 0 to 2 is expected only if it is open in the test process, since the
  // child can inherit only open ones.
  std::vector<std::string> expected = {"arg " + Sibling(),
                                       "arg -f" + program_.path() + "WPXMenu.ini"};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      expected.push_back("fd " + std::to_string(fd));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testsupport::Joined(Report()), testsupport::Joined(expected));
}

// Each launch appends its own id, so two launches yield two distinct positive ids.
TEST_F(TovrixLaunchTest, TwoLaunchesRecordTwoIds) {
  EXPECT_EQ(ShellLaunchTovrix(), 1);
  EXPECT_EQ(ShellLaunchTovrix(), 1);
  ASSERT_EQ(ShellGetSiblingIds().size(), 2u);
  EXPECT_GT(ShellGetSiblingIds()[0], 0);
  EXPECT_GT(ShellGetSiblingIds()[1], 0);
  EXPECT_NE(ShellGetSiblingIds()[0], ShellGetSiblingIds()[1]);
}

// Each refusal records id 0, starts nothing and says why.
struct TovrixRefusalCase {
  const char* name;
  // Spoils one part of the working setup that SetUp built.
  void (*arrange)(const TempDir& program, const TempDir& sibling);
  const char* logged;
};

class TovrixRefusalTest : public TovrixLaunchTest,
                          public ::testing::WithParamInterface<TovrixRefusalCase> {};

TEST_P(TovrixRefusalTest, RecordsIdZero) {
  GetParam().arrange(program_, sibling_);
  log_.Clear();
  EXPECT_EQ(ShellLaunchTovrix(), 0);
  // A refusal still appends an id, and that id is 0.
  ASSERT_EQ(ShellGetSiblingIds().size(), 1u);
  EXPECT_EQ(ShellGetSiblingIds()[0], 0);
  EXPECT_EQ(log_.CountContaining(GetParam().logged), 1u);
  // The missing report shows the fake sibling never ran.
  EXPECT_FALSE(fs::exists(sibling_.File("Tovrix.exe.out")));
}

// The registry cases fail on reading the folder: no file, the wrong section, a relative path, or a
// value over-long by 260 characters. The program cases fail on the file: missing, without execute
// bits, or a folder in its place. The broken ELF file passes the executable-file check and is
// refused only when starting, yet it still records id 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TovrixRefusalTest,
    ::testing::Values(
        TovrixRefusalCase{"NoRegistryFile",
                          [](const TempDir& p, const TempDir&) {
                            fs::remove(p.File("registry.ini"));
                          },
                          "no TovrixPath"},
        TovrixRefusalCase{"OtherSection",
                          [](const TempDir& p, const TempDir& s) {
                            p.Write("registry.ini", "[Info]\nTovrixPath=" + s.path() + "\n");
                          },
                          "no TovrixPath"},
        TovrixRefusalCase{"RelativeFolder",
                          [](const TempDir& p, const TempDir&) {
                            SetRegistry(p, "tmp/sibling");
                          },
                          "not an absolute folder"},
        TovrixRefusalCase{"OverLongValue",
                          [](const TempDir& p, const TempDir& s) {
                            SetRegistry(p, s.path() + std::string(260, 'a'));
                          },
                          "longer than"},
        TovrixRefusalCase{"NoProgram",
                          [](const TempDir&, const TempDir& s) {
                            fs::remove(s.File("Tovrix.exe"));
                          },
                          "not an executable file"},
        TovrixRefusalCase{"NotExecutable",
                          [](const TempDir&, const TempDir& s) {
                            fs::permissions(s.File("Tovrix.exe"),
                                            fs::perms::owner_read | fs::perms::owner_write);
                          },
                          "not an executable file"},
        TovrixRefusalCase{"AFolder",
                          [](const TempDir&, const TempDir& s) {
                            fs::remove(s.File("Tovrix.exe"));
                            fs::create_directory(s.File("Tovrix.exe"));
                          },
                          "not an executable file"},
        TovrixRefusalCase{"NotAProgram",
                          [](const TempDir&, const TempDir& s) {
                            s.Write("Tovrix.exe", std::string("\x7f" "ELF broken", 11));
                            fs::permissions(s.File("Tovrix.exe"), fs::perms::owner_all);
                          },
                          "cannot start"}),
    testsupport::CaseName{});

}  // namespace
