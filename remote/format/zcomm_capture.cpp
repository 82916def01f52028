/*
 * Writes and reads capture streams: a magic text followed by records, each a big-endian u32 body
 * length and a body that starts with a kind byte. Batch records carry a carrier, a client name, a
 * pass number and the two batch blobs. Panel records carry a pass number, a screen size and RGB
 * rectangles. Writers check a record against the same limits the reader enforces before encoding
 * it, and ZCaptureWriter serialises appends under its mutex and closes the file on the first
 * failed write. ZCaptureReader reads records in order through Next, or builds a pass-to-offset
 * index on the first FindPanel; it reads from a file or a memory area through Fetch.
 */
#include "remote/format/zcomm_capture.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/log.h"
#include "remote/format/zcomm_result.h"

namespace {

constexpr const char* kModule = "ZCOMM";

// These appenders write big-endian values: Put16 of 0x0102 pushes 01 and then 02.
void Put8(std::vector<uint8_t>* out, uint8_t v) { out->push_back(v); }
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}
// The insert is skipped for empty input, where bytes may be null.
void PutBytes(std::vector<uint8_t>* out, const uint8_t* bytes, size_t size) {
  if (size != 0) out->insert(out->end(), bytes, bytes + size);
}

// Applies the checks that ParseBatch makes on reading: carrier 1 or 2, name and blobs within their
// caps, and a pointer for any non-empty blob.
bool BatchSound(uint8_t carrier, const std::string& client, const uint8_t* headers,
                size_t headerSize, const uint8_t* data, size_t dataSize) {
  return (carrier == 1 || carrier == 2) && client.size() <= ZCAPTURE_MAX_NAME &&
         headerSize <= ZCAPTURE_MAX_BLOB && dataSize <= ZCAPTURE_MAX_BLOB &&
         (headers != nullptr || headerSize == 0) && (data != nullptr || dataSize == 0);
}

std::vector<uint8_t> EncodeBatch(uint8_t carrier, const std::string& client, uint32_t pass,
                                 const uint8_t* headers, size_t headerSize, const uint8_t* data,
                                 size_t dataSize) {
  // The body is the kind, carrier and name-length bytes, the name, pass, and a size word plus
  // bytes for each blob. For example, name "ab" with a 24-byte header blob and a 10-byte data blob
  // gives 3 + 2 + 4 + 4 + 24 + 4 + 10 = 51.
  const size_t body = 1 + 1 + 1 + client.size() + 4 + 4 + headerSize + 4 + dataSize;
  std::vector<uint8_t> record;
  record.reserve(4 + body);
  Put32(&record, static_cast<uint32_t>(body));
  Put8(&record, ZCAPTURE_RECORD_BATCH);
  Put8(&record, carrier);
  Put8(&record, static_cast<uint8_t>(client.size()));
  PutBytes(&record, reinterpret_cast<const uint8_t*>(client.data()), client.size());
  Put32(&record, pass);
  Put32(&record, static_cast<uint32_t>(headerSize));
  PutBytes(&record, headers, headerSize);
  Put32(&record, static_cast<uint32_t>(dataSize));
  PutBytes(&record, data, dataSize);
  return record;
}

// Whether the reader would take the panel; *body gets the record's length.
bool PanelSound(uint16_t screenWidth, uint16_t screenHeight, const ZCaptureRectView* rects,
                size_t count, uint64_t* body) {
  // Rectangles must be non-empty, have pixels, have a stride of at least three bytes per pixel of
  // a row, and lie inside the screen; the sums are done in 32 bits so x + width cannot wrap.
  bool sound = screenWidth >= 1 && screenHeight >= 1 && screenWidth <= ZCAPTURE_MAX_SCREEN &&
               screenHeight <= ZCAPTURE_MAX_SCREEN && count >= 1 && count <= ZCAPTURE_MAX_RECTS &&
               rects != nullptr;
  *body = 1 + 4 + 2 + 2 + 2;
  // The fixed part is kind, pass, width, height and count: 11 bytes. Each rectangle adds 8 bytes
  // of position and size plus width*height*3 pixel bytes, so a 2x3 rectangle adds 8 + 18 = 26.
  for (size_t i = 0; sound && i < count; ++i) {
    const ZCaptureRectView& r = rects[i];
    sound = r.width >= 1 && r.height >= 1 && uint32_t{r.x} + r.width <= screenWidth &&
            uint32_t{r.y} + r.height <= screenHeight && r.rgb != nullptr &&
            r.stride >= size_t{r.width} * 3;
    *body += 8 + uint64_t{r.width} * r.height * 3;
  }
  // The body is summed in 64 bits and compared with the record cap, so an oversized panel is
  // refused rather than having its length word truncated.
  return sound && *body <= ZCAPTURE_MAX_RECORD;
}

