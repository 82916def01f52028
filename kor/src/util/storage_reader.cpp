/*
 * Wraps a C stream opened for reading, either in whole blocks or in single lines. Text readers
 * skip a leading UTF-8 byte-order mark when created and treat CR LF as one line end when reading
 * lines; binary readers keep every byte. Line reading bounds each line by the caller's buffer. An
 * over-long line is consumed and refused whole, so the next call starts on the following line.
 */
#include "kor/src/util/storage_reader.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

// A UTF-8 byte-order mark at the start of a text file is not part of its first line.
void SkipByteOrderMark(FILE* fp) {
  unsigned char head[3] = {};
  size_t n = fread(head, 1, sizeof head, fp);
  // With fewer than three bytes or any other start, the stream goes back to its first byte, so
  // short files lose nothing.
  if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return;
  rewind(fp);
}

}  // namespace

KorStorageReader* KorStorageReaderCreate(const char* uri, uint8_t binary) {
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderCreate - url=NULL");
    return nullptr;
  }
  // The file is always opened "rb", so the C library translates no newlines; text handling is done
  // in ReadLine.
  FILE* fp = fopen(uri, "rb");
  if (fp == nullptr) {
    KOR_LOG(KOR_LOG_INFO, "fopen(%s) - error=%d", uri, errno);
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorStorageReader));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pStorageReader=NULL");
    fclose(fp);
    return nullptr;
  }
  auto* reader = new (mem) KorStorageReader;
  reader->fp = fp;
  // Any value other than 1 selects text handling.
  reader->text = binary != 1;
  if (reader->text) SkipByteOrderMark(fp);
  return reader;
}

void KorStorageReaderDestroy(KorStorageReader* reader) {
  if (reader == nullptr) return;
  if (reader->fp != nullptr) fclose(reader->fp);
  reader->~KorStorageReader();
  KorFree(reader);
}

int64_t KorStorageReaderGetSize(KorStorageReader* reader) {
  if (reader == nullptr || reader->fp == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderGetSize -pStorageReader=%p(->fp=%p)",
            static_cast<void*>(reader),
            static_cast<void*>(reader == nullptr ? nullptr : reader->fp));
    return -1;
  }
  // The current position is saved and restored, so the size query leaves reading where it was. The
  // size is the offset of the end.
  long at = ftell(reader->fp);
  if (at < 0) {
    KOR_LOG(KOR_LOG_ERROR, "ftell %ld", at);
    return -1;
  }
  if (fseek(reader->fp, 0, SEEK_END) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "fseek %d", errno);
    return -1;
  }
  long size = ftell(reader->fp);
  if (fseek(reader->fp, at, SEEK_SET) != 0 || size < 0) {
    KOR_LOG(KOR_LOG_ERROR, "fseek %d, size=%ld", errno, size);
    return -1;
  }
  return size;
}

bool KorStorageReaderIsEof(KorStorageReader* reader) {
  if (reader == nullptr || reader->fp == nullptr) return false;
  // Peeks at one byte and pushes it back, so the next read still sees it.
  int c = fgetc(reader->fp);
  if (c == EOF) return true;
  ungetc(c, reader->fp);
  return false;
}

int32_t KorStorageReaderRead(KorStorageReader* reader, void* buffer, uint32_t n) {
  if (reader == nullptr || reader->fp == nullptr || buffer == nullptr || n > INT32_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderRead - pStorageReader=%p, pBuffer=%p, n=%u",
            static_cast<void*>(reader), buffer, n);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The whole buffer is zeroed first, so bytes past a short read are 0. A short read without a
  // stream error is treated as the end of the file and returns the count.
  memset(buffer, 0, n);
  size_t got = fread(buffer, 1, n, reader->fp);
  if (got < n && ferror(reader->fp) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "fread - error=%d", errno);
    return KOR_ERR_IO;
  }
  return static_cast<int32_t>(got);
}

int32_t KorStorageReaderReadLine(KorStorageReader* reader, char* buffer, uint32_t size) {
  if (reader == nullptr || reader->fp == nullptr || buffer == nullptr || size < 2 ||
      size > INT32_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderReadLine - pStorageReader=%p, pBuffer=%p, size=%u",
            static_cast<void*>(reader), static_cast<void*>(buffer), size);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  FILE* fp = reader->fp;
  // With size 10, a line keeps up to 8 characters; the line feed and the NUL fill the last two
  // bytes.
  const uint32_t limit = size - 2;  // characters besides the line feed and the NUL
  uint32_t length = 0;
  uint32_t total = 0;  // characters of the whole line, counted past the limit
  bool lineFeed = false;
  for (;;) {
    int c = fgetc(fp);
    if (c == EOF) break;
    if (c == '\n') {
      lineFeed = true;
      break;
    }
    // In text mode, a CR followed by LF ends the line and the CR is dropped. A lone CR is kept as
    // a character, and the byte after it is pushed back.
    if (c == '\r' && reader->text) {
      int next = fgetc(fp);
      if (next == '\n') {
        lineFeed = true;
        break;
      }
      if (next != EOF) ungetc(next, fp);
    }
    // total keeps counting after the buffer fills, so an over-long line is still measured. It
    // stops at UINT32_MAX rather than wrapping.
    if (total < UINT32_MAX) ++total;
    if (length < limit) buffer[length++] = static_cast<char>(c);
  }
  if (ferror(fp) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderReadLine - read error=%d", errno);
    buffer[0] = '\0';
    return KOR_ERR_IO;
  }
  // With size 10, a 9-character line gives total 9, above the limit of 8, and is refused after its
  // line feed has already been read.
  if (total > limit) {
    // Refused whole: its tail must never come back as a line of its own.
    KOR_LOG(KOR_LOG_ERROR, "KorStorageReaderReadLine - line of %u characters refused (at most %u)",
            total, limit);
    buffer[0] = '\0';
    return KOR_ERR_BUFFER_TOO_SMALL;
  }
  // The line feed goes into the byte reserved for it. A last line without one is returned bare,
  // and a result of 0 with an empty buffer means the end of the file.
  if (lineFeed) buffer[length++] = '\n';
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}
