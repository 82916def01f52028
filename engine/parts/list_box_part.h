// ListBoxPart: a list of UTF-16 text items, one per row, inside a 3D border, with a
// vertical scroll bar along one side (the right, or the left for a right-to-left font)
// and at most one selected item. A press on a row or the program selects an item
// (NOTIFY_LIST_SELECT to the parent); the up and down keys move the selection without
// notifying. The scroll bar's value is the first visible row, its range 0 to count - 1
// and its page the number of whole rows.
//
// Ownership:
//   - every item is a NUL-terminated copy in a block of the list box's pool, owned by
//     the list box and freed when removed, at ClearItems and at Destroy;
//   - the scroll bar is a member, built by SetAttributes (id 1, the list box as its
//     parent), destroyed with the list box and never freed into a pool. Its parent is
//     not a container, so it joins no blink or tick list.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/objects/value_list.h"
#include "engine/parts/scroll_bar_part.h"
#include "engine/port/port_types.h"

// The embedded scroll bar's id, as its notifications name it.
constexpr uint16_t LIST_SCROLL_BAR_ID = 1;
// The most items a list box ever admits (item positions are 16-bit).
constexpr uint16_t LIST_MAX_ITEMS = 0x7fff;

struct ListBoxPartRecord : ObjectRecordHeader {
  TextLayout textStyle{};
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  uint32_t backgroundColor = 0;
  uint32_t focusedBackgroundColor = 0;
  uint32_t disabledBackgroundColor = 0;
  uint32_t scrollBarTrackColor = 0;  // also the scroll bar's background
  uint32_t scrollBarArrowColor = 0;
  uint32_t scrollBarThumbColor = 0;  // the colour of the arrow triangles
  uint8_t scrollBarWidth = 0;
  uint32_t selectionColor = 0;
  uint16_t maxItemCount = 0;
};

class ListBoxPart : public PartBase {
 public:
  ListBoxPart() { type = TYPE_LIST_BOX_PART; }
  ~ListBoxPart() override = default;
  ListBoxPart(const ListBoxPart&) = delete;
  ListBoxPart& operator=(const ListBoxPart&) = delete;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // The scroll bar's NOTIFY_SCROLL answers 1 (it has moved itself); all else -1.
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Moves the scroll bar to the new strip too.
  void SetRect(const Rect* rect) override;
  // The scroll bar's Destroy, the items freed, then the part's.
  void Destroy() override;
  // Builds and attaches the scroll bar; 0 when that fails. A maximum item count above
  // LIST_MAX_ITEMS is lowered to it.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The thumb colour is not written.
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  // Up and down move the selection (answer 1); other keys answer 0. Without a selection
  // nothing happens at all, not even the base notification.
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  // Both carry the scroll bar and the items (copied into the receiver's pool; the
  // receiver's earlier items freed). Assign keeps the part's own selected text colour.
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  void DrawContents(Canvas* canvas) override;

