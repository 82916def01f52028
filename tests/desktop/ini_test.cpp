/*
 * Checks IniGetString, IniGetInt and IniWriteString against real files made in a fresh TempDir for
 * each test. The read tests write one table of lines with three kinds of line ending and run every
 * string and integer case against each file. The write tests start from exact file bytes, make one
 * call and compare the exact bytes that result. Other tests check how the file is replaced:
 * through a temporary file, keeping its mode, through a symbolic link, and leaving no temporary
 * file behind. Refused names, a missing folder, a file-size limit and a read-only folder must each
 * leave the old file alone, and LogCapture counts the log lines they produce.
 */
#include "desktop/ini.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {

using desktop::IniGetInt;
using desktop::IniGetString;
using desktop::IniWriteString;
using testsupport::LogCapture;
using testsupport::TempDir;

// Written with LF, with CR LF and with CR LF but the last LF; every case must read the
// same from all.
const char* const kReadLines[] = {
    "orphan=before any section",
    "; comment [Screen] hidden=1",
    "[Screen]",
    "  Width = 1024  ",
    ";hidden=1",
    "title=\"  Quoted Title  \"",
    "single='x'",
    "mixed=\"a'",
    "quotedNum=\"12\"",
    "empty=",
    "blank =   ",
    "num5x=5x",
    "neg= -1",
    "plus=+7",
    "abc=abc",
    "big=99999999999",
    "small=-99999999999",
    "dup=first",
    "dup=second",
    "  [ Other ]\t",
    "dup=other",
    "[screen]",
    "dup=second-section",
    "only=in-second-section",
    "[Tabbed]",
    "\tkey\t=\ttab value\t",
};

// Every line gets the newline, the last one included, so the "cut" file below is made by dropping
// only the final byte.
std::string JoinLines(const char* newline) {
  std::string s;
  for (const char* line : kReadLines) s += std::string(line) + newline;
  return s;
}

// One IniGetString call. size is the buffer size passed in, and the expected return value is
// strlen(expected), which leaves out the terminator.
struct StringCase {
  const char* section;
  const char* key;
  const char* defaultValue;
  uint32_t size;
  const char* expected;
};

// Every size is at most 64, so out[size] stays inside the 65-byte test buffer. For example, size 3
// on "1024" leaves room for two characters and the terminator, which gives "10".
const StringCase kStringCases[] = {
    {"SCREEN", "WIDTH", "d", 64, "1024"},              // names ignore case, blanks trimmed
    {"screen", "Title", "d", 64, "  Quoted Title  "},  // one pair of quotes stripped
    {"Screen", "single", "d", 64, "x"},
    {"Screen", "mixed", "d", 64, "\"a'"},  // unmatched quotes stay
    {"Screen", "empty", "d", 64, ""},      // present but empty: not the default
    {"Screen", "blank", "d", 64, ""},
    {"Screen", "hidden", "d", 64, "d"},   // comments are not keys
    {"Screen", "dup", "d", 64, "first"},  // first key wins
    {"Screen", "only", "d", 64, "d"},     // first section wins
    {"other", "DUP", "d", 64, "other"},
    {"Tabbed", "KEY", "d", 64, "tab value"},
    {"Screen", "missing", "fallback", 64, "fallback"},
    {"Missing", "Width", "fallback", 64, "fallback"},
    {"Screen", "missing", nullptr, 64, ""},       // null default reads as ""
    {"Screen", "Width", "d", 3, "10"},            // cut to size - 1
    {"Screen", "missing", "fallback", 4, "fal"},  // the default is cut as well
    {"Screen", "Width", "d", 1, ""},
};

// Each case is read from section "SCREEN" of the same files as the string cases.
struct IntCase {
  const char* key;
  int32_t defaultValue;
  int32_t expected;
};

