/*
 * Reads, writes and encodes the key records this layer keeps on disk. A key file is AES-128 ECB
 * ciphertext under the built-in secret: KorKeyFileLoad reads it, decrypts it through Crypt and
 * parses the plain body into a list of KorKeyRecord, and KorKeyFileSave runs the same chain
 * backwards with KorKeyBodyBuild, encryption and a writer callback that restricts the file's mode
 * before writing. A body is a big-endian u16 record count followed by records, each led by a u16
 * length and holding user hash, group hash and cipher id at fixed offsets, then the key bytes.
 * Separately, KorKeyCodecEncode and KorKeyCodecDecode cut input into four pieces, scramble each
 * piece's sub-pieces and append a marker per piece that tells the decoder where the piece belongs.
 */
#include "kor/src/security/key_file_codec.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/storage_reader.h"
#include "kor/src/util/storage_writer.h"

namespace {

// Offsets inside a record, counted from its u16 length field; the key bytes follow at
// KOR_KEY_RECORD_HEAD.
constexpr uint32_t kOffsetUser = 2;
constexpr uint32_t kOffsetGroup = 22;
constexpr uint32_t kOffsetCipher = 62;

// Sub-piece orders of the transfer codec: row r puts sub-piece kScramble[r][j] at
// position j; kRestore[r][k] is the position of sub-piece k. Shared by both ends.
constexpr uint8_t kScramble[4][4] = {{2, 0, 3, 1}, {1, 3, 0, 2}, {3, 2, 1, 0}, {0, 3, 1, 2}};
constexpr uint8_t kRestore[4][4] = {{1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}, {0, 2, 3, 1}};
// Where a marker keeps the piece index and the row: byte, lowest bit of the two bits.
constexpr uint32_t kMarkerIndexByte = 1;
constexpr uint32_t kMarkerIndexShift = 2;
constexpr uint32_t kMarkerRowByte = 6;
constexpr uint32_t kMarkerRowShift = 5;
// Each marker is 8 bytes; only the two 2-bit fields carry meaning, and every other bit keeps the
// value KorRandomFill gave it.
constexpr uint32_t kMarkerSize = 8;

// Checked at compile time: for each row, restoring a position that the row scrambled gives the
// position back, so the encoder and decoder cannot drift apart if a table is edited.
constexpr bool TablesAreInverse() {
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 4; ++j) {
      if (kRestore[r][kScramble[r][j]] != j) return false;
    }
  }
  return true;
}
static_assert(TablesAreInverse(), "codec tables must be inverse permutations");

// Big-endian, the order in which every count and record length in a body is stored.
uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
}

void WriteU16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

// Length of part i of n bytes cut into 4 (the first n mod 4 parts one byte longer).
uint32_t PartLength(uint32_t n, uint32_t i) { return n / 4 + (i < n % 4 ? 1u : 0u); }

// Sum of the lengths of the parts before part i. With n = 10 the parts are 3, 3, 2 and 2 bytes, so
// part 2 starts at 6 and part 3 at 8.
uint32_t PartOffset(uint32_t n, uint32_t i) {
  uint32_t offset = 0;
  for (uint32_t k = 0; k < i; ++k) offset += PartLength(n, k);
  return offset;
}

