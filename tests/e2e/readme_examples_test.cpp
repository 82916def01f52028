// The README's command examples as a reader copies them. Every shell block says what it
// needs (its info string: "sh setup", "sh alone", "sh host", "sh display" or "sh lan"), so
// a new example cannot slip in unclassified. Each "sh alone" block then runs as written,
// with bash -euo pipefail, in a scratch tree laid out like a built checkout of this one
// (the test build's programs in build/bin/, build/bin/client/ and build/tools/, the
// scripts, resources, kor.secrets and README next to them), without a display, host or
// build step; it must exit 0 and leave the files of the programs' folders as it found them
// (folders an example makes there are its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/client_fixture.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kSource = GUI_SOURCE_DIR;
const fs::path kBin = GUI_BIN_DIR;
const fs::path kTools = GUI_TOOLS_DIR;
const char* const kKinds[] = {"setup", "alone", "host", "display", "lan"};

// Generous: a block that is merely slow on a loaded machine still passes.
constexpr int kBlockSeconds = 120;
// Output lines shown of a failed block.
constexpr size_t kTailLines = 30;

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// ---- The README's fenced blocks ----

struct Block {
  int line = 0;      // of the opening fence, counted from 1
  std::string info;  // the rest of the opening fence's line
  std::string text;  // the lines, less the opening fence's indentation
};

// Fenced blocks (``` lines), also those indented inside list items; *unclosed is the line
// of a block still open at the end (0: none).
std::vector<Block> FencedBlocks(const std::string& markdown, int* unclosed) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  bool open = false;
  size_t indent = 0;
  int number = 0;
  *unclosed = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = TrimEnd(line);
    const size_t start = line.find_first_not_of(' ');
    const bool fence = start != std::string::npos && line.compare(start, 3, "```") == 0;
    if (!open) {
      if (fence) {
        blocks.push_back({number, TrimEnd(line.substr(start + 3)), ""});
        open = true;
        indent = start;
      }
      continue;
    }
    if (fence && line.find_first_not_of('`', start) == std::string::npos) {
      open = false;
      continue;
    }
    const size_t strip = std::min(indent, start == std::string::npos ? line.size() : start);
    blocks.back().text += line.substr(strip) + "\n";
  }
  if (open) *unclosed = blocks.back().line;
  return blocks;
}

std::vector<Block> ReadmeBlocks(int* unclosed) {
  return FencedBlocks(testsupport::ReadWholeFile(kSource / "README.md"), unclosed);
}

// "" when the block says what it is: any language, and for "sh" exactly one known kind.
std::string ClassificationProblem(const Block& block) {
  const std::vector<std::string> words = Words(block.info);
  if (words.empty()) return "a block without a language (```sh alone, ```text, ...)";
  if (words[0] != "sh") return "";
  if (words.size() == 2) {
    for (const char* kind : kKinds) {
      if (words[1] == kind) return "";
    }
  }
  return "```" + block.info +
         ": a shell block names exactly one of setup, alone, host, display, lan";
}

bool IsAlone(const Block& block) {
  const std::vector<std::string> words = Words(block.info);
  return words.size() == 2 && words[0] == "sh" && words[1] == "alone";
}

// ---- The scratch tree ----

// A folder inside the test build's folder (so the programs can be hard-linked into it),
// removed with everything in it at the end.
class ScratchTree {
 public:
  ScratchTree() {
    std::string pattern = (kBin.parent_path() / "readme-examples-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchTree() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The regular files of a build folder (not its subfolders, nor what CMake leaves there):
// programs hard-linked, so that one that finds its folder through /proc/self/exe finds
// the copy's; the rest copied, so that an example writing them changes only the copy.
void PlaceFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.ends_with(".cmake")) continue;
    const fs::path target = to / name;
    std::error_code ec;
    if ((entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none) {
      fs::create_hard_link(entry.path(), target, ec);
    } else {
      fs::copy_file(entry.path(), target, ec);
    }
    ASSERT_FALSE(ec) << entry.path() << " -> " << target << ": " << ec.message();
  }
}

void MakeTree(const fs::path& tree) {
  ASSERT_NO_FATAL_FAILURE(PlaceFiles(kBin, tree / "build/bin"));
  ASSERT_NO_FATAL_FAILURE(PlaceFiles(kBin / "client", tree / "build/bin/client"));
  ASSERT_NO_FATAL_FAILURE(PlaceFiles(kTools, tree / "build/tools"));
  fs::create_directory_symlink(kSource / "scripts", tree / "scripts");
  fs::create_directory_symlink(kSource / "resources", tree / "resources");
  fs::copy_file(kBin / "kor.secrets", tree / "kor.secrets");
  fs::copy_file(kSource / "README.md", tree / "README.md");
}

// A file's size and FNV-1a digest: what shows that an example rewrote it, without holding
// the programs' bytes (some 90 MB each in a sanitizer build).
struct Fingerprint {
  uintmax_t size = 0;
  uint64_t digest = 14695981039346656037u;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(const fs::path& path) {
  Fingerprint print;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const size_t count = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < count; ++i) {
      print.digest = (print.digest ^ static_cast<uint8_t>(chunk[i])) * 1099511628211u;
    }
    print.size += count;
  }
  return print;
}

