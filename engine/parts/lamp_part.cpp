/*
 * Implements a multi-state lamp part. SetAttributes, the setters and the Assign/CopyTo pair fill
 * the fields, and DrawContents paints the current state's entry of the state table, using the
 * state's change palette as the colour look-up. The pool arrays go through DuplicateTable,
 * DuplicateIds, DropTable and FreeIds, which keep tableEntries, tableOwned and the pool in step.
 * Run-time images live in 32 slots, and the imageHolders entry of a slot decides how ReleaseImage
 * gives its image back. GetRedrawMode picks a full or a foreground invalidation from the same
 * entry and image that drawing uses.
 */
#include "engine/parts/lamp_part.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/parts/part_images.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"

namespace {

// Passed to DcSetPenColor just before the body is filled.
constexpr uint32_t kNoPen = 0xFFFFFFFFu;

// An entry for a state the table does not reach: no fill, no image.
constexpr BackgroundBlock kNoEntry{BACKGROUND_NO_FILL, 0, 0, 0};

// ---- pool arrays ------------------------------------------------------------------
// An array of 0 entries is no buffer (the pool refuses a request of 0 bytes).

// count entries in pool (poolId, subPool): those below entries copied from table, the
// rest "no fill, no image". Null for count 0, no table or an exhausted pool.
BackgroundBlock* DuplicateTable(const BackgroundBlock* table, uint8_t entries, uint8_t count,
                                uint8_t poolId, uint8_t subPool, const char* operation,
                                uint16_t id) {
  // A missing source table yields no copy, so the receiver ends with tableEntries and tableOwned
  // at 0 and CurrentEntry finds no entry for any state.
  if (table == nullptr || count == 0) {
    return nullptr;
  }
  // count is at most 255, so count times the entry size fits the 32-bit request.
  void* block = PortPoolAlloc(poolId, subPool,
                              static_cast<uint32_t>(count * sizeof(BackgroundBlock)));
  if (block == nullptr) {
    LOG_ERROR("ENGINE", "%s: no room for %u states in pool %u/%u (id=%u)", operation, count,
              poolId, subPool, id);
    return nullptr;
  }
  auto* copy = static_cast<BackgroundBlock*>(block);
  for (uint8_t i = 0; i < count; ++i) {
    // Placement new builds each entry in the raw pool block; with entries 3 and count 5 the copy
    // is table[0..2] followed by two kNoEntry entries.
    new (&copy[i]) BackgroundBlock(i < entries ? table[i] : kNoEntry);
  }
  return copy;
}

// count ids in pool (poolId, subPool): the first `keep` from ids, the rest 0. Null for
// count 0 or an exhausted pool.
uint16_t* DuplicateIds(const uint16_t* ids, uint8_t keep, uint8_t count, uint8_t poolId,
                       uint8_t subPool, const char* operation, uint16_t id) {
  if (count == 0) {
    return nullptr;
  }
  const auto bytes = static_cast<uint32_t>(count * sizeof(uint16_t));
  auto* copy = static_cast<uint16_t*>(PortPoolAlloc(poolId, subPool, bytes));
  if (copy == nullptr) {
    LOG_ERROR("ENGINE", "%s: no room for %u palette ids in pool %u/%u (id=%u)", operation, count,
              poolId, subPool, id);
    return nullptr;
  }
  // Zeroing first makes every id past keep read as 0, the same value GetStatePalette answers for a
  // state without ids.
  std::memset(copy, 0, bytes);
  if (ids != nullptr) {
    // Copies min(keep, count) ids: going from 6 to 4 keeps ids 0..3, and going from 4 to 6 keeps
    // 0..3 and leaves 4 and 5 at 0.
    std::memcpy(copy, ids, std::min(keep, count) * sizeof(uint16_t));
  }
  return copy;
}

// The pointer is nulled, so a second call does nothing.
void FreeIds(LampPart& lamp) {
  if (lamp.paletteIds != nullptr) {
    PortPoolFree(lamp.pool, lamp.subPool, lamp.paletteIds);
  }
  lamp.paletteIds = nullptr;
}

// Only a table the lamp copied goes back to its pool: the project's data never does.
void DropTable(LampPart& lamp) {
  if (lamp.tableOwned != 0 && lamp.stateTable != nullptr) {
    PortPoolFree(lamp.pool, lamp.subPool, const_cast<BackgroundBlock*>(lamp.stateTable));
  }
  // Resetting all three fields keeps them consistent: a null table always has 0 entries and is
  // never owned.
  lamp.stateTable = nullptr;
  lamp.tableEntries = 0;
  lamp.tableOwned = 0;
}

// The copied part of CopyTo and Assign, from one lamp into another (possibly the same).
// The arrays become copies in the receiver's pool; the receiver's old ones are freed
// after the copies are made.
void CopyLampFields(LampPart& from, LampPart& to, const char* operation) {
  uint8_t poolId = 0;
  uint8_t subPool = 0;
  // The copies go into the receiver's pool, so the receiver's own DropTable and FreeIds can free
  // them later.
  to.GetPool(&poolId, &subPool);
  // Both copies are made before the receiver's arrays are touched, so when from and to are the
  // same lamp the arrays being read are still intact.
  BackgroundBlock* table = DuplicateTable(from.stateTable, from.tableEntries, from.stateCount,
                                          poolId, subPool, operation, to.id);
  // keep and count are both the source's state count, so the receiver gets exactly the source's
  // ids; a source without ids hands on its null.
  uint16_t* ids = from.paletteIds != nullptr
                      ? DuplicateIds(from.paletteIds, from.stateCount, from.stateCount, poolId,
                                     subPool, operation, to.id)
                      : nullptr;
  to.borderStyleId = from.borderStyleId;
  to.shapeKind = from.shapeKind;
  to.stateCount = from.stateCount;
  to.currentState = from.currentState;
  // The old table is dropped only after the duplicate exists. DropTable frees it only if it was an
  // owned copy and leaves project data alone.
  DropTable(to);
  to.stateTable = table;
  // The copy was built with stateCount entries, so that is what it holds. An exhausted pool or a
  // missing source table leaves the receiver without a table.
  to.tableEntries = table != nullptr ? from.stateCount : 0;
  to.tableOwned = table != nullptr ? 1 : 0;
  FreeIds(to);
  to.paletteIds = ids;
  to.fontId = from.fontId;
  to.captionId = from.captionId;
  to.captionLayout = from.captionLayout;
}

// An image of one of these types makes GetRedrawMode answer INVALIDATE_FULL, whatever the image's
// size.
bool IsRedrawAlwaysType(uint16_t imageType) {
  return (imageType >= 10 && imageType <= 17) || imageType == 26 || imageType == 27;
}

// An image that can be placed: a record with a size.
const ImageRecord* Drawable(ImageRef image) {
  // Both the reference and the record it points to must exist, and a zero width or height counts
  // as nothing to draw.
  if (image == nullptr || *image == nullptr || (*image)->width == 0 || (*image)->height == 0) {
    return nullptr;
  }
  return *image;
}

// DcClearColorLut on every way out of the drawing.
class ColorLutScope {
 public:
  // The look-up is cleared before it is set, so no table left from an earlier drawing mixes in.
  // The destructor clears it again on every return from DrawContents.
  ColorLutScope(DrawContext* dc, const ChangePaletteRecord* lut) : dc_(dc) {
    DcClearColorLut(dc_);
    DcSetColorLut(dc_, lut);
  }
  ~ColorLutScope() { DcClearColorLut(dc_); }
  ColorLutScope(const ColorLutScope&) = delete;
  ColorLutScope& operator=(const ColorLutScope&) = delete;

