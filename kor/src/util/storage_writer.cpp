/*
 * Writes files through C streams, either straight to the path or by way of a FileReplacement that
 * stands in for the target until it is committed. Plain writers open the file with fopen in write
 * or append mode and flush after every write. The replacement path runs in a fixed order.
 * CreateReplacement begins the replacement and wraps a duplicate of its descriptor in a stream.
 * The caller then writes. FinishReplacement closes the stream and either finishes or abandons the
 * replacement, and CommitReplacement puts the result in place. KorStorageWriterReplace chains
 * these steps around one write callback.
 */
#include "kor/src/util/storage_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr char kTemporarySuffix[] = "_temp";

}  // namespace

KorStorageWriter* KorStorageWriterCreate(const char* uri, uint8_t binary, uint8_t append) {
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCreate - url=NULL");
    return nullptr;
  }
  // Only binary 1 selects the "b" modes. Without append, the "w" modes truncate an existing file.
  const char* mode = binary == 1 ? (append != 0 ? "ab" : "wb") : (append != 0 ? "a" : "w");
  FILE* fp = fopen(uri, mode);
  if (fp == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "fopen(%s) - error=%d", uri, errno);
    return nullptr;
  }
  void* mem = KorMalloc(nullptr, sizeof(KorStorageWriter));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - pStorageWriter=NULL");
    fclose(fp);
    return nullptr;
  }
  auto* writer = new (mem) KorStorageWriter;
  writer->fp = fp;
  return writer;
}

int32_t KorStorageWriterWrite(KorStorageWriter* writer, const char* text, uint8_t addLineFeed) {
  if (writer == nullptr || writer->fp == nullptr || text == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterWrite - pStorageWriter=%p, pBuffer=%p",
            static_cast<void*>(writer), static_cast<const void*>(text));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // fputs writes the text without its NUL and adds no line feed; a negative result signals an
  // error.
  if (fputs(text, writer->fp) < 0) {
    KOR_LOG(KOR_LOG_ERROR, "fputs - error=%d", errno);
    return KOR_ERR_IO;
  }
  if (addLineFeed != 0 && fputc('\n', writer->fp) == EOF) {
    KOR_LOG(KOR_LOG_ERROR, "fputc - error=%d", errno);
    return KOR_ERR_IO;
  }
  // Every write is flushed, so a buffered write error shows up in this call's result.
  if (fflush(writer->fp) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "fflush - error=%d", errno);
    return KOR_ERR_IO;
  }
  return KOR_OK;
}

int32_t KorStorageWriterWriteBuffer(KorStorageWriter* writer, const void* bytes, uint32_t size) {
  // An empty buffer is refused as an argument error, not treated as a write of nothing.
  if (writer == nullptr || writer->fp == nullptr || bytes == nullptr || size == 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterWriteBuffer - pStorageWriter=%p, pBuffer=%p, size = %u",
            static_cast<void*>(writer), bytes, size);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (fwrite(bytes, 1, size, writer->fp) != size) {
    KOR_LOG(KOR_LOG_ERROR, "fwrite - error=%d", errno);
    return KOR_ERR_IO;
  }
  if (fflush(writer->fp) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "fflush - error=%d", errno);
    return KOR_ERR_IO;
  }
  return KOR_OK;
}

int32_t KorStorageWriterDestroy(KorStorageWriter* writer) {
  if (writer == nullptr) return KOR_OK;
  int32_t result = KOR_OK;
  // The record is freed even when fclose fails; the failure only changes the result.
  if (writer->fp != nullptr && fclose(writer->fp) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "fclose - error=%d", errno);
    result = KOR_ERR_IO;
  }
  writer->~KorStorageWriter();
  KorFree(writer);
  return result;
}

char* KorStorageWriterCreateTemporaryUri(const char* uri) {
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCreateTemporaryUri - url=NULL");
    return nullptr;
  }
  size_t length = strlen(uri);
  // The size is the uri length plus the suffix with its NUL, so "a.txt" becomes "a.txt_temp" in 11
  // bytes.
  auto* temporary = static_cast<char*>(KorCalloc(nullptr, length + sizeof kTemporarySuffix, 1));
  if (temporary == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCalloc - temporaryUri=NULL");
    return nullptr;
  }
  memcpy(temporary, uri, length);
  memcpy(temporary + length, kTemporarySuffix, sizeof kTemporarySuffix);
  return temporary;
}

int32_t KorStorageWriterErase(const char* uri) {
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterErase - url=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // A file that is already gone counts as erased.
  if (remove(uri) != 0 && errno != ENOENT) {
    KOR_LOG(KOR_LOG_ERROR, "remove(%s) - error=%d", uri, errno);
    return KOR_ERR_IO;
  }
  return KOR_OK;
}