std::vector<uint8_t> EncodePanel(uint32_t pass, uint16_t screenWidth, uint16_t screenHeight,
                                 const ZCaptureRectView* rects, size_t count, uint64_t body) {
  std::vector<uint8_t> record;
  record.reserve(static_cast<size_t>(4 + body));
  Put32(&record, static_cast<uint32_t>(body));
  Put8(&record, ZCAPTURE_RECORD_PANEL);
  Put32(&record, pass);
  Put16(&record, screenWidth);
  Put16(&record, screenHeight);
  Put16(&record, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const ZCaptureRectView& r = rects[i];
    Put16(&record, r.x);
    Put16(&record, r.y);
    Put16(&record, r.width);
    Put16(&record, r.height);
    // Rows are copied one at a time at the stride, dropping any bytes past width*3, so the stream
    // stores rows packed.
    for (uint16_t row = 0; row < r.height; ++row) {
      PutBytes(&record, r.rgb + row * r.stride, size_t{r.width} * 3);
    }
  }
  return record;
}

// Reads a record's body within its length; the first field that does not fit names
// itself.
struct BodyReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  const char* missing = nullptr;

  // Once a field is missing, every later read fails without overwriting missing, so the first
  // missing field is the one reported. size - at cannot underflow because at never passes size.
  bool Need(size_t n, const char* what) {
    if (missing != nullptr) return false;
    if (size - at < n) {
      missing = what;
      return false;
    }
    return true;
  }
  // A missing field reads as 0 (or null for Bytes) and parsing carries on; the caller checks
  // missing afterwards.
  uint8_t U8(const char* what) { return Need(1, what) ? data[at++] : 0; }
  uint16_t U16(const char* what) {
    if (!Need(2, what)) return 0;
    const auto v = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    at += 2;
    return v;
  }
  uint32_t U32(const char* what) {
    if (!Need(4, what)) return 0;
    const uint32_t v = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                       (uint32_t{data[at + 2]} << 8) | uint32_t{data[at + 3]};
    at += 4;
    return v;
  }
  const uint8_t* Bytes(size_t n, const char* what) {
    if (!Need(n, what)) return nullptr;
    const uint8_t* p = data + at;
    at += n;
    return p;
  }
};

// Parses a batch body (after the kind byte); empty text when sound, else what is wrong.
std::string ParseBatch(BodyReader* in, ZCaptureBatch* batch) {
  batch->carrier = in->U8("carrier");
  // A missing carrier byte reads as 0, so the check is skipped in that case and the missing field
  // is reported instead of a bad carrier.
  if (in->missing == nullptr && batch->carrier != 1 && batch->carrier != 2) {
    return "carrier " + std::to_string(batch->carrier) + " (1 or 2)";
  }
  const uint8_t nameSize = in->U8("name length");
  if (in->missing == nullptr && nameSize > ZCAPTURE_MAX_NAME) {
    return "client name of " + std::to_string(nameSize) + " bytes (at most 64)";
  }
  // Bytes returns null when the name runs past the body, which leaves the client name empty.
  const uint8_t* name = in->Bytes(nameSize, "client name");
  if (name != nullptr) batch->client.assign(reinterpret_cast<const char*>(name), nameSize);
  batch->pass = in->U32("pass");
  const char* blobNames[2][2] = {{"header blob size", "header blob"},
                                 {"data blob size", "data blob"}};
  std::vector<uint8_t>* blobs[2] = {&batch->headers, &batch->data};
  // The header blob comes first, then the data blob, each as a size word followed by that many
  // bytes. The size is capped before any bytes are copied.
  for (int i = 0; i < 2; ++i) {
    const uint32_t size = in->U32(blobNames[i][0]);
    // break leaves the missing field for the caller to report.
    if (in->missing != nullptr) break;
    if (size > ZCAPTURE_MAX_BLOB) {
      return std::string(blobNames[i][1]) + " of " + std::to_string(size) +
             " bytes (at most 1 MiB)";
    }
    const uint8_t* bytes = in->Bytes(size, blobNames[i][1]);
    if (bytes != nullptr) blobs[i]->assign(bytes, bytes + size);
  }
  return "";
}