 private:
  DrawContext* dc_;
};

}  // namespace

GuiObject* LampPart_Create() { return PartCreate<LampPart>("LampPart_Create"); }

void LampPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  // Only a lamp carries pool arrays, and the table is freed only when tableOwned marks it as the
  // record's own copy.
  if (auto* lamp = dynamic_cast<LampPart*>(record)) {
    DropTable(*lamp);
    FreeIds(*lamp);
  }
  GuiObject_Free(record);
}

// ---- messages -------------------------------------------------------------------------

int32_t LampPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // Only the low byte of p1 is the state, so p1 0x0103 selects state 3; SetState ignores a state
  // at or above stateCount.
  if (code == MSG_SET_STATE) {
    SetState(static_cast<uint8_t>(p1 & 0xffu));
    return 1;
  }
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

// The lamp reacts to no notification: every code answers -1.
int32_t LampPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

// ---- life -----------------------------------------------------------------------------

void LampPart::Destroy() {
  // The arrays go first, then the 32 image slots. Owned images are freed and registered ones leave
  // the dynamic-image table, all before the part's own teardown.
  FreeIds(*this);
  DropTable(*this);
  for (int n = 0; n < LAMP_MAX_STATES; ++n) {
    ReleaseImage(n);
  }
  PartBase::Destroy();
}