int32_t KorStorageWriterRename(const char* oldUri, const char* newUri) {
  if (oldUri == nullptr || newUri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterRename - oldUrl=%p, newUrl=%p",
            static_cast<const void*>(oldUri), static_cast<const void*>(newUri));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // rename() replaces the target in one step, so readers never find the file missing.
  if (rename(oldUri, newUri) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "rename(%s -> %s) - error=%d", oldUri, newUri, errno);
    return KOR_ERR_IO;
  }
  return KOR_OK;
}

KorStorageWriter* KorStorageWriterCreateReplacement(const char* uri, uint8_t binary,
                                                    FileReplacement* replacement) {
  if (uri == nullptr || replacement == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCreateReplacement - url=%p, replacement=%p",
            static_cast<const void*>(uri), static_cast<void*>(replacement));
    return nullptr;
  }
  // On failure, the log reports the step and error that the replacement recorded.
  if (!FileReplacementBegin(replacement, uri, FileReplacementMode(uri, 0644))) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCreateReplacement(%s) - cannot %s, error=%d", uri,
            replacement->failedStep, replacement->error);
    return nullptr;
  }
  // The stream gets its own descriptor: the replacement's stays open for the sync.
  const int fd = dup(replacement->fd);
  // A failed dup leaves fp null, which takes the same cleanup path as a failed fdopen or
  // allocation.
  FILE* fp = fd < 0 ? nullptr : fdopen(fd, binary == 1 ? "wb" : "w");
  void* mem = fp == nullptr ? nullptr : KorMalloc(nullptr, sizeof(KorStorageWriter));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCreateReplacement(%s) - no stream, error=%d", uri,
            errno);
    // Closing the stream also closes the duplicate descriptor, so only a descriptor without a
    // stream is closed directly. The replacement is abandoned in every case.
    if (fp != nullptr) {
      fclose(fp);
    } else if (fd >= 0) {
      close(fd);
    }
    FileReplacementAbandon(replacement);
    return nullptr;
  }
  auto* writer = new (mem) KorStorageWriter;
  writer->fp = fp;
  return writer;
}

int32_t KorStorageWriterFinishReplacement(KorStorageWriter* writer, FileReplacement* replacement,
                                          int32_t result) {
  // The stream is closed first so its buffered bytes reach the descriptor before the replacement
  // is finished. A close error counts only when the caller's result was OK.
  const int32_t closed = KorStorageWriterDestroy(writer);
  // Without a replacement, the caller's error is kept; an OK result becomes an argument error.
  if (replacement == nullptr) return result != KOR_OK ? result : KOR_ERR_INVALID_ARGUMENT;
  if (result == KOR_OK) result = closed;
  // An earlier error skips the finish step, and any error abandons the replacement, so a caller
  // should commit only after KOR_OK.
  if (result == KOR_OK && !FileReplacementFinish(replacement)) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterFinishReplacement(%s) - cannot %s, error=%d",
            replacement->target.c_str(), replacement->failedStep, replacement->error);
    result = KOR_ERR_IO;
  }
  if (result != KOR_OK) FileReplacementAbandon(replacement);
  return result;
}

int32_t KorStorageWriterCommitReplacement(FileReplacement* replacement) {
  if (replacement == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!FileReplacementCommit(replacement)) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterCommitReplacement(%s) - cannot %s, error=%d",
            replacement->target.c_str(), replacement->failedStep, replacement->error);
    return KOR_ERR_IO;
  }
  return KOR_OK;
}

int32_t KorStorageWriterReplace(const char* uri, uint8_t binary, KorStorageWriteFunction write,
                                void* context) {
  if (uri == nullptr || write == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterReplace - url=%p, write=%s",
            static_cast<const void*>(uri), write == nullptr ? "NULL" : "set");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The replacement lives on the stack for the whole create, write, finish and commit sequence.
  FileReplacement replacement;
  KorStorageWriter* writer = KorStorageWriterCreateReplacement(uri, binary, &replacement);
  if (writer == nullptr) return KOR_ERR_IO;
  // The callback runs between create and finish. Its result is folded with the close result, and a
  // non-OK result skips both the finish and the commit.
  int32_t result = KorStorageWriterFinishReplacement(writer, &replacement, write(writer, context));
  if (result == KOR_OK) result = KorStorageWriterCommitReplacement(&replacement);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorStorageWriterReplace(%s) - result=%d, the old file stays", uri,
            result);
  }
  return result;
}