// AES-128 ECB under the built-in key, whole blocks.
int32_t Crypt(bool encrypt, const uint8_t* data, uint32_t length, uint8_t** out) {
  const char* name = encrypt ? "KorKeyFileEncrypt" : "KorKeyFileDecrypt";
  if (data == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - data=%p out=%p", name, static_cast<const void*>(data),
            static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  if (length == 0 || length % 16 != 0) {
    KOR_LOG(KOR_LOG_ERROR, "%s: length=%u is not a multiple of 16", name, length);
    return KOR_ERR_FORMAT;
  }
  KorSecrets secrets{};
  int32_t result = KorSecretsGet(&secrets);
  if (result != KOR_OK) return result;
  KorCipher* cipher = KorAesCipherCreate(KOR_CIPHER_AES128);
  if (cipher == nullptr) {
    explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
    KOR_LOG(KOR_LOG_ERROR, "%s: General security error.", name);
    return KOR_ERR_NO_MEMORY;
  }
  KorErrorInfo error{};
  result = cipher->init(1, secrets.builtinKey, 16, &error);
  // The secrets are wiped right after init, whether or not it succeeded, so no path returns with
  // the built-in key still on the stack.
  explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
  uint8_t* buffer = nullptr;
  if (result == KOR_OK) {
    result = encrypt ? cipher->encrypt(data, length, &buffer, &error)
                     : cipher->decrypt(data, length, &buffer, &error);
  }
  // Catches both a failed init, where result still holds its error code, and an encrypt or decrypt
  // that produced a different length.
  if (result != static_cast<int32_t>(length)) {
    KOR_LOG(KOR_LOG_ERROR, "%s: General security error. (%d)", name, result);
    if (buffer != nullptr) cipher->freeBuffer(buffer);
    cipher->destroy();
    return result < 0 ? KOR_ERR_NO_MEMORY : KOR_ERR_FAILURE;
  }
  // Hand out our own allocation so callers free with KorFree.
  uint8_t* copy = static_cast<uint8_t*>(KorMalloc(nullptr, length));
  if (copy != nullptr) std::memcpy(copy, buffer, length);
  // The cipher's own buffer holds the result as well, so it is zeroed before it goes back to the
  // cipher.
  std::memset(buffer, 0, length);
  cipher->freeBuffer(buffer);
  cipher->destroy();
  if (copy == nullptr) return KOR_ERR_NO_MEMORY;
  *out = copy;
  return static_cast<int32_t>(length);
}

// Callback for KorStorageWriterReplace; the context is the (bytes, length) pair built in
// KorKeyFileSave. The mode is restricted before any byte is written, and if that fails nothing is
// written.
int32_t WriteBuffer(KorStorageWriter* writer, void* context) {
  const auto* block = static_cast<const std::pair<const uint8_t*, uint32_t>*>(context);
  // Key files hold secrets: only the owner may read them.
  if (writer == nullptr || writer->fp == nullptr || fchmod(fileno(writer->fp), 0600) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyFileSave: cannot restrict the file to mode 0600");
    return KOR_ERR_IO;
  }
  return KorStorageWriterWriteBuffer(writer, block->first, block->second);
}

}  // namespace

// Key bytes per cipher id. A result of 0 marks an id that no record may carry, and both parse and
// build refuse such a record as damaged.
int32_t KorKeyLengthOfCipher(int32_t cipherId) {
  switch (cipherId) {
    case 49: return 16;
    case 50: return 24;
    case 51: return 32;
    case 52: return 16;
    default: return 0;
  }
}

KorKeyRecord* KorKeyRecordCreate() {
  void* memory = KorMalloc(nullptr, sizeof(KorKeyRecord));
  if (memory == nullptr) return nullptr;
  return new (memory) KorKeyRecord();
}

// Takes void* so it can serve as the list-destroy callback; the whole record, key bytes included,
// is zeroed before it is freed.
void KorKeyRecordFree(void* record) {
  if (record == nullptr) return;
  std::memset(record, 0, sizeof(KorKeyRecord));
  KorFree(record);
}

void KorKeyRecordListFree(KorList* records) {
  KorListDestroyWithCallback(records, KorKeyRecordFree);
}