uint32_t LampPart::SetAttributes(const ObjectRecordHeader* record) {
  // A refused header leaves every lamp field as it was.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const LampPartRecord*>(record);
  captionId = own->captionId;
  fontId = own->fontId;
  borderStyleId = own->borderStyleId;
  stateCount = own->stateCount;
  // An owned copy goes back to the pool before the project's pointer replaces it. The project's
  // table is then kept without copying, and tableOwned stays 0.
  DropTable(*this);
  stateTable = own->stateTable;
  // A record without a table leaves 0 entries, so CurrentEntry finds nothing and no body is drawn.
  tableEntries = stateTable != nullptr ? stateCount : 0;
  FreeIds(*this);
  // A record without ids gives zeroed ones.
  paletteIds = DuplicateIds(own->paletteIds, stateCount, stateCount, pool, subPool,
                            "LampPart::SetAttributes", id);
  captionLayout = own->captionLayout;
  shapeKind = own->shapeKind;
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

void LampPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<LampPartRecord*>(out);
  own->captionId = captionId;
  own->fontId = fontId;
  own->borderStyleId = borderStyleId;
  own->stateCount = stateCount;
  // The pointer itself is stored, so the record shares the lamp's table rather than holding a
  // copy.
  own->stateTable = stateTable;
  own->captionLayout = captionLayout;
  own->shapeKind = shapeKind;
}