std::string ParsePanel(BodyReader* in, ZCapturePanel* panel) {
  panel->pass = in->U32("pass");
  panel->screenWidth = in->U16("screen width");
  panel->screenHeight = in->U16("screen height");
  const uint16_t count = in->U16("rectangle count");
  // A short body is reported by the caller from in->missing, so an empty message is returned here.
  if (in->missing != nullptr) return "";
  if (panel->screenWidth == 0 || panel->screenHeight == 0 ||
      panel->screenWidth > ZCAPTURE_MAX_SCREEN || panel->screenHeight > ZCAPTURE_MAX_SCREEN) {
    return "screen " + std::to_string(panel->screenWidth) + "x" +
           std::to_string(panel->screenHeight) + " (1 to 8192 each)";
  }
  if (count == 0 || count > ZCAPTURE_MAX_RECTS) {
    return "rectangle count " + std::to_string(count) + " (1 to 4096)";
  }
  // Each rectangle needs at least its 8 bytes and 3 pixel bytes: the count is checked
  // against the body before the table is allocated.
  if ((in->size - in->at) / 11 < count) {
    // Named like a missing field so the caller reports it as running past the record. For example,
    // 30 bytes left allow at most 2 rectangles (30 / 11), so a count of 3 stops here without
    // allocating.
    in->missing = "rectangles";
    return "";
  }
  panel->rects.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    ZCaptureRect& r = panel->rects[i];
    r.x = in->U16("rectangle x");
    r.y = in->U16("rectangle y");
    r.width = in->U16("rectangle width");
    r.height = in->U16("rectangle height");
    if (in->missing != nullptr) return "";
    if (r.width == 0 || r.height == 0 || uint32_t{r.x} + r.width > panel->screenWidth ||
        uint32_t{r.y} + r.height > panel->screenHeight) {
      return "rectangle " + std::to_string(i + 1) + " (" + std::to_string(r.x) + "," +
             std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
             ") outside the screen or empty";
    }
    // Bytes then confirms the body really holds this many pixel bytes.
    const size_t bytes = size_t{r.width} * r.height * 3;
    const uint8_t* rgb = in->Bytes(bytes, "rectangle pixels");
    if (rgb == nullptr) return "";
    r.rgb.assign(rgb, rgb + bytes);
  }
  return "";
}

uint32_t Read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// Encodes a record back to stream bytes and returns an empty vector for anything the writer would
// refuse.
std::vector<uint8_t> ZCaptureRecordBytes(const ZCaptureRecord& record) {
  if (record.kind == ZCAPTURE_RECORD_BATCH) {
    const ZCaptureBatch& b = record.batch;
    if (!BatchSound(b.carrier, b.client, b.headers.data(), b.headers.size(), b.data.data(),
                    b.data.size())) {
      return {};
    }
    return EncodeBatch(b.carrier, b.client, b.pass, b.headers.data(), b.headers.size(),
                       b.data.data(), b.data.size());
  }
  if (record.kind != ZCAPTURE_RECORD_PANEL) return {};
  const ZCapturePanel& p = record.panel;
  std::vector<ZCaptureRectView> views;
  for (const ZCaptureRect& r : p.rects) {
    // The pixels must be exactly width*height*3 bytes, because the view uses a packed stride of
    // width*3.
    if (r.rgb.size() != size_t{r.width} * r.height * 3) return {};
    views.push_back({r.x, r.y, r.width, r.height, r.rgb.data(), size_t{r.width} * 3});
  }
  uint64_t body = 0;
  if (!PanelSound(p.screenWidth, p.screenHeight, views.data(), views.size(), &body)) return {};
  return EncodePanel(p.pass, p.screenWidth, p.screenHeight, views.data(), views.size(), body);
}

// ---- writer ------------------------------------------------------------------------

ZCaptureWriter::~ZCaptureWriter() { Close(); }

