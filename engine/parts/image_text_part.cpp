/*
 * Shows a UTF-16 text as a row of images. Each unit of the text is mapped through a lookup table
 * to an image id, and each id gets a cell laid out from left to right. Drawing paints the image in
 * its cell, or a crossed box for a unit with no image. The text (capacity units plus a
 * terminator), the cells and the ids are three parallel buffers from the part's pool, indexed by
 * unit position and allocated and freed together. A change of text, table or capacity runs
 * MapImages, then LayOut, then an invalidation, because layout reads the ids and drawing reads the
 * cells.
 */
#include "engine/parts/image_text_part.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_pool.h"

namespace {

// Holds a new allocation apart until all three blocks exist, so a part never receives a partial
// set.
struct Buffers {
  char16_t* text = nullptr;
  Rect* cells = nullptr;
  uint16_t* ids = nullptr;
};

void FreeBlock(uint8_t poolId, uint8_t subPool, void* block) {
  if (block != nullptr) {
    PortPoolFree(poolId, subPool, block);
  }
}

void* ZeroedBlock(uint8_t poolId, uint8_t subPool, uint32_t bytes) {
  void* block = PortPoolAlloc(poolId, subPool, bytes);
  if (block != nullptr) {
    std::memset(block, 0, bytes);
  }
  return block;
}

// The three zeroed buffers of a capacity in one pool, all or none. Capacity 0 needs
// only the terminator: the pool refuses requests of 0 bytes.
bool AllocateBuffers(uint16_t capacity, uint8_t poolId, uint8_t subPool, Buffers* out,
                     const char* operation, uint16_t id) {
  Buffers made;
  made.text = static_cast<char16_t*>(
      ZeroedBlock(poolId, subPool, (uint32_t{capacity} + 1) * sizeof(char16_t)));
  bool ok = made.text != nullptr;
  if (ok && capacity > 0) {
    // Capacity 4 asks for 10 bytes of text, four Rects and 8 bytes of ids; capacity 0 leaves cells
    // and ids null.
    made.cells = static_cast<Rect*>(ZeroedBlock(poolId, subPool, capacity * sizeof(Rect)));
    made.ids = static_cast<uint16_t*>(ZeroedBlock(poolId, subPool, capacity * sizeof(uint16_t)));
    ok = made.cells != nullptr && made.ids != nullptr;
  }
  if (!ok) {
    LOG_ERROR("ENGINE", "%s: no room for a capacity of %u in pool %u/%u (id=%u)", operation,
              capacity, poolId, subPool, id);
    // Whatever was obtained is given back, so a failure leaves nothing allocated and leaves out
    // untouched.
    FreeBlock(poolId, subPool, made.text);
    FreeBlock(poolId, subPool, made.cells);
    FreeBlock(poolId, subPool, made.ids);
    return false;
  }
  *out = made;
  return true;
}

void FreeBuffers(ImageTextPart& part) {
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  part.GetPool(&poolId, &subPool);
  FreeBlock(poolId, subPool, part.text);
  FreeBlock(poolId, subPool, part.cells);
  FreeBlock(poolId, subPool, part.imageIds);
  // The pointers are cleared, so a second release, such as Destroy followed by
  // ImageTextPart_ReleaseRecord, frees nothing again.
  part.text = nullptr;
  part.cells = nullptr;
  part.imageIds = nullptr;
}

void Install(ImageTextPart& part, const Buffers& buffers) {
  part.text = buffers.text;
  part.cells = buffers.cells;
  part.imageIds = buffers.ids;
}

// Units of a text up to its terminator, at most limit.
uint16_t UnitsUpTo(const char16_t* s, uint16_t limit) {
  uint16_t n = 0;
  if (s != nullptr) {
    while (n < limit && s[n] != 0) {
      ++n;
    }
  }
  return n;
}

// The record of a mapped id; null for 0 and for ids that name no image (those show as
// the placeholder).
const ImageRecord* ImageOf(uint16_t id) {
  if (id == 0) {
    return nullptr;
  }
  ImageRef ref = ImageDataGet(id);
  // A non-null reference is dereferenced to the record it holds, and callers test that record for
  // null.
  return ref != nullptr ? *ref : nullptr;
}

int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

void DrawPlaceholder(DrawContext* dc, const Rect& cell) {
  // Sets its own pen, style and fill before drawing the box and its two corner-to-corner
  // diagonals, so nothing from the context's earlier state carries over.
  DcSetPenColor(dc, 0x000000);
  DcSetPenSize(dc, 1, 1);
  DcSetLineStyle(dc, 0);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, 0xFFFFFFFFu, 0x000001);
  DrawRect(dc, &cell);
  LineSegment down{cell.left, cell.top, cell.right, cell.bottom};
  DrawLine(dc, &down);
  LineSegment up{cell.right, cell.top, cell.left, cell.bottom};
  DrawLine(dc, &up);
}

}  // namespace