// Numbers are parsed from the leading digits ("5x" gives 5), and the quotes are stripped first
// ("\"12\"" gives 12). A key that is present but not numeric, or empty, gives 0 rather than the
// default. Only a missing key gives the default.
const IntCase kIntCases[] = {
    {"Width", 9, 1024},      {"num5x", 9, 5},      {"neg", 9, -1},
    {"plus", 9, 7},          {"abc", 9, 0},        {"empty", 9, 0},
    {"title", 9, 0},         {"quotedNum", 9, 12}, {"big", 9, INT32_MAX},  // clamped
    {"small", 9, INT32_MIN}, {"missing", 42, 42},  {"missing", -3, -3},
};

TEST(IniRead, ValuesAsTheSettingsCodeExpects) {
  TempDir dir;
  dir.Write("lf.ini", JoinLines("\n"));
  dir.Write("crlf.ini", JoinLines("\r\n"));
  // A CR LF file whose last line lost its LF: that line ends at its CR all the same.
  const std::string crlf = JoinLines("\r\n");
  // Dropping the last byte removes the final LF, so the last line ends in a bare CR.
  dir.Write("crlf-cut.ini", crlf.substr(0, crlf.size() - 1));
  for (const char* name : {"lf.ini", "crlf.ini", "crlf-cut.ini"}) {
    const std::string path = dir.File(name);
    for (const StringCase& c : kStringCases) {
      SCOPED_TRACE(std::string(name) + " [" + c.section + "] " + c.key + " size " +
                   std::to_string(c.size));
      // Filling the buffer with '#' shows whether anything was written at out[size], the first
      // byte the call may not touch.
      char out[65];  // one more than the largest size, to see a write past the end
      std::memset(out, '#', sizeof out);
      uint32_t n = IniGetString(c.section, c.key, c.defaultValue, out, c.size, path);
      EXPECT_STREQ(out, c.expected);
      EXPECT_EQ(n, std::strlen(c.expected));
      EXPECT_EQ(out[c.size], '#') << "wrote past out[size - 1]";
    }
    for (const IntCase& c : kIntCases) {
      SCOPED_TRACE(std::string(name) + " int " + c.key);
      // The section name's case differs from the file's "[Screen]" on purpose.
      EXPECT_EQ(IniGetInt("SCREEN", c.key, c.defaultValue, path), c.expected);
    }
  }
}

TEST(IniRead, MissingFileAndNullArgumentsGiveDefaults) {
  TempDir dir;
  dir.Write("a.ini", "[S]\nk=v\n");
  const std::string missing = dir.File("none.ini");
  const std::string present = dir.File("a.ini");
  // sizeof out is 8, which is larger than "def" plus its terminator, so the default fits uncut.
  char out[8] = "xxxxxxx";

  // A missing file gives the default, and the return value 3 is the length of "def".
  EXPECT_EQ(IniGetString("S", "k", "def", out, sizeof out, missing), 3u);
  EXPECT_STREQ(out, "def");
  EXPECT_EQ(IniGetInt("S", "k", 17, missing), 17);
  // A folder is not a readable settings file either.
  EXPECT_EQ(IniGetInt("S", "k", 17, dir.path()), 17);

  // A null section or key gives the default even though the file and the entry exist.
  EXPECT_EQ(IniGetString(nullptr, "k", "def", out, sizeof out, present), 3u);
  EXPECT_STREQ(out, "def");
  EXPECT_EQ(IniGetString("S", nullptr, "def", out, sizeof out, present), 3u);
  EXPECT_EQ(IniGetInt(nullptr, "k", 5, present), 5);
  EXPECT_EQ(IniGetInt("S", nullptr, 5, present), 5);

  // With no buffer there is nowhere to write, and the call returns 0.
  EXPECT_EQ(IniGetString("S", "k", "def", nullptr, 8, present), 0u);
  std::strcpy(out, "keep");
  // Size 0 leaves the buffer untouched, so "keep" survives.
  EXPECT_EQ(IniGetString("S", "k", "def", out, 0, present), 0u);
  EXPECT_STREQ(out, "keep");
}

// ---- Writing --------------------------------------------------------------