// Parses one record at *offset; on success *offset moves to the next record and the stored length
// L is returned. L counts 2 bytes more than the record spans: a record built with a 16-byte key
// has L = KOR_KEY_RECORD_HEAD + 18, and the next record starts KOR_KEY_RECORD_HEAD + 16 bytes on.
// A larger L is accepted, and its extra bytes are skipped.
int32_t KorKeyRecordParse(const uint8_t* data, uint32_t length, uint32_t* offset,
                          KorKeyRecord** out) {
  if (data == nullptr || offset == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyRecordParse - data=%p offset=%p out=%p",
            static_cast<const void*>(data), static_cast<void*>(offset),
            static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  // 64-bit, so p + L cannot wrap when an offset near the 32-bit limit meets a large L.
  const uint64_t p = *offset;
  if (p + KOR_KEY_RECORD_HEAD > length) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyRecordParse: record at %llu is truncated (length=%u)",
            static_cast<unsigned long long>(p), length);
    return KOR_ERR_BAD_PACKET;
  }
  const uint32_t recordLength = ReadU16(data + p);
  const int32_t cipherId = data[p + kOffsetCipher];
  const int32_t keyLength = KorKeyLengthOfCipher(cipherId);
  if (keyLength == 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyRecordParse: record at %llu has cipher id %d",
            static_cast<unsigned long long>(p), cipherId);
    return KOR_ERR_BAD_PACKET;
  }
  const uint64_t used = KOR_KEY_RECORD_HEAD + static_cast<uint32_t>(keyLength);
  const uint64_t next = p + recordLength - 2;  // L >= 2 is checked below
  // Refuses a record whose key runs past the data, whose L cannot hold head and key, or whose end
  // lies past the data; nothing is allocated before this check.
  if (p + used > length || recordLength < 2 || recordLength - 2 < used || next > length) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyRecordParse: record at %llu has L=%u (key %d bytes, data %u)",
            static_cast<unsigned long long>(p), recordLength, keyLength, length);
    return KOR_ERR_BAD_PACKET;
  }
  KorKeyRecord* record = KorKeyRecordCreate();
  if (record == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyRecordParse: no memory");
    return KOR_ERR_NO_MEMORY;
  }
  std::memcpy(record->userHash, data + p + kOffsetUser, KOR_KEY_HASH_SIZE);
  std::memcpy(record->groupHash, data + p + kOffsetGroup, KOR_KEY_HASH_SIZE);
  record->cipherId = cipherId;
  record->keyLength = keyLength;
  std::memcpy(record->key, data + p + KOR_KEY_RECORD_HEAD, static_cast<uint32_t>(keyLength));
  *offset = static_cast<uint32_t>(next);
  *out = record;
  return static_cast<int32_t>(recordLength);
}

int32_t KorKeyBodyParse(const uint8_t* data, uint32_t length, KorList** records) {
  if (data == nullptr || records == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyParse - data=%p records=%p",
            static_cast<const void*>(data), static_cast<void*>(records));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *records = nullptr;
  if (length < 2) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyParse: body of %u bytes has no count", length);
    return KOR_ERR_BAD_PACKET;
  }
  // Every record is checked before the count: a damaged or foreign file then fails as
  // damaged (-31) instead of as too many keys. The loop is bounded by the data length.
  const int32_t count = ReadU16(data);
  // The capacity is only a hint. A count above the limit still has every record parsed, and the
  // call fails only after that, unless the data runs out first.
  KorList* list = KorListCreateWithCapacity(count < KOR_KEY_MAX_RECORDS ? count : KOR_KEY_MAX_RECORDS);
  if (list == nullptr) return KOR_ERR_NO_MEMORY;
  uint32_t offset = 2;
  for (int32_t i = 0; i < count; ++i) {
    KorKeyRecord* record = nullptr;
    int32_t result = KorKeyRecordParse(data, length, &offset, &record);
    if (result < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyParse: record %d of %d refused (%d)", i + 1, count,
              result);
      KorKeyRecordListFree(list);
      return result;
    }
    if (KorListAdd(list, record) < 0) {
      KorKeyRecordFree(record);
      KorKeyRecordListFree(list);
      return KOR_ERR_NO_MEMORY;
    }
  }
  if (count > KOR_KEY_MAX_RECORDS) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyParse: %d records, at most %d", count,
            KOR_KEY_MAX_RECORDS);
    KorKeyRecordListFree(list);
    return KOR_ERR_OVERFLOW;
  }
  *records = list;
  return count;
}

