// Reconfiguration of the name resolver from outside: a transaction that replaces this
// process's network records and local objects. Begin empties both, network lines and
// local-object lines fill them again, and End either writes the new contents back to the
// name files (commit) or reads the files again (rollback). While a transaction is open,
// bindName, unbindName and every remote call of a method that is not mode 2 are refused
// with -43, so no call works on a half-made table. Only the session that began may feed
// lines and end; a failed line or commit rolls back, and a rollback also follows when the
// owner's session expires. Exists only with "DynamicNameResolver" 1.
//
// Every operation may be called from any thread; the tool object calls them from agent
// threads, the session sweeper from its timer thread.
#pragma once

#include <cstdint>

struct KorSession;

// Made by the name resolver's start (only with "DynamicNameResolver" 1) and freed by its
// stop; the second installs the session-expiry hook and the network line queue. 0; -12.
int32_t KorNameReconfigCreate();
void KorNameReconfigFree();

// 0; -2 without the record ("DynamicNameResolver" 0); -7 null session; -43 a transaction is
// already open, or another session stayed in use for "ResponseTimeout" (the transaction
// is not opened then). Other sessions are removed, the network records and the
// non-reserved local objects dropped.
int32_t KorNameReconfigBegin(const KorSession* session, uint8_t keepComments);
// A network line (name=type,parameter,timestamp) or a local-object line (an object name);
// blank and "#" lines are kept for the rewritten file when keep comments is set. 0; -16
// no transaction; -7 null; -43 not the owner, or an end is running; -8 a bad line (the
// transaction is rolled back); -12 (rolled back).
int32_t KorNameReconfigNetworkLine(const KorSession* session, const char* line);
int32_t KorNameReconfigLocalObjectLine(const KorSession* session, const char* line);
// Commit (rollback 0) or rollback. 0, also when no transaction is open; -43 not the owner
// or another end running; a failed commit's code (-42 a source not configured, -6 ...)
// after it rolled back and kept the old files.
int32_t KorNameReconfigEnd(uint32_t sessionId, uint8_t rollback);
// End without the owner check.
int32_t KorNameReconfigForceEnd(uint8_t rollback);

struct KorNameReconfigState {
  uint8_t active = 0;
  uint32_t owner = 0xFFFFFFFFu;  // none
  uint32_t commitCount = 0;
};
// 0; -2 without the record.
int32_t KorNameReconfigQuery(KorNameReconfigState* out);

// The session sweeper's notice: the owner's session expired, its transaction rolls back.
void KorNameReconfigSessionExpired(uint32_t sessionId);

// ---- The record as the rest of the middleware reads it. ----
// Test hook: opens or closes the refusal window without a transaction.
void KorNameSetReconfigurationActive(uint8_t active);
bool KorNameReconfigurationActive();
// Commits since start; a connection made under an older count is made again.
void KorNameCountCommit();
uint32_t KorNameCommitCount();

// The local-object line parser: 1 and the trimmed name in out (256 bytes) for an object
// name; 0 for a blank or "#" line; -8 for a line with a control character or a name above
// 255 characters; -7 null.
int32_t KorNameReconfigParseObjectLine(const char* line, char out[256]);