uint32_t LampPart::CopyTo(GuiObject& target) {
  // The class is checked before the base copy, so a target of another class is left untouched.
  auto* other = dynamic_cast<LampPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LampPart::CopyTo: target is not a lamp (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyLampFields(*this, *other, "LampPart::CopyTo");
  // Copying into itself keeps the slots. A separate target gives back its own images and receives
  // only the ids, so its slots end with holder LAMP_IMAGE_NONE and the ids as mere copies.
  if (other != this) {
    // The remote GUI sends the images through the table by their ids.
    for (int n = 0; n < LAMP_MAX_STATES; ++n) {
      other->ReleaseImage(n);
      other->dynamicImageIds[n] = dynamicImageIds[n];
    }
  }
  return 1;
}

uint32_t LampPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<LampPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LampPart::Assign: source is not a lamp (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  // The fields are copied first, so stateCount and the table are settled before the image slots
  // are rebuilt.
  CopyLampFields(*other, *this, "LampPart::Assign");
  for (int n = 0; n < LAMP_MAX_STATES; ++n) {
    // Each slot follows the source's id. An id of 0 clears the slot, an id missing from the
    // dynamic-image table is only recorded, and a found image moves into an owned cell.
    const uint16_t newId = other->dynamicImageIds[n];
    if (newId == 0) {
      ReleaseImage(n);
      continue;
    }
    ImageRef entry = DynamicImageGet(newId);
    if (entry == nullptr) {
      // Nothing to take: an owned image stays. A registered one goes out of the table
      // first: its entry would be left behind under an id that is no longer the lamp's.
      if (imageHolders[n] == LAMP_IMAGE_REGISTERED) {
        ReleaseImage(n);
      }
      dynamicImageIds[n] = newId;
      continue;
    }
    // The cell is made before anything is removed, so a failed allocation leaves this slot and the
    // table entry as they were, while slots below n have already been taken.
    ImageRef cell = PartImage_NewOwnedCell(entry);
    if (cell == nullptr) {
      LOG_ERROR("ENGINE", "LampPart::Assign: no image holder for state %d (id=%u)", n, id);
      return 0;
    }
    // The table entry is removed before the slot's old image is released; from then on the slot
    // owns the image through the cell.
    DynamicImageRemove(newId);
    ReleaseImage(n);
    stateImages[n] = cell;
    imageHolders[n] = LAMP_IMAGE_OWNED;
    dynamicImageIds[n] = newId;
  }
  return 1;
}

void LampPart::ReleaseImage(int state) {
  // The holder decides what giving back means; a slot with holder LAMP_IMAGE_NONE only has its
  // fields reset.
  switch (imageHolders[state]) {
    case LAMP_IMAGE_OWNED:
      PartImage_FreeOwnedCell(stateImages[state]);
      break;
    case LAMP_IMAGE_REGISTERED:
      // Only a registered slot's id is the lamp's own table entry, so only in that case is the id
      // removed.
      DynamicImageRemove(dynamicImageIds[state]);
      break;
    default:
      break;
  }
  // Whatever the holder was, the slot always ends empty: null image, no holder, id 0.
  stateImages[state] = nullptr;
  imageHolders[state] = LAMP_IMAGE_NONE;
  dynamicImageIds[state] = 0;
}

// ---- geometry and redraw ------------------------------------------------------------------

const BackgroundBlock* LampPart::CurrentEntry() {
  // The state must lie below both stateCount and the entries the table holds. A copied table of 3
  // entries followed by SetStateCount(5) gives state 4 no entry.
  if (stateTable == nullptr || currentState >= stateCount || currentState >= tableEntries) {
    return nullptr;
  }
  return &stateTable[currentState];
}

ImageRef LampPart::CurrentImage(const BackgroundBlock& entry) {
  // A run-time image in a slot outranks the entry's project image, and an entry image id of 0
  // means no image.
  if (currentState < LAMP_MAX_STATES && stateImages[currentState] != nullptr) {
    return stateImages[currentState];
  }
  return entry.imageId != 0 ? ImageDataGet(entry.imageId) : nullptr;
}

void LampPart::InnerRect(Rect* inner) {
  Rect client{};
  GetClientRect(&client);
  GuiSystem* app = GetApplication();
  const int16_t group = app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
  // A null drawing context only computes the inner rectangle. The group is the application's id,
  // or 0 when there is no application.
  DrawBevelRectByStyle(nullptr, &client, inner, group, layer, borderStyleId, 0);
}

void LampPart::Redraw() {
  if (IsVisible() != 1) {
    return;
  }
  Invalidate(nullptr, GetRedrawMode());
  FreeUnder();
}

uint16_t LampPart::GetRedrawMode() {
  // Without an entry nothing covers the area, so what lies below must be repainted too.
  const BackgroundBlock* entry = CurrentEntry();
  if (entry == nullptr) {
    return INVALIDATE_FULL;
  }
  const ImageRecord* image = nullptr;
  if (shapeKind == LAMP_SHAPE_IMAGE) {
    // An image lamp with no image id covers its area only when the entry is filled.
    if (entry->imageId == 0) {
      return entry->fillPattern != BACKGROUND_NO_FILL ? uint16_t{INVALIDATE_FOREGROUND}
                                                      : uint16_t{INVALIDATE_FULL};
    }
    ImageRef ref = CurrentImage(*entry);
    image = ref != nullptr ? *ref : nullptr;
    if (image != nullptr && IsRedrawAlwaysType(image->type)) {
      return INVALIDATE_FULL;
    }
  }
  // Without a fill only an image can cover the inside; for a rectangle or ellipse image stays
  // null, so the answer is INVALIDATE_FULL.
  if (entry->fillPattern == BACKGROUND_NO_FILL) {
    if (image == nullptr) {
      return INVALIDATE_FULL;
    }
    Rect inner{};
    InnerRect(&inner);
    // The coordinates are inclusive, so left 10 and right 49 give w 40. A 40 by 30 image over a 40
    // by 30 inside gives INVALIDATE_FOREGROUND; a 39-wide one gives INVALIDATE_FULL.
    const int32_t w = int32_t{inner.right} - inner.left + 1;
    const int32_t h = int32_t{inner.bottom} - inner.top + 1;
    return w <= image->width && h <= image->height ? uint16_t{INVALIDATE_FOREGROUND}
                                                   : uint16_t{INVALIDATE_FULL};
  }
  return INVALIDATE_FOREGROUND;
}

uint16_t LampPart::ChangeRedrawMode(uint16_t firstImageId, const int16_t* firstPattern,
                                    uint16_t secondImageId, const int16_t* secondPattern) {
  // A missing pattern reads as no fill.
  const int16_t first = firstPattern != nullptr ? *firstPattern : BACKGROUND_NO_FILL;
  const int16_t second = secondPattern != nullptr ? *secondPattern : BACKGROUND_NO_FILL;
  // An unfilled second look repaints fully unless the first was unfilled too with the same image
  // id. Patterns -1 and -1 with ids 5 and 5 give INVALIDATE_FOREGROUND; ids 5 and 6 give
  // INVALIDATE_FULL.
  if (second == BACKGROUND_NO_FILL &&
      (first != BACKGROUND_NO_FILL || firstImageId != secondImageId)) {
    return INVALIDATE_FULL;
  }
  return INVALIDATE_FOREGROUND;
}

// ---- caption ----------------------------------------------------------------------------

Caption LampPart::FitCaption() {
  // The caption fields match DrawContents, but the box comes from InnerRect, so the fit tests
  // measure the space that drawing uses.
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &captionLayout;
  InnerRect(&caption.box);
  return caption;
}

uint16_t LampPart::CaptionNeedsScroll() { return Caption_NeedsScroll(FitCaption()); }

uint16_t LampPart::IsCaptionScrollEnd() { return Caption_IsScrollEnd(*this, FitCaption()); }

// ---- drawing ------------------------------------------------------------------------------

void LampPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "LampPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  // The current state's change palette is the look-up for everything drawn below; a state without
  // ids gives id 0.
  const ColorLutScope lut(dc, ChangePaletteDataGet(GetStatePalette(currentState)));
  Caption caption;
  caption.stringId = captionId;
  caption.fontId = fontId;
  caption.layout = &captionLayout;
  const BackgroundBlock* entry = CurrentEntry();
  // Only the three known shapes with an entry draw a body and a caption. Otherwise the caption box
  // still gets the inner rectangle for the blink overlay.
  const bool drawsBody = entry != nullptr && shapeKind <= LAMP_SHAPE_IMAGE;
  if (!drawsBody) {
    InnerRect(&caption.box);
  } else {
    Rect client{};
    GetClientRect(&client);
    GuiSystem* app = GetApplication();
    const int16_t group = app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
    // The bevel call writes the inner rectangle straight into the caption's box, so the caption,
    // fill and image share one area.
    Rect& inner = caption.box;
    if (shapeKind == LAMP_SHAPE_ELLIPSE) {
      DrawBevelEllipseByStyle(dc, &client, &inner, group, layer, borderStyleId, 0);
    } else {
      DrawBevelRectByStyle(dc, &client, &inner, group, layer, borderStyleId, 0);
    }
    if (entry->fillPattern != BACKGROUND_NO_FILL) {
      DcSetPenColor(dc, kNoPen);
      const FillStyle fill{entry->fillPattern, entry->foreground, entry->background};
      DcSetFillStyle(dc, &fill);
      if (shapeKind == LAMP_SHAPE_ELLIPSE) {
        DrawEllipse(dc, &inner);
      } else {
        DrawRect(dc, &inner);
      }
    }
    if (shapeKind == LAMP_SHAPE_IMAGE) {
      ImageRef image = CurrentImage(*entry);
      if (const ImageRecord* record = Drawable(image)) {
        // w and h are inclusive extents. With w 40 and an image 20 wide, the image sits 10 in when
        // centred and 20 in when right-aligned; a wider image gets a negative offset.
        const int32_t w = int32_t{inner.right} - inner.left + 1;
        const int32_t h = int32_t{inner.bottom} - inner.top + 1;
        int32_t left = inner.left;
        int32_t top = inner.top;
        const uint32_t horizontal = flags & LAMP_FLAG_IMAGE_HORIZONTAL;
        const uint32_t vertical = flags & LAMP_FLAG_IMAGE_VERTICAL;
        if (horizontal == LAMP_FLAG_IMAGE_HCENTER) {
          left += (w - record->width) / 2;
        } else if (horizontal == LAMP_FLAG_IMAGE_RIGHT) {
          left += w - record->width;
        }
        if (vertical == LAMP_FLAG_IMAGE_VCENTER) {
          top += (h - record->height) / 2;
        } else if (vertical == LAMP_FLAG_IMAGE_BOTTOM) {
          top += h - record->height;
        }
        Rect previous{};
        // The image is clipped to the inner rectangle, a refused clip skips the image, and the
        // previous clip is restored afterwards.
        if (canvas->PushClip(&inner, &previous) == 1) {
          // The extent runs from the placed corner to the inner rectangle's far edge and is
          // clamped to 0..0x7fff, so a corner beyond that edge gives 0.
          const int32_t drawWidth = int32_t{inner.right} - left + 1;
          const int32_t drawHeight = int32_t{inner.bottom} - top + 1;
          const auto atX = static_cast<uint16_t>(static_cast<int16_t>(left));
          const auto atY = static_cast<uint16_t>(static_cast<int16_t>(top));
          const auto cw = static_cast<uint16_t>(std::clamp<int32_t>(drawWidth, 0, 0x7fff));
          const auto ch = static_cast<uint16_t>(std::clamp<int32_t>(drawHeight, 0, 0x7fff));
          // A run-time image is drawn from its reference; otherwise the entry's project image is
          // drawn by id.
          if (currentState < LAMP_MAX_STATES && stateImages[currentState] != nullptr) {
            DrawImage(dc, image, atX, atY, cw, ch, 0);
          } else {
            DrawImageById(dc, entry->imageId, atX, atY, cw, ch);
          }
          canvas->SetClip(&previous);
        }
      }
    }
    // Caption id 0 is "no caption", as for every captioned part.
    if (!Caption_IsHidden(*this) && IsTextVisible() == 1 && captionId != 0) {
      Caption_Draw(*this, dc, caption);
    }
  }
  // Style 2 inverts only the shapes that have a body form.
  if (shapeKind <= LAMP_SHAPE_IMAGE || GetBlinkStyle() != 2) {
    Caption_DrawBlinkOverlay(*this, dc, caption,
                             shapeKind == LAMP_SHAPE_ELLIPSE ? CaptionOverlayShape::kEllipse
                                                             : CaptionOverlayShape::kRect);
  }
}