// Builds a plain body of at least `minimum` bytes, rounded up to whole 16-byte blocks for Crypt,
// and returns its length. Every record is checked before anything is allocated, so a bad record
// leaves *out null. If the records come to 100 bytes and minimum is smaller, the body is 112 bytes
// and its last 12 bytes are zero.
int32_t KorKeyBodyBuild(KorKeyRecord* const* records, int32_t count, uint32_t minimum,
                        uint8_t** out) {
  if (out == nullptr || count < 0 || (records == nullptr && count > 0)) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyBuild - records=%p count=%d out=%p",
            static_cast<const void*>(records), count, static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  if (count > KOR_KEY_MAX_RECORDS) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyBuild: %d records, at most %d", count,
            KOR_KEY_MAX_RECORDS);
    return KOR_ERR_OVERFLOW;
  }
  uint32_t size = 2;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t keyLength = records[i] == nullptr ? 0 : KorKeyLengthOfCipher(records[i]->cipherId);
    if (keyLength == 0 || keyLength != records[i]->keyLength) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyBodyBuild: record %d has cipher id %d and key length %d", i,
              records[i] == nullptr ? -1 : records[i]->cipherId,
              records[i] == nullptr ? -1 : records[i]->keyLength);
      return KOR_ERR_BAD_PACKET;
    }
    size += KOR_KEY_RECORD_HEAD + static_cast<uint32_t>(keyLength);
  }
  uint32_t total = size > minimum ? size : minimum;
  total = (total + 15) / 16 * 16;
  // Calloc leaves the padding after the last record as zeros; the parser never reads it because it
  // stops after `count` records.
  auto* body = static_cast<uint8_t*>(KorCalloc(nullptr, 1, total));
  if (body == nullptr) return KOR_ERR_NO_MEMORY;
  WriteU16(body, static_cast<uint32_t>(count));
  uint32_t p = 2;
  for (int32_t i = 0; i < count; ++i) {
    const KorKeyRecord* record = records[i];
    const uint32_t keyLength = static_cast<uint32_t>(record->keyLength);
    // Written as the span plus 2, the form KorKeyRecordParse expects.
    WriteU16(body + p, KOR_KEY_RECORD_HEAD + keyLength + 2);
    std::memcpy(body + p + kOffsetUser, record->userHash, KOR_KEY_HASH_SIZE);
    std::memcpy(body + p + kOffsetGroup, record->groupHash, KOR_KEY_HASH_SIZE);
    body[p + kOffsetCipher] = static_cast<uint8_t>(record->cipherId);
    std::memcpy(body + p + KOR_KEY_RECORD_HEAD, record->key, keyLength);
    p += KOR_KEY_RECORD_HEAD + keyLength;
  }
  *out = body;
  return static_cast<int32_t>(total);
}

int32_t KorKeyFileDecrypt(const uint8_t* data, uint32_t length, uint8_t** out) {
  return Crypt(false, data, length, out);
}

int32_t KorKeyFileEncrypt(const uint8_t* data, uint32_t length, uint8_t** out) {
  return Crypt(true, data, length, out);
}

// Reads the whole file into a KorMalloc buffer and returns its length. A file readable by group or
// others only draws a warning. A size below `minimum` or above KOR_KEY_FILE_MAX_SIZE is refused
// before anything is read.
int32_t KorKeyFileRead(const char* uri, uint8_t** out, uint32_t minimum) {
  if (uri == nullptr || out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyFileRead - uri=%p out=%p", static_cast<const void*>(uri),
            static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  KorStorageReader* reader = KorStorageReaderCreate(uri, 1);
  if (reader == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create storage reader for %s.", uri);
    return KOR_ERR_IO;
  }
  struct stat st {};
  if (fstat(fileno(reader->fp), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    KOR_LOG(KOR_LOG_WARNING, "KorKeyFileRead: %s can be read by others (mode %03o); use 0600",
            uri, static_cast<unsigned>(st.st_mode & 0777));
  }
  const int64_t size = KorStorageReaderGetSize(reader);
  if (size < 0 || size < static_cast<int64_t>(minimum) || size > KOR_KEY_FILE_MAX_SIZE) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid key file. (%s: %lld bytes, at least %u)", uri,
            static_cast<long long>(size), minimum);
    KorStorageReaderDestroy(reader);
    return KOR_ERR_IO;
  }
  auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, static_cast<size_t>(size)));
  if (buffer == nullptr) {
    KorStorageReaderDestroy(reader);
    return KOR_ERR_NO_MEMORY;
  }
  // A zero size skips the read call.
  const int32_t read = size == 0 ? 0
                                 : KorStorageReaderRead(reader, buffer,
                                                        static_cast<uint32_t>(size));
  KorStorageReaderDestroy(reader);
  if (read != static_cast<int32_t>(size)) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid key file. (%s: read %d of %lld bytes)", uri, read,
            static_cast<long long>(size));
    KorFree(buffer);
    return KOR_ERR_IO;
  }
  *out = buffer;
  return read;
}

