// Capture files: what guihost sent to its clients, batch by batch, and what each drawing
// pass put on its panel, so that a dump or a comparison can be made afterwards.
//
// The file:
//   the magic text "ZCOMM-GUI-CAPTURE 1\n" (20 bytes), then records to the end of the
//   file. A record is a u32 length L (the bytes after the length word, at least 1) and
//   L bytes: a u8 record kind and its body. All integers are big-endian; nothing is
//   padded. Records are numbered from 1 in file order.
//
// Batch record (kind 1), one remote call's batch as it was sent:
//   u8 carrier: 1 initial data (SetInitialGuiData), 2 object states (SetUpdateGuiObjectData)
//   u8 name length n (at most 64); n bytes: the client's name (UTF-8, no terminator)
//   u32 pass: the drawing pass whose change cycle the batch carries; 0 for the initial
//       data and for a current-GUI making
//   u32 header blob size; the header blob
//   u32 data blob size; the data blob
//   The blobs are kept as sent, limits and all: the batch splitter judges them, so a
//   batch that broke a limit is still read (each blob at most 1 MiB here).
//
// Panel record (kind 2), one drawing pass:
//   u32 pass number (from 1)
//   u16 screen width, u16 screen height (1 to 8192 each)
//   u16 rectangle count r (1 to 4096)
//   r times: u16 x, u16 y, u16 width, u16 height (at least 1 each, inside the screen);
//       then width x height pixels of 3 bytes, red, green, blue (rows top to bottom,
//       no row padding): what the panel window holds, whatever the screen format, so
//       that captures of hosts with different formats compare.
//   The first panel record of a capture puts the whole screen first; later ones hold
//   the rectangles their pass drew.
//
// Batches are written by the send threads, panels by the paint pass, so the two
// streams interleave: a cycle's batches may come before or after its pass. Readers pair
// them by pass number (ZCaptureReader::FindPanel), never by position in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

constexpr char ZCAPTURE_MAGIC[] = "ZCOMM-GUI-CAPTURE 1\n";
constexpr size_t ZCAPTURE_MAGIC_SIZE = sizeof(ZCAPTURE_MAGIC) - 1;  // 20

enum : uint8_t {
  ZCAPTURE_RECORD_BATCH = 1,
  ZCAPTURE_RECORD_PANEL = 2,
};

// Sanity caps the reader applies before allocating (the writer refuses the same).
constexpr size_t ZCAPTURE_MAX_NAME = 64;
constexpr uint32_t ZCAPTURE_MAX_BLOB = 1024u * 1024;
constexpr uint16_t ZCAPTURE_MAX_SCREEN = 8192;
constexpr uint16_t ZCAPTURE_MAX_RECTS = 4096;
// A record above this is refused without reading it.
constexpr uint32_t ZCAPTURE_MAX_RECORD = 256u * 1024 * 1024;

// A batch as read.
struct ZCaptureBatch {
  uint8_t carrier = 0;
  std::string client;
  uint32_t pass = 0;
  std::vector<uint8_t> headers;
  std::vector<uint8_t> data;
};

struct ZCaptureRect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3
};

// A panel record as read.
struct ZCapturePanel {
  uint32_t pass = 0;
  uint16_t screenWidth = 0;
  uint16_t screenHeight = 0;
  std::vector<ZCaptureRect> rects;
};

// One record in file order.
struct ZCaptureRecord {
  uint32_t number = 0;  // from 1
  uint8_t kind = 0;     // ZCAPTURE_RECORD_*
  ZCaptureBatch batch;  // kind 1
  ZCapturePanel panel;  // kind 2
};

// A rectangle to write, read in place from a pixel buffer (3 bytes a pixel, rows
// 'stride' bytes apart, rgb at the rectangle's top-left pixel).
struct ZCaptureRectView {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  const uint8_t* rgb = nullptr;
  size_t stride = 0;
};

