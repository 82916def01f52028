// Key files and the scrambling codec of key transfers.
//
// A key file is AES-128 in ECB under the installation's built-in key (kor_secrets.h).
// Decrypted: u16 big-endian record count, then the records; zero bytes after the last
// record are padding. Record at offset p:
//   u16 big-endian L (the next record starts at p + L - 2), u8 userHash[20],
//   u8 groupHash[20], 20 reserved bytes, u8 cipher id (49..52), key bytes (16/24/32/16).
// Everything read here is bounded: counts, lengths and ids are checked before use, and a
// refused file leaves nothing behind.
#pragma once

#include <cstdint>

#include "kor/src/util/kor_list.h"

constexpr uint32_t KOR_KEY_HASH_SIZE = 20;
constexpr uint32_t KOR_KEY_MAX_LENGTH = 32;
constexpr int32_t KOR_KEY_MAX_RECORDS = 255;
constexpr uint32_t KOR_KEY_RECORD_HEAD = 63;       // bytes before the key bytes
constexpr uint32_t KOR_KEY_FILE_MIN_SIZE = 96;     // "EncryptionKeyFile", "BroadcastKeySource"
constexpr uint32_t KOR_KEY_POS_MIN_SIZE = 16;      // "EncryptionKeyPos"
constexpr uint32_t KOR_KEY_FILE_MAX_SIZE = 65536;  // more than 255 of the largest records
constexpr uint32_t KOR_KEY_CODEC_OVERHEAD = 32;
constexpr uint32_t KOR_KEY_CODEC_MIN_INPUT = 16;

// One key. The key bytes are held inline, so copies never share or dangle.
struct KorKeyRecord {
  uint8_t userHash[KOR_KEY_HASH_SIZE] = {};
  uint8_t groupHash[KOR_KEY_HASH_SIZE] = {};
  int32_t cipherId = 0;
  int32_t keyLength = 0;
  uint8_t key[KOR_KEY_MAX_LENGTH] = {};
};

// Key length of a key record's cipher id: 16, 24, 32, 16 for 49..52; 0 otherwise.
int32_t KorKeyLengthOfCipher(int32_t cipherId);
// New record (KorMalloc'd, all zero) / frees one (null ignored); the key bytes are wiped.
KorKeyRecord* KorKeyRecordCreate();
void KorKeyRecordFree(void* record);
// Frees a list of records and the list.
void KorKeyRecordListFree(KorList* records);

// Parses the record at *offset of data (the whole decrypted body). On success the new
// record is in *out, *offset moves to the next record, and L is returned. -7 null
// arguments; -12; -31 when the record leaves the data, overlaps the next one (L too small)
// or has a cipher id without a key length.
int32_t KorKeyRecordParse(const uint8_t* data, uint32_t length, uint32_t* offset,
                          KorKeyRecord** out);
// Parses a whole decrypted body into a new list of records (*records). The record count;
// -7; -12; -31 a body shorter than 2 bytes or a bad record; -25 more than 255 (valid) records.
int32_t KorKeyBodyParse(const uint8_t* data, uint32_t length, KorList** records);
// Builds a plain body of the records (count, records with L = size + 2, zero reserved
// bytes), padded with zeros to a multiple of 16 and to at least minimum bytes.
// Bytes in *out (KorFree); -7; -12; -25 more than 255; -31 a record with a bad cipher id.
int32_t KorKeyBodyBuild(KorKeyRecord* const* records, int32_t count, uint32_t minimum,
                        uint8_t** out);

// AES-128 ECB under the built-in key; length a multiple of 16. The output length in *out
// (KorFree). -7; -8 a length that is not a multiple of 16; -15 no secrets file; -12.
int32_t KorKeyFileDecrypt(const uint8_t* data, uint32_t length, uint8_t** out);
int32_t KorKeyFileEncrypt(const uint8_t* data, uint32_t length, uint8_t** out);

// Reads the whole file into *out (KorFree). Bytes read; -6 ("Invalid key file." when
// shorter than minimum or longer than KOR_KEY_FILE_MAX_SIZE; unreadable); -7; -12.
// A file that group or others may read logs a warning.
int32_t KorKeyFileRead(const char* uri, uint8_t** out, uint32_t minimum);
// Read, decrypt and parse: the record count, the records in *records. -6 read; -8 size
// not a multiple of 16; -15 no secrets; -31 / -25 parse; -12. Failures are logged.
int32_t KorKeyFileLoad(const char* uri, uint32_t minimum, KorList** records);
// Encrypts the records into a new temporary file beside uri, mode 0600, that replaces the old
// file in one step; the file is at least 96 bytes. 0; -6; -7; -12; -15; -25; -31.
int32_t KorKeyFileSave(const char* uri, KorKeyRecord* const* records, int32_t count);

// ---- Transfer codec. ----
// Scrambles length (>= 16) bytes into length + 32 bytes in *out (KorFree). 0; -7 null
// arguments or too short; -12; -1 when the random source fails.
int32_t KorKeyCodecEncode(const uint8_t* input, uint32_t length, uint8_t** out,
                          uint32_t* outLength);
// Restores length (>= 48) bytes into length - 32 bytes. 0; -7; -12; -31 a marker that
// names a bad index or row, or twice the same piece.
int32_t KorKeyCodecDecode(const uint8_t* input, uint32_t length, uint8_t** out,
                          uint32_t* outLength);