int32_t ZCaptureWriter::Open(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Opening again first closes any file already open, under the same lock.
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    LOG_ERROR(kModule, "ZCaptureWriter::Open: %s: %s", path, std::strerror(errno));
    return ZCOMM_ERR_FAILURE;
  }
  // Flushing at once reports a write failure here rather than at the first record.
  if (std::fwrite(ZCAPTURE_MAGIC, 1, ZCAPTURE_MAGIC_SIZE, file) != ZCAPTURE_MAGIC_SIZE ||
      std::fflush(file) != 0) {
    LOG_ERROR(kModule, "ZCaptureWriter::Open: %s: magic text not written", path);
    std::fclose(file);
    return ZCOMM_ERR_FAILURE;
  }
  file_ = file;
  path_ = path;
  return ZCOMM_OK;
}

bool ZCaptureWriter::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void ZCaptureWriter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  if (std::fclose(file_) != 0) {
    LOG_ERROR(kModule, "ZCaptureWriter::Close: %s: %s", path_.c_str(), std::strerror(errno));
  }
  file_ = nullptr;
}

int32_t ZCaptureWriter::Append(const std::vector<uint8_t>& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return ZCOMM_ERR_NOT_INITIALIZED;
  // Each record is flushed as it is written. After a failure the file is closed, and later writes
  // answer ZCOMM_ERR_NOT_INITIALIZED until Open succeeds.
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() ||
      std::fflush(file_) != 0) {
    LOG_ERROR(kModule, "ZCaptureWriter: %s: a record of %zu bytes not written, capture closed",
              path_.c_str(), record.size());
    std::fclose(file_);
    file_ = nullptr;
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

int32_t ZCaptureWriter::WriteBatch(uint8_t carrier, const std::string& client, uint32_t pass,
                                   const uint8_t* headers, size_t headerSize, const uint8_t* data,
                                   size_t dataSize) {
  // Validation happens before the lock, and the open check avoids encoding for a closed file. If
  // the file closes between that check and Append, Append answers not-initialised itself.
  if (!BatchSound(carrier, client, headers, headerSize, data, dataSize)) {
    LOG_ERROR(kModule,
              "ZCaptureWriter::WriteBatch: carrier %u, name of %zu bytes, blobs %zu and %zu "
              "bytes refused",
              carrier, client.size(), headerSize, dataSize);
    return ZCOMM_ERR_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) return ZCOMM_ERR_NOT_INITIALIZED;
  }
  return Append(EncodeBatch(carrier, client, pass, headers, headerSize, data, dataSize));
}

int32_t ZCaptureWriter::WritePanel(uint32_t pass, uint16_t screenWidth, uint16_t screenHeight,
                                   const ZCaptureRectView* rects, size_t count) {
  uint64_t body = 0;
  // Same order as WriteBatch: validate, check the file, then encode and append.
  if (!PanelSound(screenWidth, screenHeight, rects, count, &body)) {
    LOG_ERROR(kModule,
              "ZCaptureWriter::WritePanel: pass %" PRIu32
              ", screen %ux%u, %zu rectangles "
              "refused",
              pass, screenWidth, screenHeight, count);
    return ZCOMM_ERR_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) return ZCOMM_ERR_NOT_INITIALIZED;
  }
  return Append(EncodePanel(pass, screenWidth, screenHeight, rects, count, body));
}

// ---- reader ------------------------------------------------------------------------

ZCaptureReader::~ZCaptureReader() { Reset(); }

// The open functions also call Reset, so a reader can be reopened; a memory area is only
// forgotten, never freed.
void ZCaptureReader::Reset() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_ = nullptr;
  size_ = 0;
  offset_ = 0;
  number_ = 0;
  damaged_ = false;
  error_.clear();
  indexed_ = false;
  indexResult_ = 0;
  panels_.clear();
  panelNumbers_.clear();
  loggedDamage_ = 0;
}