struct WriteCase {
  const char* what;
  // before and after are the whole file's bytes. A null key removes the whole section, and a null
  // value with a key removes that key.
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A replaced line is rewritten as name=value with the name as passed. For example, "  y = 2" in
// [A] becomes "Y=20", and the rest of the file keeps its bytes. Added lines take the file's own
// line ending, CR LF or LF. A new key goes right after the section's last key line, before any
// blank or comment lines that lead into the next section.
const WriteCase kWriteCases[] = {
    {"replace in place, keep CR LF and every other byte",
     "; head\r\n[A]\r\nx = 1 ; kept\r\n  y = 2\r\n\r\n[B]\r\ny=3\r\n", "a", "Y", "20",
     "; head\r\n[A]\r\nx = 1 ; kept\r\nY=20\r\n\r\n[B]\r\ny=3\r\n"},
    {"append after the section's last key line", "[A]\nx=1\n; note\ny=2\n\n; about B\n[B]\nz=3\n",
     "A", "w", "9", "[A]\nx=1\n; note\ny=2\nw=9\n\n; about B\n[B]\nz=3\n"},
    {"append to a section without keys", "[A]\n; c\n[B]\nz=3\n", "A", "k", "v",
     "[A]\nk=v\n; c\n[B]\nz=3\n"},
    {"append where the last line has no line end", "[A]\r\nx=1", "A", "y", "2",
     "[A]\r\nx=1\r\ny=2\r\n"},
    {"append where the last line lost its LF", "[A]\r\nx=1\r", "A", "y", "2",
     "[A]\r\nx=1\r\ny=2\r\n"},
    // x reads "1\r" before and after: the last CR is the line end, the one before it
    // the value's.
    {"append where the last line ends in two CRs", "[A]\nx=1\r\r", "A", "y", "2",
     "[A]\nx=1\r\r\ny=2\n"},
    {"create a section after a last line ending in two CRs", "[A]\nx=1\r\r", "C", "k", "v",
     "[A]\nx=1\r\r\n[C]\nk=v\n"},
    {"create the section at the end", "; top\n[A]\nx=1\n", "New", "k", "v",
     "; top\n[A]\nx=1\n[New]\nk=v\n"},
    {"create the section in a CR LF file", "[A]\r\nx=1", "C", "k", "v",
     "[A]\r\nx=1\r\n[C]\r\nk=v\r\n"},
    {"value written as given", "[A]\nx=1\n", "A", "x", "  \"q\" ;v", "[A]\nx=  \"q\" ;v\n"},
    {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
    {"first of duplicate sections and keys", "[A]\nx=1\nx=2\n[a]\nx=3\n", "a", "X", "5",
     "[A]\nX=5\nx=2\n[a]\nx=3\n"},
    {"byte-order mark kept", "\xEF\xBB\xBFx=0\n[A]\nx=1\n", "A", "x", "2",
     "\xEF\xBB\xBFx=0\n[A]\nx=2\n"},
    {"byte-order mark before the section", "\xEF\xBB\xBF[A]\nx=1\n", "A", "y", "2",
     "\xEF\xBB\xBF[A]\nx=1\ny=2\n"},
    {"remove a key", "[A]\r\nx=1\r\n; c\r\ny=2\r\n[B]\r\nx=3\r\n", "A", "X", nullptr,
     "[A]\r\n; c\r\ny=2\r\n[B]\r\nx=3\r\n"},
    {"remove a missing key", "[A]\nx=1\n", "A", "q", nullptr, "[A]\nx=1\n"},
    {"remove a section with its keys and comments", "; top\n[A]\nx=1\n; about A\n[B]\nz=3\n", "a",
     nullptr, nullptr, "; top\n[B]\nz=3\n"},
    {"remove the last section", "[A]\nx=1\n[B]\nz=3", "B", nullptr, nullptr, "[A]\nx=1\n"},
    {"remove a missing section", "[A]\nx=1\n", "Q", nullptr, "ignored", "[A]\nx=1\n"},
};

// Each row gets its own TempDir, so no row sees another row's file.
TEST(IniWrite, EditsOnlyTheEntry) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("t.ini", c.before);
    const std::string path = dir.File("t.ini");
    // What another entry reads stays as it was: [A] x, unless the row changes it.
    const bool changesAx =
        strcasecmp(c.section, "A") == 0 && (c.key == nullptr || strcasecmp(c.key, "x") == 0);
    // [A] x is read before and after the write, to prove the edit touched no other entry. Rows
    // that target [A] x, or remove all of [A], are left out of this check.
    char before[32] = {};
    IniGetString("A", "x", "(none)", before, sizeof before, path);
    // Every row expects true, including the removal of a key or section that does not exist.
    EXPECT_TRUE(IniWriteString(c.section, c.key, c.value, path));
    EXPECT_EQ(dir.Read("t.ini"), c.after);
    char after[32] = {};
    IniGetString("A", "x", "(none)", after, sizeof after, path);
    if (!changesAx) {
      EXPECT_STREQ(after, before);
    }
  }
}

