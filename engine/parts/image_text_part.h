// ImageTextPart: a short text shown as a row of project images, one per character,
// chosen through a number-bitmap table (the project's numeric displays). Each image is
// drawn at its natural size in its own cell, the cells side by side from the left edge
// and aligned to the top; a character without an image shows as a crossed box half as
// wide as the part is high. The part has no background, caption or colours of its own.
#pragma once

#include <cstdint>

#include "engine/objects/part_base.h"

struct ImageTextPartRecord : ObjectRecordHeader {
  uint16_t tableId = 0;
  uint16_t capacity = 0;
};

class ImageTextPart : public PartBase {
 public:
  ImageTextPart() { type = TYPE_IMAGE_TEXT_PART; }
  ~ImageTextPart() override = default;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void Destroy() override;
  // Table id and capacity; the buffers for the capacity with an empty text. 0 when the
  // parent refuses or the buffers cannot be had (the part then shows nothing).
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  // The cells of the text that meet the clip: images, or the crossed box for a cell
  // wholly inside the visible area.
  void DrawContents(Canvas* canvas) override;

  // 1: lay out and redraw the whole part; other values only turn the flag off. 1.
  virtual uint32_t SetAutoLayout(uint8_t on);
  // The text cut at the capacity; redraws cell by cell from an empty text with
  // auto-layout on, else the whole part. 0 for a null text or a part without buffers.
  virtual uint32_t SetText(const char16_t* newText);
  // Zeroes size units and copies the first min(size, length) units (no terminator when
  // the text fills the buffer). 0 for a null buffer or a size below 1.
  virtual uint32_t GetText(char16_t* buffer, int32_t size);
  // Stores the id; with buffers also maps, lays out and redraws (even when unchanged).
  virtual uint32_t SetTable(uint16_t newTableId);
  virtual uint16_t GetTable();
  // New buffers for the capacity keeping the text's head. When they cannot be had the
  // part keeps the capacity and no buffers.
  virtual void SetCapacity(uint16_t newCapacity);
  virtual uint16_t GetCapacity();

  // Fields, in record order. Public: the remote GUI's codecs read and write them. The
  // three buffers live in the object's pool and exist together or not at all: text
  // capacity + 1 units (always terminated), cells and image ids capacity entries each
  // (null for capacity 0).
  uint16_t tableId = 0;
  uint16_t capacity = 0;
  char16_t* text = nullptr;
  Rect* cells = nullptr;  // in the part's own coordinates
  uint8_t autoLayout = 1;
  uint16_t* imageIds = nullptr;  // 0: no image

 private:
  uint16_t TextLength() const;
  void MapImages();
  // Lays out every cell; with redrawChanged, invalidates the changes as SetText's
  // per-cell path does.
  void LayOut(bool redrawChanged);
};

// An image text part in the application's current pool, or null.
GuiObject* ImageTextPart_Create();
// Frees the buffers CopyTo duplicated into the record's pool, then the record.
void ImageTextPart_ReleaseRecord(GuiObject* record);
