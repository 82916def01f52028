// The key writer: the agent side of the encryption-key tool. A remote key-distribution
// client opens one short session under a temporary object name of its choosing
// ("SetNetworkParam" on "ovk.korobject.encryption_key"), proves itself with three
// pre-processing values, writes key data into the "EncryptionKeyPos" file, proves itself
// again with three post-processing values (which loads the new identities into the live
// key table) and closes the session ("ClearNetworkParam"). A session left alone ends after
// "WriteKeyTimeout" seconds.
//
// One session at a time; every step and the timer take the key writer's mutex. Any failed
// step ends the session, except bad arguments (-7), a failed lock (-63) and calls that
// name no running session (-18). The six handshake values and the built-in key come from
// the installation's secrets: without them every step answers -15. Handshake values are
// compared in constant time and never logged.
//
// The steps here are the local bodies; korti_encryption_key.h serves them as methods and
// refuses callers whose session has no key.
#pragma once

#include <cstdint>

constexpr uint32_t KOR_KEY_TRAILER_SIZE = 20;

// Handshake states of a session (and of the client's proxy).
enum : uint8_t {
  KOR_KEY_STATE_OPEN = 1,
  KOR_KEY_STATE_P1 = 2,
  KOR_KEY_STATE_P2 = 3,
  KOR_KEY_STATE_WRITABLE = 4,
  KOR_KEY_STATE_Q1 = 5,
  KOR_KEY_STATE_Q2 = 6,
};

// WriteEncryptionKey modes.
enum : uint8_t {
  KOR_KEY_WRITE_ADD = 1,
  KOR_KEY_WRITE_REPLACE = 2,
  KOR_KEY_WRITE_DELETE = 3,
};

// Runtime start (KortiStart). Without "EncryptionKeyPos" nothing is made and 0 returned.
// 0; a negative "WriteKeyTimeout" is returned as it stands; -12 (nothing left made).
int32_t KorKeyWriterStart();
// Ends a running session, unregisters SetNetworkParam and the class, destroys the timer
// and the mutex. Safe when never started.
void KorKeyWriterStop();
bool KorKeyWriterRunning();

// The session's steps (name: the temporary object name the call was made on).
// 0; -7; -24 the name has a class record; -43 a session runs; -63; -16 no timer; -15; -12.
int32_t KorKeyWriterSetNetworkParam(const char* name, const char* value);
// 0; -67 wrong value (ended); -18; -7; -63; -15 (ended).
int32_t KorKeyWriterPreProcessing(const char* name, const uint8_t* data, uint32_t length);
// 0; -68 wrong value or failed reload (ended); -18; -7; -63; -15 (ended).
int32_t KorKeyWriterPostProcessing(const char* name, const uint8_t* data, uint32_t length);
// 0; -9 outside state 4 (ended); -18; -63; -7 a mode outside 1..3; -4 no "EncryptionKeyPos",
// -12, -15, -24, -25, -31, -69, -70, -75 (each ends the session).
int32_t KorKeyWriterWrite(const char* name, const uint8_t* data, uint32_t length, uint8_t mode);
// 0 (ended); -18 another name or none; -63.
int32_t KorKeyWriterClear(const char* name);
// The session's temporary name and state (0 when none); for tools and tests.
uint8_t KorKeyWriterState(char* name, uint32_t capacity);

// Merges the encoded key data into the "EncryptionKeyPos" file (modes 1 and 2), adding
// received minus replaced records to *keyCount. 0; -7; -4; -31 codec, length or records;
// -69 trailer; -12; -15; -24 mode 1 and a known identity; -25 above 255 keys; -75 the
// current file is malformed; -70 the file could not be written. On failure the file and
// *keyCount stay as they were.
int32_t KorKeyWriterMerge(const uint8_t* data, uint32_t length, uint8_t mode, int32_t* keyCount);
// 0 when the last 20 bytes are SHA-1 of the Base64 text of the bytes before them; -69
// when not; -31 for 20 bytes or fewer; -7; -12.
int32_t KorKeyWriterCheckTrailer(const uint8_t* data, uint32_t length);
// Adds every record of the "EncryptionKeyPos" file whose identity the key table lacks (a
// missing file adds nothing). 0; -4; the load's or the key manager's failure.
int32_t KorKeyWriterReload();

// ---- What client and agent share. ----
// The trailer of data: SHA-1 of its Base64 text. 0; -7; -12.
int32_t KorKeyWriterTrailer(const uint8_t* data, uint32_t length,
                            uint8_t trailer[KOR_KEY_TRAILER_SIZE]);
// Handshake value index (0..5: P1 P2 P3 Q1 Q2 Q3) that a party in the state sends or
// expects, and the state after it.
uint32_t KorKeyWriterPreIndex(uint8_t state, uint8_t* next);
uint32_t KorKeyWriterPostIndex(uint8_t state, uint8_t* next);
// The handshake value of that index, encoded for the wire (KorFree). 0; -7; -15; -12; -1.
int32_t KorKeyWriterEncodeHandshake(uint32_t index, uint8_t** out, uint32_t* outLength);
// Key data as WriteEncryptionKey sends it: data, its trailer, encoded (KorFree). 0; -7;
// -12; -1.
int32_t KorKeyWriterEncodeData(const uint8_t* data, uint32_t length, uint8_t** out,
                               uint32_t* outLength);