// ---- setters and getters ------------------------------------------------------------------

void LampPart::SetShapeKind(uint8_t kind) {
  if (kind == shapeKind) {
    return;
  }
  shapeKind = kind;
  // An ellipse always takes a full invalidation; any other kind asks GetRedrawMode with the new
  // kind already in place.
  const uint16_t mode = kind == LAMP_SHAPE_ELLIPSE ? uint16_t{INVALIDATE_FULL} : GetRedrawMode();
  Invalidate(nullptr, mode);
  FreeUnder();
}

uint8_t LampPart::GetShapeKind() { return shapeKind; }

void LampPart::SetBorderStyle(uint16_t styleId) {
  if (styleId == borderStyleId) {
    return;
  }
  borderStyleId = styleId;
  Redraw();
}

uint16_t LampPart::GetBorderStyle() { return borderStyleId; }

void LampPart::SetStateTable(const BackgroundBlock* table) {
  // The lamp's own copy given back holds what it held; any other table holds the count.
  if (table != stateTable || tableOwned == 0) {
    // An owned copy is freed before the new pointer is kept, and the new table is never marked
    // owned.
    DropTable(*this);
    stateTable = table;
    tableEntries = table != nullptr ? stateCount : 0;
  }
  Redraw();
}

const BackgroundBlock* LampPart::GetStateTable() { return stateTable; }

