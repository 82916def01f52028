// LampPart: a multi-state indicator. It shows one of up to 255 states, each with its own
// appearance (a BackgroundBlock of the state table: a fill and a project image), its own
// change palette (a colour look-up over the whole drawing of the lamp) and, for states
// 0 to 31, an optional run-time image that replaces the project image. The body is a
// rectangle, an ellipse or an image in a 3D border, with an optional caption that may
// scroll and blink. The lamp takes no input of its own: the program picks its state
// (SetState, MSG_SET_STATE with the state in the low byte of p1).
//
// Ownership:
//   - the state table is the project's (SetAttributes, SetStateTable: never copied, never
//     freed) unless the lamp copied it itself (Assign, CopyTo into a record): such a copy
//     lies in the lamp's pool and is freed when replaced and at Destroy. The lamp remembers
//     how many entries its table holds; states at or above that draw as states without
//     an entry and copies fill them with "no fill, no image";
//   - the change-palette ids are always the lamp's: state count ids in its pool, or null;
//   - a run-time image is either the caller's (SetStateImage: stored and registered in
//     the dynamic-image table, never freed) or the lamp's own (Assign: a heap cell of one
//     image-record pointer and the record it points to, both freed with ZMemFree when
//     replaced and at Destroy). An owned slot's id is only a copy: it left the table at
//     Assign and is never removed again.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/container_base.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

struct Caption;

// Shape kinds; any other kind draws no body and no caption.
enum : uint8_t {
  LAMP_SHAPE_RECT = 0,
  LAMP_SHAPE_ELLIPSE = 1,
  LAMP_SHAPE_IMAGE = 2,
};

// States below this have a run-time image slot and a dynamic image id.
constexpr int LAMP_MAX_STATES = 32;

// Image alignment in the object flag word: neither or both of a pair is left (top).
enum : uint32_t {
  LAMP_FLAG_IMAGE_HCENTER = 0x10000,
  LAMP_FLAG_IMAGE_RIGHT = 0x20000,
  LAMP_FLAG_IMAGE_VCENTER = 0x40000,
  LAMP_FLAG_IMAGE_BOTTOM = 0x80000,
  LAMP_FLAG_IMAGE_HORIZONTAL = 0x30000,
  LAMP_FLAG_IMAGE_VERTICAL = 0xc0000,
};

// Who holds a run-time image slot's image.
enum : uint8_t {
  LAMP_IMAGE_NONE = 0,        // no image of the lamp's; an id is only a copy
  LAMP_IMAGE_REGISTERED = 1,  // the caller's image; the id is the lamp's table entry
  LAMP_IMAGE_OWNED = 2,       // the lamp's heap cell and record; the id is only a copy
};