TEST(IniWrite, CreatesTheFileAndReadsBack) {
  TempDir dir;
  const std::string path = dir.File("new.ini");
  // Removing from a file that does not exist does not create it.
  EXPECT_TRUE(IniWriteString("S", "k", nullptr, path));
  EXPECT_TRUE(IniWriteString("S", nullptr, nullptr, path));
  // -1 from access means the file is still absent after both removals.
  EXPECT_EQ(access(path.c_str(), F_OK), -1);

  EXPECT_TRUE(IniWriteString("Screen", "Width", "1024", path));
  EXPECT_TRUE(IniWriteString("Color", "RgbColor", "RGB565", path));
  EXPECT_TRUE(IniWriteString("SCREEN", "HEIGHT", "768", path));
  // "SCREEN" matches the existing [Screen] without regard to case, so HEIGHT joins that section
  // and the header keeps its first spelling. New sections go at the end, with LF line endings.
  EXPECT_EQ(dir.Read("new.ini"), "[Screen]\nWidth=1024\nHEIGHT=768\n[Color]\nRgbColor=RGB565\n");
  EXPECT_EQ(IniGetInt("screen", "height", 0, path), 768);
  char out[16];
  IniGetString("COLOR", "RGBCOLOR", "", out, sizeof out, path);
  EXPECT_STREQ(out, "RGB565");
}

TEST(IniWrite, ReplacesThroughATemporaryFile) {
  TempDir dir;
  dir.Write("t.ini", "[A]\nx=1\n");
  const std::string path = dir.File("t.ini");
  // An unusual mode is set so the test can see it carried over to the replacement file.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  EXPECT_TRUE(IniWriteString("A", "x", "2", path));

  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A different inode shows that the path now names a new file, not the old file rewritten.
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u) << "the file's mode is kept";
  // Only t.ini remains, so the temporary file did not outlive the call.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"t.ini"}) << "a temporary file was left";
}

TEST(IniWrite, WritesThroughASymbolicLink) {
  TempDir dir;
  dir.Write("real.ini", "[A]\nx=1\n");
  // link.ini points at real.ini, and the write goes through the link.
  ASSERT_EQ(symlink(dir.File("real.ini").c_str(), dir.File("link.ini").c_str()), 0);
  EXPECT_TRUE(IniWriteString("A", "x", "2", dir.File("link.ini")));
  struct stat info {};
  ASSERT_EQ(lstat(dir.File("link.ini").c_str(), &info), 0);
  // The link is still a link, and the new content lands in the file it points at.
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir.Read("real.ini"), "[A]\nx=2\n");
}