void LampPart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Redraw();
}

uint16_t LampPart::GetFontId() { return fontId; }

void LampPart::SetCaptionId(uint16_t newCaptionId) {
  if (newCaptionId == captionId) {
    return;
  }
  captionId = newCaptionId;
  Redraw();
}

uint16_t LampPart::GetCaptionId() { return captionId; }

void LampPart::SetTextStyle(const TextLayout* layout) {
  if (!Caption_TakeStyle(captionLayout, layout)) {
    return;
  }
  Redraw();
}

TextLayout* LampPart::GetTextStyle() { return &captionLayout; }

void LampPart::SetState(uint8_t state) {
  // A state at or above stateCount is ignored, so a lamp with count 0 never changes state.
  if (state == currentState || state >= stateCount) {
    return;
  }
  currentState = state;
  Redraw();
}

uint8_t LampPart::GetState() { return currentState; }

void LampPart::SetStateCount(uint8_t count) {
  // The old ids are copied before the old array is freed. Count 0 or an exhausted pool leaves
  // paletteIds null.
  uint16_t* ids = DuplicateIds(paletteIds, stateCount, count, pool, subPool,
                               "LampPart::SetStateCount", id);
  FreeIds(*this);
  paletteIds = ids;
  // currentState and tableEntries stay as they were. A current state at or above the new count
  // then has no entry, so no body is drawn.
  stateCount = count;
}

