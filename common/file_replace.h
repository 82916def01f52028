// Replacing a file whole. The new contents go to a fresh file beside the target whose
// name ends in random characters and which is made with exclusive creation, so a file or
// symbolic link that someone planted at a guessable name is never opened or followed.
// The file is synced to disk and then renamed over the target: readers (and a crash)
// find the old file or the whole new one. On failure the temporary file is removed and
// the old file stays. Every group that rewrites files uses this one helper; it does not
// log, so that each caller reports through its own log line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct FileReplacement {
  std::string target;
  std::string temporary;  // empty until made, and again once renamed or removed
  int fd = -1;            // the temporary file, open for writing
  // What could not be done ("create a temporary file", "write the temporary file", ...)
  // and its errno.
  const char* failedStep = nullptr;
  int error = 0;
};

// The permission bits a replacement of path keeps: the existing file's, else fallback.
mode_t FileReplacementMode(const std::string& path, mode_t fallback);

// Makes the temporary file beside target with the given permission bits (not narrowed
// by the umask). False, with the step and errno set, when it cannot be made.
bool FileReplacementBegin(FileReplacement* r, const std::string& target, mode_t mode);
// Writes all bytes (retrying short writes). False with the step and errno set.
bool FileReplacementWrite(FileReplacement* r, const void* data, size_t size);
// Syncs and closes the temporary file (for callers that replace several files together
// and rename only once all are written). On failure the temporary file is removed.
bool FileReplacementFinish(FileReplacement* r);
// Finishes the temporary file when still open and renames it over the target; then
// removes the target's temporary files that a killed process left (over a minute old).
// On failure the temporary file is removed and the target stays as it was.
bool FileReplacementCommit(FileReplacement* r);
// Closes and removes the temporary file; the target stays as it was. Harmless twice.
void FileReplacementAbandon(FileReplacement* r);

// Begin, write and commit in one. out (optional) receives the step and errno of a failure.
bool ReplaceFileWith(const std::string& target, const void* data, size_t size, mode_t mode,
                     FileReplacement* out = nullptr);