TEST(IniWrite, RefusesWhatWouldBreakTheFile) {
  TempDir dir;
  const std::string before = "[A]\nx=1\n";
  dir.Write("t.ini", before);
  const std::string path = dir.File("t.ini");
  // Each refused call logs one line naming IniWriteString, so six refusals give a count of 6.
  LogCapture log;
  // The newline would start a "[B]" header line in the file.
  EXPECT_FALSE(IniWriteString("A", "x", "1\n[B]", path));
  EXPECT_FALSE(IniWriteString("A", "x", "1\r", path));
  EXPECT_FALSE(IniWriteString("A", "x=y", "1", path));
  EXPECT_FALSE(IniWriteString("A]", "x", "1", path));
  EXPECT_FALSE(IniWriteString("A\n", "x", "1", path));
  // Unlike reading, where a null section gives the default, writing with one is refused.
  EXPECT_FALSE(IniWriteString(nullptr, "x", "1", path));
  EXPECT_EQ(dir.Read("t.ini"), before);
  EXPECT_EQ(log.CountContaining("IniWriteString"), 6u);
}

// A case for one write attempt. accepted says whether the write should succeed and read back as
// written.
struct NameCase {
  const char* section;
  const char* key;  // null: the case removes the section
  const char* value;
  bool accepted;
};

// Names the reader finds again are written; names it would not find as written, or
// that would change how the lines around them read, are refused.
const NameCase kNameCases[] = {
    {"A", "x", "v", true},
    {"A", "new", "v", true},
    {"A", "#hash", "v", true},  // '#' starts no comment for the reader
    {"A", "a]b", "v", true},
    {"A", "a[b", "v", true},
    {"A", "a;b", "v", true},
    {"A", "in ner", "v", true},
    {"A", "A", "[Z]", true},  // values are not parsed for headers
    {"A", "semi", ";v=w", true},
    {"New Section", "k", "v", true},
    {"S[1", "k", "v", true},
    {";S", "k", "v", true},
    {"#S", "k", "v", true},
    {"a=b", "k", "v", true},
    {"Z", "z", "v", true},
    {"A", "[Z]", "v", false},  // would read as the header of a second [Z]
    {"A", "[k", "v", false},
    {"A", ";k", "v", false},
    {"A", " k", "v", false},
    {"A", "k ", "v", false},
    {"A", "\tk", "v", false},
    {"A", "k\t", "v", false},
    {"A", "", "v", false},
    {"A", "  ", "v", false},
    {"A", "x=y", "v", false},
    {"A", "k\n", "v", false},
    {"A", "k", "v\r\n[B]", false},
    {"", "k", "v", false},
    {" A", "k", "v", false},
    {"A ", "k", "v", false},
    {"\tA", "k", "v", false},
    {"A]", "k", "v", false},
    {"]", "k", "v", false},
    {"A\n", "k", "v", false},
    {"A", " x", nullptr, false},  // removals are held to the same names
    {" A", nullptr, nullptr, false},
    {"", nullptr, nullptr, false},
};

TEST(IniWrite, WritesOnlyNamesThatReadBack) {
  TempDir dir;
  // [Z] exists from the start, so a key spelled "[Z]" would be taken for a second [Z] header.
  const char* const start = "[A]\nx=1\n[Z]\nz=1\n";
  dir.Write("t.ini", start);
  const std::string path = dir.File("t.ini");
  // "(missing)" makes a write that cannot be read back easy to spot.
  auto read = [&](const char* section, const char* key) {
    char out[64];
    IniGetString(section, key, "(missing)", out, sizeof out, path);
    return std::string(out);
  };
  // Counting '\n' catches a rewrite that adds a line instead of replacing one.
  auto lines = [&] {
    std::string data = dir.Read("t.ini");
    return std::count(data.begin(), data.end(), '\n');
  };

  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(std::string("[") + c.section + "] " + (c.key != nullptr ? c.key : "(null)"));
    const std::string before = dir.Read("t.ini");
    LogCapture log;
    bool ok = IniWriteString(c.section, c.key, c.value, path);
    if (!c.accepted) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(dir.Read("t.ini"), before);
      // Exactly one "refused" line is logged for each rejected call.
      EXPECT_EQ(log.CountContaining("IniWriteString: refused"), 1u);
      continue;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(c.section, c.key), c.value);
    // Writing the same name again replaces its line.
    const auto count = lines();
    // The value gets "2" appended, for example "[Z]" becomes "[Z]2", so the second write is told
    // apart from the first.
    const std::string again = std::string(c.value) + "2";
    EXPECT_TRUE(IniWriteString(c.section, c.key, again.c_str(), path));
    EXPECT_EQ(read(c.section, c.key), again);
    EXPECT_EQ(lines(), count);
    // Accepted writes log nothing at all.
    EXPECT_EQ(log.Count(), 0u);
  }

  // Every accepted write still reads back once all the others are in the file.
  for (const NameCase& c : kNameCases) {
    // The second write of each case left value + "2", which must still read back after all the
    // other names were added.
    if (!c.accepted) continue;
    SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
    EXPECT_EQ(read(c.section, c.key), std::string(c.value) + "2");
  }
}