// Read, decrypt, parse; returns the record count. The plain body is passed the file's length,
// which ECB decryption keeps, and it is wiped after parsing whatever the result.
int32_t KorKeyFileLoad(const char* uri, uint32_t minimum, KorList** records) {
  if (uri == nullptr || records == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyFileLoad - uri=%p records=%p",
            static_cast<const void*>(uri), static_cast<void*>(records));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *records = nullptr;
  uint8_t* raw = nullptr;
  int32_t result = KorKeyFileRead(uri, &raw, minimum);
  if (result < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Failed to load encryption key (%s).", uri);
    return result;
  }
  const uint32_t rawLength = static_cast<uint32_t>(result);
  uint8_t* plain = nullptr;
  result = KorKeyFileDecrypt(raw, rawLength, &plain);
  KorFree(raw);
  if (result < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Failed to decrypt encryption key (%s).", uri);
    return result;
  }
  result = KorKeyBodyParse(plain, rawLength, records);
  std::memset(plain, 0, rawLength);
  KorFree(plain);
  if (result < 0) KOR_LOG(KOR_LOG_ERROR, "Failed to analyze encryption key (%s).", uri);
  return result;
}

// Build, encrypt, write, in that order. The plain body is wiped as soon as it is encrypted, and
// the file goes through WriteBuffer, which sets mode 0600 first.
int32_t KorKeyFileSave(const char* uri, KorKeyRecord* const* records, int32_t count) {
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyFileSave - uri=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  uint8_t* body = nullptr;
  int32_t result = KorKeyBodyBuild(records, count, KOR_KEY_FILE_MIN_SIZE, &body);
  if (result < 0) return result;
  const uint32_t length = static_cast<uint32_t>(result);
  uint8_t* encrypted = nullptr;
  result = KorKeyFileEncrypt(body, length, &encrypted);
  std::memset(body, 0, length);
  KorFree(body);
  if (result < 0) return result;
  std::pair<const uint8_t*, uint32_t> block{encrypted, length};
  result = KorStorageWriterReplace(uri, 1, WriteBuffer, &block);
  KorFree(encrypted);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyFileSave: cannot write %s (%d)", uri, result);
    return result;
  }
  return KOR_OK;
}

// Output is four pairs of scrambled piece and marker. Random bytes pick the order in which pieces
// are laid out (one kScramble row) and, for each piece, the row that orders its four sub-pieces.
// The marker after each piece records its index and its row, so the decoder needs neither the
// layout order nor the random bytes. Input below KOR_KEY_CODEC_MIN_INPUT is refused, as is any
// length whose output would pass INT32_MAX.
int32_t KorKeyCodecEncode(const uint8_t* input, uint32_t length, uint8_t** out,
                          uint32_t* outLength) {
  if (input == nullptr || out == nullptr || outLength == nullptr ||
      length < KOR_KEY_CODEC_MIN_INPUT || length > 0x7fffffffu - KOR_KEY_CODEC_OVERHEAD) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCodecEncode - input=%p length=%u out=%p",
            static_cast<const void*>(input), length, static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  *outLength = 0;
  // One byte per piece for its row, one for the order, 8 per marker.
  uint8_t random[4 + 1 + 4 * kMarkerSize] = {};
  if (KorRandomFill(random, sizeof(random)) != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCodecEncode: no random bytes");
    return KOR_ERR_FAILURE;
  }
  const uint32_t total = length + KOR_KEY_CODEC_OVERHEAD;
  auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, total));
  if (buffer == nullptr) return KOR_ERR_NO_MEMORY;
  // Bytes 0 to 3 give each piece's row, indexed by piece and not by position; byte 4 gives the
  // layout order; the rest fill the markers.
  const uint32_t order = random[4] & 3u;
  uint32_t p = 0;
  for (uint32_t j = 0; j < 4; ++j) {
    const uint32_t index = kScramble[order][j];
    const uint32_t row = random[index] & 3u;
    const uint8_t* piece = input + PartOffset(length, index);
    const uint32_t pieceLength = PartLength(length, index);
    // A piece is cut into sub-pieces by the same PartLength rule, so a 3-byte piece yields
    // sub-pieces of 1, 1, 1 and 0 bytes; a zero-length sub-piece copies nothing.
    for (uint32_t position = 0; position < 4; ++position) {
      const uint32_t sub = kScramble[row][position];
      const uint32_t subLength = PartLength(pieceLength, sub);
      std::memcpy(buffer + p, piece + PartOffset(pieceLength, sub), subLength);
      p += subLength;
    }
    uint8_t* marker = buffer + p;
    std::memcpy(marker, random + 5 + index * kMarkerSize, kMarkerSize);
    // Only the two index bits and the two row bits are overwritten; the other bits keep their
    // random values.
    marker[kMarkerIndexByte] = static_cast<uint8_t>(
        (marker[kMarkerIndexByte] & ~(3u << kMarkerIndexShift)) | (index << kMarkerIndexShift));
    marker[kMarkerRowByte] = static_cast<uint8_t>(
        (marker[kMarkerRowByte] & ~(3u << kMarkerRowShift)) | (row << kMarkerRowShift));
    p += kMarkerSize;
  }
  // The random bytes decide the layout, so they are wiped before returning.
  std::memset(random, 0, sizeof(random));
  *out = buffer;
  *outLength = total;
  return KOR_OK;
}

