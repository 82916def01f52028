// File output by uri (a file path as configured; relative to the working directory).
// Files the middleware rewrites are written to "<uri>_temp" first and then take the
// old file's place (KorStorageWriterReplace).
#pragma once

#include <cstdint>
#include <cstdio>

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
// New text "<uri>_temp" (free with KorFree); null for a null uri or no memory.
char* KorStorageWriterCreateTemporaryUri(const char* uri);
// 0 when the file was removed or did not exist; -6; -7.
int32_t KorStorageWriterErase(const char* uri);
// Gives the old file the new name, replacing a file of that name in one step (no moment
// without a file). 0; -6 (both files stay); -7.
int32_t KorStorageWriterRename(const char* oldUri, const char* newUri);

// Writes the whole file through the callback into "<uri>_temp"; on success the temporary
// file replaces uri, on failure it is erased and the old file stays. The callback answers
// 0 or a negative code, which is returned.
using KorStorageWriteFunction = int32_t (*)(KorStorageWriter* writer, void* context);
int32_t KorStorageWriterReplace(const char* uri, uint8_t binary, KorStorageWriteFunction write,
                                void* context);
