/*
 * Keeps the ordered lines of a network reconfiguration in one process-wide queue and writes them
 * back as the network name file. KorNetConfigAddLine parses each line, queues a comment's text or
 * a record's name, and binds the record in the name table. At the commit, KorNetConfigWrite or
 * KorNetConfigWriteTo walks the queue, writing comments unchanged and, for each name, the record
 * held under it at that moment. KorNetConfigCreate must run first; without a queue, adding and
 * writing answer KOR_ERR_NOT_READY.
 */
#include "kor/src/tool/net_config_lines.h"

#include <cstring>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/util/kor_line_reader.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_queue.h"
#include "kor/src/util/kor_text.h"
#include "kor/src/util/storage_writer.h"

namespace {

// Null until KorNetConfigCreate and again after KorNetConfigFree; every public function checks it
// first.
KorQueue* gLines = nullptr;

std::string Trimmed(const std::string& text) {
  // Only spaces and tabs are trimmed: "  ab \t" gives "ab", and a line of only blanks gives an
  // empty string.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A line feed inside a comment would add a line of its own to the rewritten file.
bool HasControl(const char* text) {
  // Any byte below 0x20, tab included, or 0x7F makes the whole line malformed.
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void FreeLine(KorNetConfigLine* line) {
  if (line == nullptr) return;
  KorFree(line->text);
  delete line;
}

int32_t Queue(uint8_t isRecord, const char* text) {
  auto* line = new (std::nothrow) KorNetConfigLine;
  if (line == nullptr) return KOR_ERR_NO_MEMORY;
  line->isRecord = isRecord;
  // The text is copied, so the caller's buffer is not kept. If the copy or the push fails, the
  // half-built line is freed and -12 is returned.
  line->text = KorTextDup(text);
  if (line->text == nullptr || KorQueuePush(gLines, line) == nullptr) {
    FreeLine(line);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

int32_t WriteLines(KorStorageWriter* writer, void* /*context*/) {
  for (KorQueueNode* node = KorQueueHead(gLines); node != nullptr; node = node->next) {
    const auto* line = static_cast<const KorNetConfigLine*>(node->item);
    int32_t result = KOR_OK;
    if (line->isRecord == 0) {
      result = KorStorageWriterWrite(writer, line->text, 1);
    } else {
      auto* record =
          static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, line->text));
      // A name whose record is gone by the commit is skipped, not treated as an error.
      if (record == nullptr) continue;  // unbound since: left out
      // Sized as three KOR_NAME_MAX fields with their terminators plus 32 bytes; a negative format
      // result ends the write with that failure.
      char text[3 * (KOR_NAME_MAX + 1) + 32];
      result = KorNetworkRecordFormat(record, text, sizeof text);
      KorFree(record);
      if (result >= 0) result = KorStorageWriterWrite(writer, text, 1);
    }
    // The first negative result stops the walk and is returned; lines before it have already been
    // written.
    if (result < 0) return result;
  }
  return KOR_OK;
}

}  // namespace

int32_t KorNetConfigCreate() {
  // A second create keeps the existing queue and its lines.
  if (gLines != nullptr) return KOR_OK;
  gLines = KorQueueCreate();
  return gLines != nullptr ? KOR_OK : KOR_ERR_NO_MEMORY;
}

void KorNetConfigFree() {
  if (gLines == nullptr) return;
  // Each queued line is freed before the queue itself is destroyed.
  KorNetConfigClearLines();
  KorQueueDestroy(gLines);
  gLines = nullptr;
}

int32_t KorNetConfigParseLine(const char* line, KorNetConfigParsed* out) {
  if (line == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  *out = KorNetConfigParsed{};
  if (HasControl(line)) return KOR_ERR_FORMAT;
  const std::string text = Trimmed(line);
  if (text.empty() || text[0] == '#') return KOR_OK;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return KOR_ERR_FORMAT;
  const std::string name = Trimmed(text.substr(0, equals));
  const std::string value = text.substr(equals + 1);
  // The last comma splits off the time stamp: for " gw = tcp, port 5, x, T " the name is "gw", the
  // body "tcp, port 5, x" and the stamp "T".
  const size_t last = value.rfind(',');
  if (last == std::string::npos) return KOR_ERR_FORMAT;
  const std::string body = Trimmed(value.substr(0, last));
  // Cut as the record keeps it, then trimmed again so that the written line reads back
  // to the same record.
  const std::string stamp =
      Trimmed(Trimmed(value.substr(last + 1)).substr(0, KOR_TIMESTAMP_TEXT_LENGTH));
  // The body's first comma ends the type and a second one, if any, ends the parameter. So "tcp,
  // port 5, x" gives "tcp" and "port 5", and "tcp,p" gives parameter "p", since npos as the count
  // takes the rest.
  const size_t comma = body.find(',');
  if (comma == std::string::npos) return KOR_ERR_FORMAT;  // no time stamp of its own
  const size_t extra = body.find(',', comma + 1);
  const std::string type = Trimmed(body.substr(0, comma));
  const std::string parameter =
      Trimmed(body.substr(comma + 1, extra == std::string::npos ? extra : extra - comma - 1));
  // The value and the line are also checked as they will be written ("invalid" for an
  // unknown type), so that the rewritten file reads back whole.
  const size_t written =
      KorNetworkValueTextLength(KorNetworkTypeParse(type.c_str()), parameter.c_str());
  // The written line is the name, "=", the value as formatted, a comma and the stamp, and it must
  // fit KOR_LINE_MAX; the stored value is the body, extra field included.
  const size_t writtenLine = name.size() + 1 + written + 1 + stamp.size();
  if (name.empty() || type.empty() || parameter.empty() || stamp.empty() ||
      name.size() > KOR_NAME_MAX || body.size() > KOR_NAME_MAX || written > KOR_NAME_MAX ||
      writtenLine > KOR_LINE_MAX) {
    return KOR_ERR_FORMAT;
  }
  out->isRecord = 1;
  out->name = name;
  out->value = body;
  out->type = type;
  out->parameter = parameter;
  out->timestamp = stamp;
  return KOR_OK;
}

int32_t KorNetConfigAddLine(const char* line, uint8_t keepComments) {
  if (line == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (gLines == nullptr) return KOR_ERR_NOT_READY;
  KorNetConfigParsed parsed;
  int32_t result = KorNetConfigParseLine(line, &parsed);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Malformed network line (%d).", result);
    return result;
  }
  // A comment is queued as the original untrimmed line, so the file gets it back exactly.
  if (parsed.isRecord == 0) return keepComments != 0 ? Queue(0, line) : KOR_OK;
  // The name is queued before the record is stored, so it stays queued when binding fails; the
  // write then emits whatever record that name holds at the commit, or leaves it out.
  result = Queue(1, parsed.name.c_str());
  if (result != KOR_OK) return result;
  result = KorNameStoreRecord(KOR_NAMETYPE_NETWORK, parsed.name.c_str(), parsed.value.c_str(),
                              parsed.timestamp.c_str());
  // The name table's -7 is reported as a format error, since the strings passed here are never
  // null.
  if (result == KOR_ERR_INVALID_ARGUMENT) result = KOR_ERR_FORMAT;
  if (result != KOR_OK)
    KOR_LOG(KOR_LOG_ERROR, "Cannot bind network line %s (%d).", parsed.name.c_str(), result);
  return result;
}

int32_t KorNetConfigWrite() {
  if (gLines == nullptr) return KOR_ERR_NOT_READY;
  // The file's location is read from configuration at each write; without the key, nothing is
  // touched.
  const char* uri = KorConfigGet(KOR_KEY_NETWORK_CONFIG_SOURCE);
  if (uri == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Config (%s) not found.", KOR_KEY_NETWORK_CONFIG_SOURCE);
    return KOR_ERR_LIST_NOT_CONFIGURED;
  }
  const std::string path = KorNameFilePath(uri);
  // WriteLines fills the replacement file as its callback, with no context.
  return KorStorageWriterReplace(path.c_str(), 0, WriteLines, nullptr);
}

// Writes into the caller's writer without replacing anything, for a commit that replaces several
// files together.
int32_t KorNetConfigWriteTo(KorStorageWriter* writer) {
  if (writer == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (gLines == nullptr) return KOR_ERR_NOT_READY;
  return WriteLines(writer, nullptr);
}

// Pops until the queue is empty; the queue itself stays for the next reconfiguration.
void KorNetConfigClearLines() {
  if (gLines == nullptr) return;
  while (auto* line = static_cast<KorNetConfigLine*>(KorQueuePop(gLines))) FreeLine(line);
}

void KorNetConfigDrainLines() { KorNetConfigClearLines(); }

int32_t KorNetConfigLineCount() { return gLines == nullptr ? 0 : KorQueueCount(gLines); }