// Every regular file directly in these folders, by path.
std::map<fs::path, Fingerprint> FilesOf(const std::vector<fs::path>& folders) {
  std::map<fs::path, Fingerprint> files;
  for (const fs::path& folder : folders) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files[entry.path()] = FingerprintOf(entry.path());
    }
  }
  return files;
}

// ---- Running a block ----

struct BlockRun {
  int status = -1;  // exit code, 128 + signal, -1 when it did not end in time
  std::string out;
  std::string err;
};

// bash -euo pipefail -c TEXT in tree, in a process group of its own, without a display
// and without the run scripts' install and build step; standard input is /dev/null. The
// group is killed once the block has ended or its time is up, so nothing it started in
// the background outlives it.
BlockRun RunBlock(const std::string& text, const fs::path& tree, const testsupport::TempDir& logs) {
  std::vector<std::string> args = {"/bin/bash", "-euo", "pipefail", "-c", text};
  std::vector<std::string> env = {"GUI_RUN_NO_BUILD=1"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string line = *variable;
    if (!line.starts_with("DISPLAY=") && !line.starts_with("GUI_RUN_NO_BUILD=")) {
      env.push_back(line);
    }
  }
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string out = logs.File("block.out"), err = logs.File("block.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, tree.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  BlockRun run;
  if (spawned != 0) {
    run.err = std::string("bash did not start: ") + strerror(spawned);
    return run;
  }
  // The shell is reaped only after its group is killed: until then the group's id stays
  // its own.
  const bool ended = testsupport::WaitUntil(
      [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
      },
      std::chrono::seconds(kBlockSeconds), std::chrono::milliseconds(20));
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (ended) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = logs.Read("block.out");
  run.err = logs.Read("block.err");
  return run;
}

std::string Tail(const std::string& text) {
  size_t at = text.size();
  for (size_t lines = 0; at > 0 && lines <= kTailLines; --at) {
    if (text[at - 1] == '\n') ++lines;
  }
  return at == 0 ? text : "[...]\n" + text.substr(at + 1);
}

std::string Report(const Block& block, const BlockRun& run) {
  std::ostringstream report;
  report << "README.md line " << block.line << ", ```" << block.info << ":\n"
         << block.text << "----\n";
  if (run.status == -1) {
    report << "still running after " << kBlockSeconds << " s: its process group was killed\n";
  } else {
    report << "exit status " << run.status << "\n";
  }
  report << "---- stdout\n" << Tail(run.out) << "---- stderr\n" << Tail(run.err);
  return report.str();
}

// ---- Cases ----

TEST(ReadmeExamples, EveryShellBlockSaysWhatItNeeds) {
  int unclosed = 0;
  const std::vector<Block> blocks = ReadmeBlocks(&unclosed);
  EXPECT_EQ(unclosed, 0) << "README.md line " << unclosed << ": the block is never closed";
  size_t alone = 0;
  for (const Block& block : blocks) {
    const std::string problem = ClassificationProblem(block);
    EXPECT_TRUE(problem.empty()) << "README.md line " << block.line << ": " << problem;
    if (IsAlone(block)) ++alone;
  }
  EXPECT_GE(alone, 2u) << "README.md's ```sh alone blocks, of " << blocks.size() << " blocks";
}

TEST(ReadmeExamples, AloneBlocksRunAndLeaveTheProgramsFoldersAsTheyFoundThem) {
  int unclosed = 0;
  std::vector<Block> blocks = ReadmeBlocks(&unclosed);
  std::erase_if(blocks, [](const Block& block) { return !IsAlone(block); });
  ASSERT_GE(blocks.size(), 2u) << "README.md's ```sh alone blocks";

  const ScratchTree tree;
  ASSERT_FALSE(tree.path().empty()) << "no scratch folder in " << kBin.parent_path();
  ASSERT_NO_FATAL_FAILURE(MakeTree(tree.path()));
  const std::vector<fs::path> programFolders = {tree.path() / "build/bin",
                                                tree.path() / "build/bin/client"};
  const std::map<fs::path, Fingerprint> before = FilesOf(programFolders);

  const testsupport::TempDir logs;
  for (const Block& block : blocks) {
    const BlockRun run = RunBlock(block.text, tree.path(), logs);
    EXPECT_EQ(run.status, 0) << Report(block, run);
  }

  // The next run starts from the same programs and settings.
  const std::map<fs::path, Fingerprint> after = FilesOf(programFolders);
  std::string changed;
  for (const auto& [path, print] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      changed += "  " + fs::relative(path, tree.path()).string() + " (removed)\n";
    } else if (now->second != print) {
      changed += "  " + fs::relative(path, tree.path()).string() + " (changed)\n";
    }
  }
  // A settings file a program writes on its way out (WPXMenu.ini) is read by the next run.
  for (const auto& [path, print] : after) {
    if (!before.contains(path)) {
      changed += "  " + fs::relative(path, tree.path()).string() + " (added)\n";
    }
  }
  EXPECT_TRUE(changed.empty()) << "files the examples changed:\n" << changed;
}

}  // namespace