// A record's bytes, its length word first, as the writer forms them: for tools and
// tests that make captures in memory, and for checking that a read record writes back
// to the same bytes. Empty when the record breaks the caps (as WriteBatch refuses).
std::vector<uint8_t> ZCaptureRecordBytes(const ZCaptureRecord& record);

// Appends records to a capture file. Thread-safe: each record is formed first and
// written whole under the writer's lock, so records of two threads never mix.
class ZCaptureWriter {
 public:
  ZCaptureWriter() = default;
  ~ZCaptureWriter();
  ZCaptureWriter(const ZCaptureWriter&) = delete;
  ZCaptureWriter& operator=(const ZCaptureWriter&) = delete;

  // Creates the file (an existing one is replaced) and writes the magic text.
  // 0, or -1 (logged) when it cannot be written.
  int32_t Open(const char* path);
  bool IsOpen() const;
  // Flushes and closes; further writes answer -9.
  void Close();

  // 0; -4 for a carrier other than 1 or 2, a name over 64 bytes, a blob over 1 MiB or a
  // null blob with a size; -9 when not open; -1 when the file refused the bytes (the
  // writer closes, as a half record would damage everything after it).
  int32_t WriteBatch(uint8_t carrier, const std::string& client, uint32_t pass,
                     const uint8_t* headers, size_t headerSize, const uint8_t* data,
                     size_t dataSize);
  // 0; -4 for a screen or a rectangle outside the caps, a rectangle outside the screen
  // or without pixels; -9 and -1 as above.
  int32_t WritePanel(uint32_t pass, uint16_t screenWidth, uint16_t screenHeight,
                     const ZCaptureRectView* rects, size_t count);

 private:
  int32_t Append(const std::vector<uint8_t>& record);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
};

// Reads a capture file or a capture in memory, record by record, within its bytes:
// every length is checked against what is left and against the caps before anything
// is allocated. A damaged record stops the reading: the answer is -1 and Error() names
// the record ("record 3: ..."), with one log line.
class ZCaptureReader {
 public:
  ZCaptureReader() = default;
  ~ZCaptureReader();
  ZCaptureReader(const ZCaptureReader&) = delete;
  ZCaptureReader& operator=(const ZCaptureReader&) = delete;

  // 0, or -1 when the file cannot be opened or does not start with the magic text.
  int32_t OpenFile(const char* path);
  // The bytes are not copied: they must outlive the reader.
  int32_t OpenMemory(const uint8_t* data, size_t size);

  // The next record in file order: 1 with it, 0 at the end, -1 damaged.
  int32_t Next(ZCaptureRecord* record);

  // The panel record of a pass, wherever it lies in the file: 1 with it, 0 when the
  // capture has none, -1 when the capture is damaged (the whole file is indexed on the
  // first call; two panel records of one pass count as damage). Does not move Next.
  // *number (optional) gets the panel's record number.
  int32_t FindPanel(uint32_t pass, ZCapturePanel* panel, uint32_t* number = nullptr);

  // The number of the record Next read last (or where it found damage).
  uint32_t RecordNumber() const { return number_; }
  // What was wrong, naming the record; empty while sound.
  const std::string& Error() const { return error_; }

 private:
  int32_t Fetch(uint64_t offset, size_t size, uint8_t* out);
  int32_t ReadAt(uint64_t offset, uint32_t number, ZCaptureRecord* record, uint64_t* next);
  int32_t Damage(uint32_t number, const std::string& what);
  int32_t BuildIndex();
  int32_t Index();
  void Reset();

  std::FILE* file_ = nullptr;
  const uint8_t* memory_ = nullptr;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // of Next's record
  uint32_t number_ = 0;
  bool damaged_ = false;
  std::string error_;
  bool indexed_ = false;
  int32_t indexResult_ = 0;
  std::map<uint32_t, uint64_t> panels_;        // pass -> offset of its record
  std::map<uint32_t, uint32_t> panelNumbers_;  // pass -> its record number
  uint32_t loggedDamage_ = 0;                  // the damaged record last logged
};