int32_t ZCaptureReader::OpenFile(const char* path) {
  Reset();
  file_ = std::fopen(path, "rb");
  // Seeking to the end and calling ftell gives the size used for every bounds check.
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) {
    error_ = std::string(path) + ": " + std::strerror(errno);
    LOG_ERROR(kModule, "ZCaptureReader::OpenFile: %s", error_.c_str());
    damaged_ = true;
    return ZCOMM_ERR_FAILURE;
  }
  const long end = std::ftell(file_);
  // A negative ftell leaves the size at 0, so the magic fetch below fails.
  size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
  uint8_t magic[ZCAPTURE_MAGIC_SIZE] = {};
  if (Fetch(0, sizeof(magic), magic) != 0 ||
      std::memcmp(magic, ZCAPTURE_MAGIC, ZCAPTURE_MAGIC_SIZE) != 0) {
    error_ = std::string(path) + ": not a capture file (no magic text)";
    LOG_ERROR(kModule, "ZCaptureReader::OpenFile: %s", error_.c_str());
    damaged_ = true;
    return ZCOMM_ERR_FAILURE;
  }
  offset_ = ZCAPTURE_MAGIC_SIZE;
  return ZCOMM_OK;
}

int32_t ZCaptureReader::OpenMemory(const uint8_t* data, size_t size) {
  Reset();
  memory_ = data;
  // A null data pointer counts as size 0, so the magic check fails instead of reading through
  // null.
  size_ = data == nullptr ? 0 : size;
  if (size_ < ZCAPTURE_MAGIC_SIZE || std::memcmp(data, ZCAPTURE_MAGIC, ZCAPTURE_MAGIC_SIZE) != 0) {
    error_ = "not a capture (no magic text)";
    LOG_ERROR(kModule, "ZCaptureReader::OpenMemory: %s", error_.c_str());
    damaged_ = true;
    return ZCOMM_ERR_FAILURE;
  }
  offset_ = ZCAPTURE_MAGIC_SIZE;
  return ZCOMM_OK;
}

int32_t ZCaptureReader::Fetch(uint64_t offset, size_t size, uint8_t* out) {
  // The bounds are checked without addition, so offset + size cannot wrap. For example, with size_
  // 100, offset 98 and size 4, the check fails because 2 < 4.
  if (offset > size_ || size_ - offset < size) return ZCOMM_ERR_FAILURE;
  if (memory_ != nullptr) {
    if (size != 0) std::memcpy(out, memory_ + offset, size);
    return ZCOMM_OK;
  }
  // The position is set on every fetch because reads in order, index reads and FindPanel all jump
  // to different offsets.
  if (file_ == nullptr || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(out, 1, size, file_) != size) {
    return ZCOMM_ERR_FAILURE;
  }
  return ZCOMM_OK;
}

int32_t ZCaptureReader::Damage(uint32_t number, const std::string& what) {
  error_ = "record " + std::to_string(number) + ": " + what;
  // The index and the reading in order meet the same damage: it is logged once.
  if (number != loggedDamage_) {
    LOG_ERROR(kModule, "ZCaptureReader: %s", error_.c_str());
    loggedDamage_ = number;
  }
  damaged_ = true;
  return ZCOMM_ERR_FAILURE;
}

int32_t ZCaptureReader::ReadAt(uint64_t offset, uint32_t number, ZCaptureRecord* record,
                               uint64_t* next) {
  // Every offset passed here is at most size_ (Next stops at size_, Index stays below it,
  // FindPanel uses indexed offsets), so the subtraction does not wrap.
  const uint64_t left = size_ - offset;
  if (left < 4) {
    return Damage(number, "cut in its length word (" + std::to_string(left) + " bytes left)");
  }
  uint8_t word[4] = {};
  if (Fetch(offset, 4, word) != 0) return Damage(number, "length word not read");
  const uint32_t length = Read32(word);
  // A zero length is refused because every body needs at least its kind byte.
  if (length == 0) return Damage(number, "length 0");
  if (length > ZCAPTURE_MAX_RECORD) {
    return Damage(number, "length " + std::to_string(length) + " over the cap");
  }
  // The length is compared with the bytes left after the word, so offset + length is only formed
  // once it is known to fit.
  if (length > left - 4) {
    return Damage(number, "length " + std::to_string(length) + " past the end of the file (" +
                              std::to_string(left - 4) + " bytes left)");
  }
  std::vector<uint8_t> body;
  // The cap bounds the allocation, and a failed allocation becomes damage instead of an exception.
  try {
    body.resize(length);
  } catch (const std::bad_alloc&) {
    return Damage(number, "no memory for " + std::to_string(length) + " bytes");
  }
  if (Fetch(offset + 4, length, body.data()) != 0) return Damage(number, "body not read");

  *record = ZCaptureRecord{};
  record->number = number;
  BodyReader in{body.data(), body.size()};
  record->kind = in.U8("kind");
  std::string wrong;
  if (record->kind == ZCAPTURE_RECORD_BATCH) {
    wrong = ParseBatch(&in, &record->batch);
  } else if (record->kind == ZCAPTURE_RECORD_PANEL) {
    wrong = ParsePanel(&in, &record->panel);
  } else {
    wrong = "unknown kind " + std::to_string(record->kind);
  }
  // The parsers' own messages take priority; a field past the body is reported only when they
  // found nothing else.
  if (wrong.empty() && in.missing != nullptr) {
    wrong = std::string(in.missing) + " past the record's " + std::to_string(length) + " bytes";
  }
  // Trailing bytes are damage too, so a body must consist of exactly its fields.
  if (wrong.empty() && in.at != in.size) {
    wrong = std::to_string(in.size - in.at) + " bytes after the record's last field";
  }
  if (!wrong.empty()) {
    *record = ZCaptureRecord{};
    return Damage(number, wrong);
  }
  *next = offset + 4 + length;
  // 1 means a record was read; Next returns 0 at the end of the stream.
  return 1;
}

