// File input by uri. Text files are UTF-8 (the code page lines are handed on in, too):
// a byte-order mark at the start and a CR before LF are dropped.
#pragma once

#include <cstdint>
#include <cstdio>

struct KorStorageReader {
  FILE* fp = nullptr;
  bool text = false;
};

// Mode "rb" when binary is 1, else text. Null on failure; an open failure logs at level 3
// since callers probe optional files.
KorStorageReader* KorStorageReaderCreate(const char* uri, uint8_t binary);
// Closes and frees (null ignored).
void KorStorageReaderDestroy(KorStorageReader* reader);
// Size in bytes, the position kept; -1 on failure.
int64_t KorStorageReaderGetSize(KorStorageReader* reader);
// True when no byte is left (false for null).
bool KorStorageReaderIsEof(KorStorageReader* reader);
// Clears n bytes of the buffer and reads up to n. Bytes read; -6 read error; -7.
int32_t KorStorageReaderRead(KorStorageReader* reader, void* buffer, uint32_t n);
// Reads one line into the buffer with its line feed (when it has one). A line takes at most
// size - 2 characters besides the line feed; a longer one is skipped whole (one log line),
// the buffer holds "" and the result is -13. Returns the byte length; 0 with "" at the end
// of the file; -6 read error; -7 for null arguments or size below 2.
int32_t KorStorageReaderReadLine(KorStorageReader* reader, char* buffer, uint32_t size);