  virtual void SetBorderStyle(uint16_t styleId);
  virtual uint16_t GetBorderStyle();
  virtual void SetBackgroundColor(uint32_t colour);
  virtual uint32_t GetBackgroundColor();
  virtual void SetFocusedBackgroundColor(uint32_t colour);
  virtual uint32_t GetFocusedBackgroundColor();
  virtual void SetDisabledBackgroundColor(uint32_t colour);
  virtual uint32_t GetDisabledBackgroundColor();
  virtual void SetScrollBarTrackColor(uint32_t colour);
  virtual uint32_t GetScrollBarTrackColor();
  virtual void SetScrollBarArrowColor(uint32_t colour);
  virtual uint32_t GetScrollBarArrowColor();
  virtual void SetScrollBarWidth(uint8_t w);
  virtual uint8_t GetScrollBarWidth();
  virtual void SetSelectionColor(uint32_t colour);
  virtual uint32_t GetSelectionColor();
  virtual void SetFontId(uint16_t newFontId);
  virtual uint16_t GetFontId();
  // Caption_StyleChanges decides.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  virtual uint16_t IsBorderSunken();
  // Disabled, else focused, else the plain background colour.
  virtual uint32_t GetCurrentBackgroundColor();
  // The new index, or -1 (null text, full list, exhausted pool).
  virtual int32_t AppendItem(const char16_t* text);
  // Before the index (past the end appends; -1 appends); the index as u16, or -1. The
  // selection does not move.
  virtual int32_t InsertItem(int16_t index, const char16_t* text);
  // 0 without an item there. A selection left past the end moves to the new last item.
  virtual uint32_t RemoveItem(int16_t index);
  // min(size, length + 1) units: the terminator only when it fits. 0 without an item.
  virtual uint32_t GetItemText(int16_t index, char16_t* buffer, int16_t size);
  virtual void ClearItems();
  // 0 for an index not below the count; a negative index clears the selection. A
  // change notifies NOTIFY_LIST_SELECT.
  virtual uint32_t SelectItem(int32_t index);
  virtual int32_t GetSelectedIndex();
  // The strip of the scroll bar inside the border of the rectangle.
  virtual void GetScrollBarRect(const Rect* rect, Rect* out);
  // Inside the border, less the strip while the scroll bar is visible.
  virtual void GetItemAreaRect(const Rect* rect, Rect* out);
  // Sets the scroll bar's page to the whole rows (its value lowered to fill the last
  // page, without notifying) and paints it.
  virtual void DrawScrollBar(Canvas* canvas);
  virtual void DrawSelection(Canvas* canvas, const Rect* rect);
  // Only whole rows show text.
  virtual void DrawItems(Canvas* canvas, const Rect* rect);
  // The row's item index under a point in the part's coordinates (may be past the
  // last item), or -1 outside the item area or without rows.
  virtual int32_t ItemAtPoint(const Point* point);
  virtual int32_t GetVisibleRowCount();
  virtual void SetMaxItemCount(uint16_t n);
  virtual uint16_t GetMaxItemCount();
  virtual void SetScrollBarVisible(uint16_t on);
  virtual uint16_t IsScrollBarVisible();
  virtual void SetScrollBarEnabled(uint16_t on);
  virtual uint16_t IsScrollBarEnabled();
  virtual ScrollBarPart* GetScrollBar();
  virtual void SetTopIndex(int32_t v);
  virtual int32_t GetTopIndex();
  virtual int32_t GetItemCount();
  // Returns every item copy to the pool and empties the list; nothing else (a record
  // is released with it, and must not redraw or notify).
  void FreeItems();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  TextLayout textStyle{};
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  uint32_t backgroundColor = 0;
  uint32_t focusedBackgroundColor = 0;
  uint32_t disabledBackgroundColor = 0;
  uint32_t recordTrackColor = 0;  // only used to build the scroll bar
  uint32_t recordArrowColor = 0;  // only used to build the scroll bar
  uint32_t selectionColor = 0;
  ValueList items;  // char16_t* copies in the part's pool
  int32_t selectedIndex = -1;
  ScrollBarPart scrollBar;
  uint32_t selectedTextColor = 0;
  uint16_t maxItemCount = 0;
  uint8_t scrollBarWidth = 0;
  uint8_t pressTarget = 0;  // 0 none, 1 item area, 2 scroll bar

 private:
  void Redraw();
  // Inside the border of the rectangle, computed without drawing.
  void InnerRect(const Rect* rect, Rect* inner);
  bool RightToLeft();
  // Height of one row; 0 when there are no rows (font size 0, negative margins).
  int32_t Pitch();
  void MoveScrollBar();
  void UpdateScrollRange();
  // The item's text, or null.
  const char16_t* ItemText(int64_t index);
  // A copy of the text in the given pool, or null.
  static char16_t* CopyText(const char16_t* text, uint8_t poolId, uint8_t subPoolId);
  // Appends copies of the other list box's items into this one's pool.
  void CopyItemsFrom(ListBoxPart& other, const char* operation);
};

// A list box in the application's current pool, or null.
GuiObject* ListBoxPart_Create();

// Frees the item copies CopyTo put into the record's pool, then the record.
void ListBoxPart_ReleaseRecord(GuiObject* record);