// Works backwards from the end. Each marker sits just after its piece, and the piece's length
// follows from the plain length and the index the marker names, which locates the pair before it.
// Piece lengths depend only on the index, so the layout order is never needed.
int32_t KorKeyCodecDecode(const uint8_t* input, uint32_t length, uint8_t** out,
                          uint32_t* outLength) {
  if (input == nullptr || out == nullptr || outLength == nullptr ||
      length < KOR_KEY_CODEC_MIN_INPUT + KOR_KEY_CODEC_OVERHEAD) {
    KOR_LOG(KOR_LOG_ERROR, "KorKeyCodecDecode - input=%p length=%u out=%p",
            static_cast<const void*>(input), length, static_cast<void*>(out));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  *outLength = 0;
  const uint32_t plainLength = length - KOR_KEY_CODEC_OVERHEAD;
  auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, plainLength));
  if (buffer == nullptr) return KOR_ERR_NO_MEMORY;
  bool seen[4] = {};
  uint32_t end = length;  // end of the pair being read
  for (int32_t pair = 0; pair < 4; ++pair) {
    const uint8_t* marker = input + end - kMarkerSize;
    const uint32_t index = (marker[kMarkerIndexByte] >> kMarkerIndexShift) & 3u;
    const uint32_t row = (marker[kMarkerRowByte] >> kMarkerRowShift) & 3u;
    const uint32_t pieceLength = PartLength(plainLength, index);
    // A repeated index would leave a piece unfilled, and a piece longer than the bytes left would
    // read before the input; either case refuses the input and frees the buffer.
    if (seen[index] || end < kMarkerSize + pieceLength) {
      KOR_LOG(KOR_LOG_ERROR, "KorKeyCodecDecode: marker %d names piece %u again", pair, index);
      KorFree(buffer);
      return KOR_ERR_BAD_PACKET;
    }
    seen[index] = true;
    end -= kMarkerSize + pieceLength;
    const uint8_t* scrambled = input + end;
    uint8_t* piece = buffer + PartOffset(plainLength, index);
    for (uint32_t sub = 0; sub < 4; ++sub) {
      // The sub-piece starts in the scrambled piece at the total length of the sub-pieces that the
      // row placed before its position.
      const uint32_t position = kRestore[row][sub];
      uint32_t from = 0;
      for (uint32_t j = 0; j < position; ++j) from += PartLength(pieceLength, kScramble[row][j]);
      std::memcpy(piece + PartOffset(pieceLength, sub), scrambled + from,
                  PartLength(pieceLength, sub));
    }
  }
  *out = buffer;
  *outLength = plainLength;
  return KOR_OK;
}
