// projectgen: makes host/project/project_tables.cpp from the readable sources in
// host/project/data/ (or a generic project's table file from a folder with pages.txt) (images drawn
// from text or read from PNG files, the tables of the screens, the demonstration's steps and
// positions). Every rule is checked before anything is written; a source that breaks one is named
// with its line and the output is left as it was. The same sources always give the same bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/log.h"
#include "common/usage.h"
#include "tools/projectgen/gen.h"

namespace {

struct Options {
  std::string data = PROJECTGEN_DATA_DIR;
  std::string out = PROJECTGEN_OUT_FILE;
  bool help = false;
};

const char kUsage[] =
    "usage: projectgen [--data DIR] [--out FILE] [--help]\n"
    "  --data DIR  the readable sources (default: host/project/data of the tree); a\n"
    "              folder with pages.txt is a generic project (its pages and children\n"
    "              as records of the parts library's classes)\n"
    "  --out FILE  the table file written (default: project_tables.cpp beside this\n"
    "              program in the build folder; --out host/project/project_tables.cpp\n"
    "              replaces the tree's own); the path written is printed\n"
    "  --help      print this and stop\n"
    "A source breaking a rule is named with its line on standard error and nothing is\n"
    "written. Exit codes: 0 written, 1 refused or not writable, 2 wrong usage.\n";

// 0 parsed, 2 wrong usage.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return 0;
    }
    if (arg == "--data" || arg == "--out") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        PrintRefusedCommandLine("projectgen", arg + " needs a value", kUsage);
        return 2;
      }
      (arg == "--data" ? o->data : o->out) = argv[++i];
      continue;
    }
    PrintRefusedCommandLine("projectgen", "unknown option " + arg, kUsage);
    return 2;
  }
  return 0;
}

// Written beside the target and renamed over it, so a failed write leaves the old file.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      LOG_ERROR("PROJECTGEN", "cannot write %s", temp.c_str());
      return false;
    }
    out << text;
    out.close();
    if (!out) {
      LOG_ERROR("PROJECTGEN", "cannot write %s", temp.c_str());
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    LOG_ERROR("PROJECTGEN", "cannot replace %s", path.c_str());
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int rc = Parse(argc, argv, &options); rc != 0) {
    return rc;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string text;
  try {
    if (projectgen::IsGenericProject(options.data)) {
      text = projectgen::WriteGenericTables(projectgen::ReadGenericProject(options.data));
    } else {
      text = projectgen::WriteTables(projectgen::ReadProject(options.data));
    }
  } catch (const projectgen::SourceError& e) {
    LOG_ERROR("PROJECTGEN", "%s:%d: %s", e.file.c_str(), e.line, e.what());
    return 1;
  }
  if (!WriteFile(options.out, text)) {
    return 1;
  }
  std::printf("projectgen: wrote %s\n", options.out.c_str());
  return 0;
}