uint8_t LampPart::GetStateCount() { return stateCount; }

ImageRef LampPart::SetStateImage(uint8_t state, ImageRef image) {
  if (state >= LAMP_MAX_STATES) {
    LOG_ERROR("ENGINE", "LampPart::SetStateImage: state %u has no image slot (id=%u)", state, id);
    return nullptr;
  }
  // Read before ReleaseImage clears the slot; the redraw below needs to know whether a run-time
  // image was shown before.
  const bool hadImage = stateImages[state] != nullptr;
  // An owned image is freed here: there is nothing to hand back.
  ImageRef previous = imageHolders[state] == LAMP_IMAGE_OWNED ? nullptr : stateImages[state];
  ReleaseImage(state);
  // The caller's image is stored as given and marked registered, so ReleaseImage later removes its
  // id and never frees the image.
  if (image != nullptr) {
    stateImages[state] = image;
    imageHolders[state] = LAMP_IMAGE_REGISTERED;
    // Checked once, here: a damaged record is neither drawn nor announced to remote
    // clients. A full table leaves 0 too: drawn here, not announced.
    dynamicImageIds[state] = ImageCheckRecord(*image) ? DynamicImageRegister(image) : 0;
  }
  // Only the current state of an image lamp shows the slot, and only when a slot image was there
  // before or arrives now.
  if (shapeKind == LAMP_SHAPE_IMAGE && state == currentState && (hadImage || image != nullptr)) {
    Invalidate(nullptr, GetRedrawMode());
    FreeUnder();
  }
  return previous;
}

void LampPart::SetImageAlignment(uint32_t horizontal, uint32_t vertical) {
  // Both pairs are cleared first. A value that is not exactly one of its two bits means left or
  // top, so horizontal 0x30000 (both bits) gives left.
  flags &= ~(LAMP_FLAG_IMAGE_HORIZONTAL | LAMP_FLAG_IMAGE_VERTICAL);
  if (horizontal == LAMP_FLAG_IMAGE_HCENTER || horizontal == LAMP_FLAG_IMAGE_RIGHT) {
    flags |= horizontal;
  }
  if (vertical == LAMP_FLAG_IMAGE_VCENTER || vertical == LAMP_FLAG_IMAGE_BOTTOM) {
    flags |= vertical;
  }
  Invalidate(nullptr, GetRedrawMode());
}

void LampPart::GetImageAlignment(uint32_t* horizontal, uint32_t* vertical) {
  if (horizontal != nullptr) {
    *horizontal = flags & LAMP_FLAG_IMAGE_HORIZONTAL;
  }
  if (vertical != nullptr) {
    *vertical = flags & LAMP_FLAG_IMAGE_VERTICAL;
  }
}

void LampPart::SetStatePalette(uint8_t state, uint16_t paletteId) {
  // The call does nothing when there are no ids (count 0 or an exhausted pool) or when the state
  // is at or above the count.
  if (paletteIds == nullptr || state >= stateCount) {
    return;
  }
  paletteIds[state] = paletteId;
  if (state == currentState) {
    Invalidate(nullptr, GetRedrawMode());
  }
}

uint16_t LampPart::GetStatePalette(uint8_t state) {
  // Same bounds as SetStatePalette, with 0 as the answer for any state without an id.
  if (paletteIds == nullptr || state >= stateCount) {
    return 0;
  }
  return paletteIds[state];
}