TEST(IniWrite, MissingFolderFailsAndLogs) {
  TempDir dir;
  // None of the folders in this path exist.
  const std::string path = dir.File("no/such/folder/t.ini");
  LogCapture log;
  EXPECT_FALSE(IniWriteString("A", "x", "1", path));
  // The log line names the path that failed.
  EXPECT_EQ(log.CountContaining("no/such/folder"), 1u);
  // Neither a folder nor a temporary file was created.
  EXPECT_TRUE(dir.List().empty());
}

// A write that fails half-way (here: the file-size limit, which holds for root too)
// leaves the old file whole and no temporary file behind.
TEST(IniWrite, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string before = "[A]\nx=1\n";
  dir.Write("t.ini", before);
  const std::string path = dir.File("t.ini");

  // The old limit is saved so it can be put back after the call.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {};
  struct sigaction old {};
  // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending the
  // test process.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit small = saved;
  // The old file is 8 bytes, so it stays readable. The new one would be "[A]\nx=", 64 'v's and
  // "\n", which is 71 bytes and is cut off at 16.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  bool ok = true;
  {
    LogCapture log;
    // The temporary std::string lives until the end of the full expression, so its c_str() stays
    // valid during the call.
    ok = IniWriteString("A", "x", std::string(64, 'v').c_str(), path);
    EXPECT_EQ(log.CountContaining("IniWriteString"), 1u);
  }
  // The limit and the signal handler are restored before the file is read back and checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(ok);
  EXPECT_EQ(dir.Read("t.ini"), before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"t.ini"});
}

// Runs fn on a thread without effective capabilities: capabilities belong to each
// thread, and without them file permissions hold for root as well.
template <typename F>
void RunWithoutCapabilities(F fn) {
  // fn is captured by reference, and that is valid because the thread is joined before
  // RunWithoutCapabilities returns.
  std::thread thread([&] {
    __user_cap_header_struct header{};
    // The version 3 header makes the kernel fill _LINUX_CAPABILITY_U32S_3 data entries.
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // An ASSERT failure here returns from the lambda only, so fn is skipped, not run with
    // capabilities still held.
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // Only the effective sets are cleared. The permitted sets stay as they were, which capset
    // accepts.
    for (__user_cap_data_struct& d : data) d.effective = 0;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    fn();
  });
  thread.join();
}

TEST(IniWrite, ReadOnlyFolderFails) {
  TempDir dir;
  dir.Write("t.ini", "[A]\nx=1\n");
  // 0555 takes the write bit off the folder, so no new file can be made in it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  LogCapture log;
  bool ok = true;
  RunWithoutCapabilities([&] { ok = IniWriteString("A", "x", "2", dir.File("t.ini")); });
  // The folder gets its write bit back before the checks, whatever the write returned.
  chmod(dir.path().c_str(), 0755);
  EXPECT_FALSE(ok);
  // The failure comes from the read-only folder, where the temporary file would be made, and not
  // from t.ini itself.
  EXPECT_EQ(log.CountContaining("cannot create a temporary file"), 1u);
  EXPECT_EQ(dir.Read("t.ini"), "[A]\nx=1\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"t.ini"});
}

}  // namespace