GuiObject* ImageTextPart_Create() { return PartCreate<ImageTextPart>("ImageTextPart_Create"); }

void ImageTextPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  // Buffers are freed only for an ImageTextPart; any other object is simply released.
  if (auto* part = dynamic_cast<ImageTextPart*>(record)) {
    FreeBuffers(*part);
  }
  GuiObject_Free(record);
}

int32_t ImageTextPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void ImageTextPart::Destroy() {
  FreeBuffers(*this);
  PartBase::Destroy();
}

uint32_t ImageTextPart::SetAttributes(const ObjectRecordHeader* record) {
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const ImageTextPartRecord*>(record);
  tableId = own->tableId;
  // Capacity is stored before allocation, so after a failure the part keeps the record's capacity
  // without buffers, and SetText refuses until new buffers exist.
  capacity = own->capacity;
  FreeBuffers(*this);
  Buffers made;
  if (!AllocateBuffers(capacity, pool, subPool, &made, "ImageTextPart::SetAttributes", id)) {
    return 0;
  }
  Install(*this, made);
  return 1;
}

void ImageTextPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<ImageTextPartRecord*>(out);
  own->tableId = tableId;
  own->capacity = capacity;
}

uint32_t ImageTextPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<ImageTextPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ImageTextPart::CopyTo: target is not an image text part (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  // A self-copy stops here, because freeing the target's buffers would free this part's own.
  if (other == this) {
    return 1;
  }
  FreeBuffers(*other);
  other->tableId = tableId;
  other->capacity = capacity;
  other->autoLayout = autoLayout;
  if (text == nullptr) {
    return 1;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  // The buffers come from the target's pool, not from this part's pool.
  other->GetPool(&poolId, &subPoolId);
  Buffers made;
  // Copies that cannot be had leave the other without buffers: it shows nothing.
  if (AllocateBuffers(capacity, poolId, subPoolId, &made, "ImageTextPart::CopyTo", id)) {
    if (capacity > 0) {
      std::memcpy(made.cells, cells, capacity * sizeof(Rect));
      std::memcpy(made.ids, imageIds, capacity * sizeof(uint16_t));
    }
    // Only the text's units are copied; the zeroed block supplies the terminator. Cells and ids
    // are copied as they stand, so the target needs no layout.
    std::memcpy(made.text, text, TextLength() * sizeof(char16_t));
    Install(*other, made);
  }
  return 1;
}

uint32_t ImageTextPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ImageTextPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ImageTextPart::Assign: source is not an image text part (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  if (other == this) {
    return 1;
  }
  tableId = other->tableId;
  autoLayout = other->autoLayout;
  // New buffers whenever the capacity changes, text included: the old text buffer is
  // too small for a larger capacity's text.
  if (text == nullptr || capacity != other->capacity) {
    Buffers made;
    // Allocation happens before the old buffers are freed. If it fails, the part holds the
    // source's capacity and no buffers, and still answers 1.
    const bool ok =
        AllocateBuffers(other->capacity, pool, subPool, &made, "ImageTextPart::Assign", id);
    FreeBuffers(*this);
    capacity = other->capacity;
    if (!ok) {
      return 1;
    }
    Install(*this, made);
  }
  // Cells and ids are copied, not recomputed; a source without buffers gives empty cells and zero
  // ids.
  if (capacity > 0) {
    if (other->cells != nullptr) {
      std::memcpy(cells, other->cells, capacity * sizeof(Rect));
    } else {
      std::fill_n(cells, capacity, Rect{});
    }
    if (other->imageIds != nullptr) {
      std::memcpy(imageIds, other->imageIds, capacity * sizeof(uint16_t));
    } else {
      std::memset(imageIds, 0, capacity * sizeof(uint16_t));
    }
  }
  // All capacity + 1 units are cleared, and at most capacity units are copied back, so the last
  // unit remains the terminator.
  std::memset(text, 0, (uint32_t{capacity} + 1) * sizeof(char16_t));
  const uint16_t units = UnitsUpTo(other->text, capacity);
  if (units > 0) {
    std::memcpy(text, other->text, units * sizeof(char16_t));
  }
  return 1;
}

// Counts the units before the first zero, never more than capacity, and 0 without a buffer.
uint16_t ImageTextPart::TextLength() const { return UnitsUpTo(text, capacity); }

void ImageTextPart::MapImages() {
  if (imageIds == nullptr) {
    return;
  }
  // The whole buffer is cleared so that positions past the text map to 0 and later lay out as
  // empty cells.
  std::memset(imageIds, 0, capacity * sizeof(uint16_t));
  const uint16_t length = TextLength();
  for (uint16_t i = 0; i < length; ++i) {
    imageIds[i] = NumBmpLookup(tableId, text[i]);
  }
}

void ImageTextPart::LayOut(bool redrawChanged) {
  if (cells == nullptr) {
    return;
  }
  const int32_t h = GetHeight();
  const uint16_t length = TextLength();
  // Wide enough for any sum of 16-bit widths; coordinates are clamped to 16 bits.
  int64_t left = 0;
  bool unionSet = false;
  Rect united{};
  for (uint16_t i = 0; i < capacity; ++i) {
    Rect fresh{};
    if (i < length) {
      // A unit with no image gets a box half the part's height wide and the full height tall. With
      // a height of 20 and units mapped to a 16x16 image, no image and an 8x12 image, the cells
      // are 0..15 x 0..15, 16..25 x 0..19 and 26..33 x 0..11.
      int64_t w = h / 2;
      int64_t cellHeight = h;
      if (const ImageRecord* image = ImageOf(imageIds[i])) {
        w = image->width;
        cellHeight = image->height;
      }
      RectFromPoints(&fresh, Clamp16(left), 0, Clamp16(left + w - 1), Clamp16(cellHeight - 1));
      left += w;
    }
    // Cells past the text become the empty Rect{}.
    const Rect old = cells[i];
    cells[i] = fresh;
    if (!redrawChanged) {
      continue;
    }
    // Once one cell has moved, every later fresh and old cell joins the same union.
    if (unionSet) {
      RectUnion(&united, &fresh, &united);
      RectUnion(&united, &old, &united);
    } else if (RectEqual(&fresh, &old) == 1) {
      Invalidate(&fresh, INVALIDATE_FULL);
    } else if (fresh.left == old.left && fresh.right == old.right) {
      Rect both{};
      RectUnion(&fresh, &old, &both);
      Invalidate(&both, INVALIDATE_FULL);
    } else {
      // From the first cell that moves, everything is redrawn as one rectangle.
      RectUnion(&fresh, &old, &united);
      unionSet = true;
    }
  }
  if (unionSet) {
    Invalidate(&united, INVALIDATE_FULL);
  }
}

uint32_t ImageTextPart::SetAutoLayout(uint8_t on) {
  // Any value other than 1 switches auto layout off, with no relayout and no redraw.
  if (on != 1) {
    autoLayout = 0;
    return 1;
  }
  autoLayout = 1;
  LayOut(false);
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint32_t ImageTextPart::SetText(const char16_t* newText) {
  if (newText == nullptr || text == nullptr) {
    LOG_ERROR("ENGINE", "ImageTextPart::SetText: %s (id=%u)",
              newText == nullptr ? "no text" : "no buffers", id);
    return 0;
  }
  // Compared as it would be stored, cut at the capacity.
  const uint16_t newLength = UnitsUpTo(newText, capacity);
  const uint16_t oldLength = TextLength();
  // A text longer than capacity whose first capacity units match the stored text counts as
  // unchanged.
  if (newLength == oldLength &&
      std::memcmp(newText, text, newLength * sizeof(char16_t)) == 0) {
    return 1;
  }
  // Cell-by-cell redraw is used only when the old text was empty and auto layout is on; otherwise
  // the whole part is redrawn.
  const bool perCell = oldLength == 0 && autoLayout == 1;
  // The text may lie in the part's own buffer: move first, then clear the rest.
  std::memmove(text, newText, newLength * sizeof(char16_t));
  // With capacity 5 and a new length of 3, units 3 to 5 are cleared, the terminator included.
  std::memset(text + newLength, 0, (uint32_t{capacity} + 1 - newLength) * sizeof(char16_t));
  MapImages();
  if (perCell) {
    LayOut(true);
  } else {
    LayOut(false);
    Invalidate(nullptr, INVALIDATE_FULL);
  }
  return 1;
}

uint32_t ImageTextPart::GetText(char16_t* buffer, int32_t size) {
  // A null buffer or a size below 1 gives 0; otherwise the answer is 1, even when the part has no
  // text.
  if (buffer == nullptr || size < 1) {
    return 0;
  }
  std::memset(buffer, 0, static_cast<size_t>(size) * sizeof(char16_t));
  const int32_t units = std::min<int32_t>(size, TextLength());
  if (units > 0) {
    std::memcpy(buffer, text, static_cast<size_t>(units) * sizeof(char16_t));
  }
  return 1;
}

uint32_t ImageTextPart::SetTable(uint16_t newTableId) {
  // The table is stored even when there are no buffers, and it is used once text is mapped.
  tableId = newTableId;
  if (text == nullptr) {
    return 1;
  }
  MapImages();
  LayOut(false);
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t ImageTextPart::GetTable() { return tableId; }

void ImageTextPart::SetCapacity(uint16_t newCapacity) {
  Buffers made;
  // New buffers are taken while the old ones still exist, so the kept text can be copied across: 6
  // units of text and a new capacity of 4 keep the first 4.
  const bool ok =
      AllocateBuffers(newCapacity, pool, subPool, &made, "ImageTextPart::SetCapacity", id);
  if (ok) {
    const uint16_t kept = std::min(TextLength(), newCapacity);
    if (kept > 0) {
      std::memcpy(made.text, text, kept * sizeof(char16_t));
    }
  }
  // The old buffers are freed and the capacity changes whether or not allocation succeeded; after
  // a failure the part has no buffers.
  FreeBuffers(*this);
  capacity = newCapacity;
  if (!ok) {
    return;
  }
  Install(*this, made);
  // Ids and cells are rebuilt from the kept text, not copied.
  MapImages();
  LayOut(false);
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t ImageTextPart::GetCapacity() { return capacity; }

void ImageTextPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ImageTextPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  if (cells == nullptr || imageIds == nullptr) {
    return;
  }
  Rect client{};
  GetClientRect(&client);
  Rect clip{};
  DcGetClip(dc, &clip);
  Rect visible{};
  // Nothing is drawn when the client rectangle and the clip do not meet.
  if (RectIntersect(&client, &clip, &visible) == 0) {
    return;
  }
  const uint16_t length = TextLength();
  // Only the text's cells are visited, and cells that miss the visible area are skipped.
  for (uint16_t i = 0; i < length; ++i) {
    const Rect& cell = cells[i];
    Rect met{};
    if (RectIntersect(&cell, &visible, &met) == 0) {
      continue;
    }
    if (ImageOf(imageIds[i]) != nullptr) {
      const auto cellWidth = static_cast<uint16_t>(cell.right - cell.left + 1);
      const auto cellHeight = static_cast<uint16_t>(cell.bottom - cell.top + 1);
      // The image is drawn at the cell's top-left corner, sized to the cell.
      DrawImageById(dc, imageIds[i], static_cast<uint16_t>(cell.left),
                    static_cast<uint16_t>(cell.top), cellWidth, cellHeight);
    } else if (cell.right <= visible.right && cell.bottom <= visible.bottom) {
      // A box cut by the visible area's right or bottom edge is left out whole.
      DrawPlaceholder(dc, cell);
    }
  }
}
