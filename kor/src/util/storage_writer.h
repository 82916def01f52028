// File output by uri (a file path as configured; relative to the working directory).
// Files the middleware rewrites are written to a fresh temporary file beside them first,
// which then takes the old file's place (KorStorageWriterReplace, common/file_replace.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/file_replace.h"

struct KorStorageWriter {
  FILE* fp = nullptr;
};

// Mode "wb"/"ab" when binary is 1, text "w"/"a" otherwise. Null on failure (logged).
KorStorageWriter* KorStorageWriterCreate(const char* uri, uint8_t binary, uint8_t append);
// Writes the text (and a line feed when addLineFeed is 1) and flushes. 0; -6; -7.
int32_t KorStorageWriterWrite(KorStorageWriter* writer, const char* text, uint8_t addLineFeed);
// Writes and flushes. 0; -6; -7 for null or size 0.
int32_t KorStorageWriterWriteBuffer(KorStorageWriter* writer, const void* bytes, uint32_t size);
// Closes and frees (null ignored). 0, or -6 when closing failed (data may be lost).
int32_t KorStorageWriterDestroy(KorStorageWriter* writer);
// New text "<uri>_temp" (free with KorFree); null for a null uri or no memory. A name
// anyone can guess: files are never written through it (see KorStorageWriterReplace).
char* KorStorageWriterCreateTemporaryUri(const char* uri);
// 0 when the file was removed or did not exist; -6; -7.
int32_t KorStorageWriterErase(const char* uri);
// Gives the old file the new name, replacing a file of that name in one step (no moment
// without a file). 0; -6 (both files stay); -7.
int32_t KorStorageWriterRename(const char* oldUri, const char* newUri);

// Writes the whole file through the callback into a new temporary file beside uri (made
// exclusively under a random name, with the old file's mode or 0644); on success it is
// synced and replaces uri, on failure it is removed and the old file stays. The callback
// answers 0 or a negative code, which is returned; -6 for file errors.
using KorStorageWriteFunction = int32_t (*)(KorStorageWriter* writer, void* context);
int32_t KorStorageWriterReplace(const char* uri, uint8_t binary, KorStorageWriteFunction write,
                                void* context);

// The steps of KorStorageWriterReplace, for a caller that replaces several files together.
// A writer on the new temporary file of uri; null (logged) when it cannot be made.
KorStorageWriter* KorStorageWriterCreateReplacement(const char* uri, uint8_t binary,
                                                    FileReplacement* replacement);
// Closes the writer. When result is 0 the temporary file is synced and closed, ready for
// KorStorageWriterCommitReplacement; otherwise, or when that fails, it is removed. Returns
// result, or -6 when closing or syncing failed.
int32_t KorStorageWriterFinishReplacement(KorStorageWriter* writer, FileReplacement* replacement,
                                          int32_t result);
// Renames the finished temporary file over its target. 0; -6 (the temporary file removed,
// the target as it was).
int32_t KorStorageWriterCommitReplacement(FileReplacement* replacement);
