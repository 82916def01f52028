#include "common/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr char kTemporaryInfix[] = ".tmp.";
constexpr size_t kRandomLength = 6;  // the XXXXXX of the pattern
// A temporary file untouched this long has no replacement writing it any more.
constexpr time_t kStaleSeconds = 60;

bool IsRandomCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether name is what Begin makes for the target named base: base, ".tmp.", and six
// characters that mkstemp picks from.
bool IsTemporaryOf(const char* name, const std::string& base) {
  const size_t length = std::strlen(name);
  const size_t prefix = base.size() + sizeof kTemporaryInfix - 1;
  if (length != prefix + kRandomLength || base.compare(0, base.size(), name, base.size()) != 0 ||
      std::strncmp(name + base.size(), kTemporaryInfix, sizeof kTemporaryInfix - 1) != 0) {
    return false;
  }
  for (size_t i = prefix; i < length; ++i) {
    if (!IsRandomCharacter(name[i])) return false;
  }
  return true;
}

// A process killed between making its temporary file and the rename leaves that file (a
// whole copy of the contents) for good. Each replacement removes the ones of its own
// target: regular files of ours, never a link (not followed either), left untouched a
// minute, so that a replacement another process is making now keeps its file.
void RemoveStaleTemporaries(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, base)) continue;
    struct stat info {};
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid() || now - info.st_mtime < kStaleSeconds) {
      continue;
    }
    unlinkat(fd, entry->d_name, 0);
  }
  closedir(dir);
}

bool Fail(FileReplacement* r, const char* step) {
  r->failedStep = step;
  r->error = errno;
  FileReplacementAbandon(r);
  return false;
}

}  // namespace

mode_t FileReplacementMode(const std::string& path, mode_t fallback) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return fallback;
}

bool FileReplacementBegin(FileReplacement* r, const std::string& target, mode_t mode) {
  r->target = target;
  r->failedStep = nullptr;
  r->error = 0;
  // Beside the target, so the rename stays within one file system.
  std::string pattern = target + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL: an existing name, a link included, is refused.
  r->fd = mkostemp(name.data(), O_CLOEXEC);
  if (r->fd < 0) {
    r->failedStep = "create a temporary file";
    r->error = errno;
    return false;
  }
  r->temporary = name.data();
  // The file is made 0600; widen (or keep) it to what the target is to have.
  if (fchmod(r->fd, mode) != 0) return Fail(r, "set the temporary file's mode");
  return true;
}

bool FileReplacementWrite(FileReplacement* r, const void* data, size_t size) {
  if (r->fd < 0) {
    errno = EBADF;
    return Fail(r, "write the temporary file");
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(r->fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(r, "write the temporary file");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FileReplacementFinish(FileReplacement* r) {
  if (r->fd < 0) {
    errno = EBADF;
    return Fail(r, "write the temporary file");
  }
  // Without the sync a crash after the rename can leave an empty file in the old one's place.
  if (fsync(r->fd) != 0) return Fail(r, "sync the temporary file");
  const int fd = r->fd;
  r->fd = -1;
  if (close(fd) != 0) return Fail(r, "close the temporary file");
  return true;
}

bool FileReplacementCommit(FileReplacement* r) {
  if (r->temporary.empty()) {
    errno = ENOENT;
    return Fail(r, "rename the temporary file over it");
  }
  if (r->fd >= 0 && !FileReplacementFinish(r)) return false;
  if (rename(r->temporary.c_str(), r->target.c_str()) != 0)
    return Fail(r, "rename the temporary file over it");
  r->temporary.clear();
  const int saved = errno;
  RemoveStaleTemporaries(r->target);
  errno = saved;
  return true;
}

void FileReplacementAbandon(FileReplacement* r) {
  const int saved = errno;
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (!r->temporary.empty()) unlink(r->temporary.c_str());
  r->temporary.clear();
  errno = saved;
}

bool ReplaceFileWith(const std::string& target, const void* data, size_t size, mode_t mode,
                     FileReplacement* out) {
  FileReplacement local;
  FileReplacement* r = out != nullptr ? out : &local;
  return FileReplacementBegin(r, target, mode) && FileReplacementWrite(r, data, size) &&
         FileReplacementCommit(r);
}