int32_t ZCaptureReader::Next(ZCaptureRecord* record) {
  // Once damaged, the reader stays stopped; only reopening clears this.
  if (damaged_) return ZCOMM_ERR_FAILURE;
  if (offset_ == size_) return 0;
  uint64_t next = 0;
  // number_ counts records attempted, so damage names the record that failed.
  ++number_;
  const int32_t result = ReadAt(offset_, number_, record, &next);
  if (result == 1) offset_ = next;
  return result;
}

int32_t ZCaptureReader::BuildIndex() {
  indexed_ = true;
  // Failures from opening, whose error text does not start with "record ", fail the index too.
  // Damage that Next found in a record does not stop the index.
  if (damaged_ && error_.rfind("record ", 0) != 0) return indexResult_ = ZCOMM_ERR_FAILURE;
  // Damage found here is for FindPanel to answer; Next finds it when it gets there.
  const bool wasDamaged = damaged_;
  const int32_t result = Index();
  // Index's damage is not kept in damaged_, so Next still reads up to the damaged record; error_
  // and loggedDamage_ keep what Index found.
  damaged_ = wasDamaged;
  return indexResult_ = result;
}

int32_t ZCaptureReader::Index() {
  // The walk starts at the first record, wherever Next has got to, and the first unreadable record
  // fails the whole index.
  uint64_t offset = ZCAPTURE_MAGIC_SIZE;
  uint32_t number = 0;
  ZCaptureRecord record;
  while (offset < size_) {
    uint64_t next = 0;
    if (ReadAt(offset, ++number, &record, &next) != 1) return ZCOMM_ERR_FAILURE;
    if (record.kind == ZCAPTURE_RECORD_PANEL) {
      const uint32_t pass = record.panel.pass;
      // A pass may have only one panel; a second one is damage that names both record numbers.
      const auto [it, added] = panels_.emplace(pass, offset);
      if (!added) {
        return Damage(number, "a second panel record of pass " + std::to_string(pass) +
                                  " (record " + std::to_string(panelNumbers_[pass]) + ")");
      }
      panelNumbers_[pass] = number;
    }
    offset = next;
  }
  return ZCOMM_OK;
}

int32_t ZCaptureReader::FindPanel(uint32_t pass, ZCapturePanel* panel, uint32_t* number) {
  if (memory_ == nullptr && file_ == nullptr) return ZCOMM_ERR_FAILURE;
  // The index is built once, and its result, including failure, is kept for every later call.
  if (!indexed_) BuildIndex();
  if (indexResult_ != 0) return ZCOMM_ERR_FAILURE;
  const auto it = panels_.find(pass);
  // 0 means the pass has no panel; 1 below means one was found.
  if (it == panels_.end()) return 0;
  ZCaptureRecord record;
  uint64_t next = 0;
  // The panel is read again from its stored offset, so the index holds only offsets and record
  // numbers.
  if (ReadAt(it->second, panelNumbers_[pass], &record, &next) != 1) return ZCOMM_ERR_FAILURE;
  *panel = std::move(record.panel);
  if (number != nullptr) *number = record.number;
  return 1;
}
