// The network line queue of a reconfiguration: the lines fed in, in order, written back to
// the "NetworkConfigSource" file at the commit. A record line keeps only its name (the
// file gets the record held under that name at the commit); a comment or blank line keeps
// its text when comments are kept. One queue per process, used only by the
// reconfiguration (one operation at a time).
#pragma once

#include <cstdint>
#include <string>

struct KorStorageWriter;

struct KorNetConfigLine {
  uint8_t isRecord = 0;
  char* text = nullptr;  // KorMalloc: the name, or the raw comment line
};

// 0; -12. Creating twice keeps the first queue.
int32_t KorNetConfigCreate();
// Frees the queue with its lines. Safe when never created.
void KorNetConfigFree();

// The line parser. A network line reads name=type,parameter,timestamp (or with an extra
// field before the time stamp, which is ignored); spaces around the fields are trimmed
// and the time stamp is cut to 17 characters.
struct KorNetConfigParsed {
  uint8_t isRecord = 0;  // 0: blank or "#" line
  std::string name;
  std::string value;  // type,parameter[,extra]: the record's value text
  std::string type;
  std::string parameter;
  std::string timestamp;
};
// 0; -7 null; -8 a control character, no "=", fewer than three fields after it, an empty
// field, a name or value above 255 characters (the value also as written), or a line that
// would be written longer than the name files' line reader takes.
int32_t KorNetConfigParseLine(const char* line, KorNetConfigParsed* out);

// Queues the line: a blank or "#" line as a comment when keepComments is set (otherwise
// ignored); a network line by its name, after binding its record in the name table. 0;
// -7; -8; -12; -16 no queue.
int32_t KorNetConfigAddLine(const char* line, uint8_t keepComments);
// Rewrites "NetworkConfigSource" through a temporary file beside it: each queued line in order, a
// comment as it came, a record line as the record now held under its name
// (name=type,parameter,timestamp), a name no longer held left out. 0; -42 without
// "NetworkConfigSource"; -6 file errors (the old file stays); -12; -16 no queue.
int32_t KorNetConfigWrite();
// The lines of KorNetConfigWrite into the writer (nothing replaced): for a caller that
// replaces several files together. 0; -6; -7; -16.
int32_t KorNetConfigWriteTo(KorStorageWriter* writer);
// Both empty the queue.
void KorNetConfigClearLines();
void KorNetConfigDrainLines();
int32_t KorNetConfigLineCount();