// Both arrays hold stateCount entries; they stay the project's (or the codec's).
struct LampPartRecord : ObjectRecordHeader {
  uint16_t captionId = 0;
  TextLayout captionLayout{};
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  uint8_t shapeKind = 0;
  uint8_t stateCount = 0;
  const BackgroundBlock* stateTable = nullptr;
  const uint16_t* paletteIds = nullptr;  // null: every state without a change palette
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class LampPart : public PartBase {
 public:
  LampPart() { type = TYPE_LAMP_PART; }
  ~LampPart() override = default;

  // MSG_SET_STATE: SetState with the low byte of p1, answers 1. MSG_NULL answers -1.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Frees the palette ids, an owned state table and owned images, takes registered images
  // out of the dynamic-image table, then the part's Destroy.
  void Destroy() override;
  // No redraw. An exhausted pool leaves the lamp without palette ids (still 1).
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The head, caption id, font id, border style, state count, table pointer, layout and
  // shape; the palette pointer and the scroll and blink blocks are left as they are.
  void GetAttributes(ObjectRecordHeader* out) override;
  // Both duplicate the state table (state count entries) and the palette ids into the
  // receiver's pool and copy the 32 dynamic image ids. CopyTo leaves the target without
  // run-time images; Assign takes the images its ids name out of the dynamic-image table
  // into owned cells (0 when a cell cannot be allocated, earlier states taken).
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  // The current state's change palette is the context's colour look-up for the whole
  // drawing, and cleared afterwards.
  void DrawContents(Canvas* canvas) override;

  // Setters redraw (when visible: Invalidate with GetRedrawMode, then FreeUnder) only on
  // a change, except where said.
  virtual void SetShapeKind(uint8_t kind);
  virtual uint8_t GetShapeKind();
  virtual void SetBorderStyle(uint16_t styleId);
  virtual uint16_t GetBorderStyle();
  // Kept without copying (project data); the lamp reads state count entries of it from
  // now on. Redraws even when unchanged.
  virtual void SetStateTable(const BackgroundBlock* table);
  virtual const BackgroundBlock* GetStateTable();
  virtual void SetFontId(uint16_t id);
  virtual uint16_t GetFontId();
  virtual void SetCaptionId(uint16_t id);
  virtual uint16_t GetCaptionId();
  // Caption_StyleChanges decides.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  // Only a state other than the current one and below the count.
  virtual void SetState(uint8_t state);
  virtual uint8_t GetState();
  // New palette ids: the first min(old, new) kept, the rest 0. Neither the table nor the
  // current state moves; nothing is redrawn.
  virtual void SetStateCount(uint8_t count);
  virtual uint8_t GetStateCount();
  // 1 when the second pattern is -1 and the first is not or the ids differ; else 2.
  virtual uint16_t ChangeRedrawMode(uint16_t firstImageId, const int16_t* firstPattern,
                                    uint16_t secondImageId, const int16_t* secondPattern);
  // INVALIDATE_FULL when what lies below may show through, else INVALIDATE_FOREGROUND.
  virtual uint16_t GetRedrawMode();
  // States 0 to 31: the previous image of the state (null when the lamp owned it: it is
  // freed), the new one registered. Other states: nothing, null.
  virtual ImageRef SetStateImage(uint8_t state, ImageRef image);
  // Each argument is taken only when it is exactly one of its two bits. Always
  // invalidates.
  virtual void SetImageAlignment(uint32_t horizontal, uint32_t vertical);
  virtual void GetImageAlignment(uint32_t* horizontal, uint32_t* vertical);
  // Invalidates (no FreeUnder) when the state is the current one.
  virtual void SetStatePalette(uint8_t state, uint16_t paletteId);
  virtual uint16_t GetStatePalette(uint8_t state);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  TextLayout captionLayout{};
  uint16_t captionId = 0;  // 0: no caption
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  uint8_t shapeKind = LAMP_SHAPE_RECT;
  uint8_t stateCount = 0;
  uint8_t currentState = 0;
  const BackgroundBlock* stateTable = nullptr;
  uint16_t* paletteIds = nullptr;  // stateCount ids in the lamp's pool, or null
  ImageRef stateImages[LAMP_MAX_STATES] = {};
  uint16_t dynamicImageIds[LAMP_MAX_STATES] = {};  // 1..100, 0: none

  // Bookkeeping, not copied.
  uint8_t tableEntries = 0;  // entries stateTable holds
  uint8_t tableOwned = 0;    // 1: stateTable is a copy in the lamp's pool
  uint8_t imageHolders[LAMP_MAX_STATES] = {};  // LAMP_IMAGE_...

 private:
  // The current state's entry, or null when it has none.
  const BackgroundBlock* CurrentEntry();
  // The run-time image of the current state, or the project image of its entry.
  ImageRef CurrentImage(const BackgroundBlock& entry);
  // The rectangle inside the border, computed without drawing.
  void InnerRect(Rect* inner);
  // The caption inside the border, as the fit tests measure it.
  Caption FitCaption();
  void Redraw();
  // Gives a slot's image back: owned ones freed, registered ones out of the table.
  void ReleaseImage(int state);
};

// A lamp in the application's current pool, or null.
GuiObject* LampPart_Create();

// Frees the state table and palette ids CopyTo put into the record's pool, then the
// record. A record of another class is only freed.
void LampPart_ReleaseRecord(GuiObject* record);
