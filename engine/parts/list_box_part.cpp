/*
 * Keeps an ordered list of UTF-16 item texts, each a copy in the part's own pool whose pointer is
 * stored as an integer in the item list, and draws them as fixed-height rows beside an embedded
 * scroll bar. The scroll bar's value is the index of the first visible row and its range follows
 * the item count, so the item, scrolling, drawing and hit-test paths all meet in that bar.
 * SetAttributes must run first: it takes the style fields, then builds the bar's record from the
 * geometry those fields give and attaches the bar. The selection is an index, -1 for none, which
 * drawing, the keys and the pointer all read and change.
 */
#include "engine/parts/list_box_part.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_pool.h"

namespace {

// Only these two keys move the selection in KeyDown; any other key is only passed on to the base.
constexpr uint16_t kKeyUp = 0x26;
constexpr uint16_t kKeyDown = 0x28;

// Truncates to 16 bits without clamping; the rect edges are worked out in 64 bits and narrowed
// back here.
int16_t I16(int64_t v) { return static_cast<int16_t>(v); }

// The application's id picks the group for the bevel style lookup; with no application the group
// is 0.
int16_t BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
}

// Inclusive height: top 10 and bottom 19 give 10. It is worked out in 64 bits so that extreme
// edges cannot overflow.
int64_t Height(const Rect& r) { return int64_t{r.bottom} - r.top + 1; }

}  // namespace

GuiObject* ListBoxPart_Create() { return PartCreate<ListBoxPart>("ListBoxPart_Create"); }

void ListBoxPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  if (auto* list = dynamic_cast<ListBoxPart*>(record)) {
    list->FreeItems();
  }
  GuiObject_Free(record);
}

// ---- helpers ----------------------------------------------------------------------------

void ListBoxPart::Redraw() { Invalidate(nullptr, INVALIDATE_FOREGROUND); }

// Passes no draw context, so the bevel routine is used here just for the inner rectangle it
// writes. The 0 asks for the flat border, which is what IsBorderSunken answers.
void ListBoxPart::InnerRect(const Rect* rect, Rect* inner) {
  DrawBevelRectByStyle(nullptr, rect, inner, BorderGroup(), layer, borderStyleId, 0);
}

// A missing font counts as left-to-right. This choice decides which side the scroll strip and the
// cut in the item area fall on.
bool ListBoxPart::RightToLeft() {
  const FontRecord* font = FontDataGet(fontId);
  return font != nullptr && font->rightToLeft != 0;
}

// Row pitch is the vertical scale times the sum of the font size and both margins: scale 1, size
// 16 and margins 2 and 2 give 20. It is 0 for no font, size 0 or a non-positive product, and every
// caller then draws or hits nothing.
int32_t ListBoxPart::Pitch() {
  const FontRecord* font = FontDataGet(fontId);
  if (font == nullptr || font->size == 0) {
    return 0;
  }
  const int64_t pitch = int64_t{font->verticalScale} *
                        (int64_t{font->size} + textStyle.topMargin + textStyle.bottomMargin);
  return pitch > 0 ? static_cast<int32_t>(pitch) : 0;
}

// The bar keeps its own rect, so this must run after any change to the box, border or strip width.
void ListBoxPart::MoveScrollBar() {
  Rect client{};
  GetClientRect(&client);
  Rect strip{};
  GetScrollBarRect(&client, &strip);
  scrollBar.SetRect(&strip);
}

// The range is 0..count-1, so the top index cannot pass the last item. An empty list gets 0..0.
void ListBoxPart::UpdateScrollRange() {
  const int32_t count = GetItemCount();
  scrollBar.SetRange(0, count > 0 ? count - 1 : 0);
}

// Answers null for an index outside 0..count-1 or a failed lookup, so callers can test one value.
const char16_t* ListBoxPart::ItemText(int64_t index) {
  if (index < 0 || index >= GetItemCount()) {
    return nullptr;
  }
  uintptr_t text = 0;
  if (ItemList_GetAt(&items, static_cast<int32_t>(index), &text) != 1) {
    return nullptr;
  }
  return reinterpret_cast<const char16_t*>(text);
}

// Copies the text with its terminator, so "abc" takes 8 bytes. Answers null when the size does not
// fit 32 bits or the pool has no room. The text must not be null.
char16_t* ListBoxPart::CopyText(const char16_t* text, uint8_t poolId, uint8_t subPoolId) {
  const size_t length = std::char_traits<char16_t>::length(text);
  const uint64_t bytes = (uint64_t{length} + 1) * sizeof(char16_t);
  if (bytes > UINT32_MAX) {
    return nullptr;
  }
  auto* copy =
      static_cast<char16_t*>(PortPoolAlloc(poolId, subPoolId, static_cast<uint32_t>(bytes)));
  if (copy != nullptr) {
    std::memcpy(copy, text, static_cast<size_t>(bytes));
  }
  return copy;
}

// Frees every block and empties the list, but leaves the scroll range, selection and screen alone;
// ClearItems adds those.
void ListBoxPart::FreeItems() {
  ValueListNode* node = ValueList_FirstNode(&items);
  while (node != nullptr) {
    // Next leaves the value alone at the list's end: a text kept from the step before
    // would be freed twice.
    uintptr_t text = 0;
    node = ValueList_Next(&items, node, &text);
    if (text != 0) {
      PortPoolFree(pool, subPool, reinterpret_cast<void*>(text));
    }
  }
  ItemList_Clear(&items);
}

// Appends copies of the other part's texts in order, into this part's pool. An item that cannot be
// copied or appended is skipped, so the result can be shorter. It neither checks maxItemCount nor
// updates the scroll range.
void ListBoxPart::CopyItemsFrom(ListBoxPart& other, const char* operation) {
  const int32_t count = other.GetItemCount();
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* text = other.ItemText(i);
    if (text == nullptr) {
      continue;
    }
    char16_t* copy = CopyText(text, pool, subPool);
    if (copy == nullptr) {
      LOG_ERROR("ENGINE", "%s: no room for item %d in pool %u/%u (id=%u)", operation, i, pool,
                subPool, id);
      continue;
    }
    // The copy is freed if the append fails, so its block is not left without an owner.
    if (ItemList_Append(&items, reinterpret_cast<uintptr_t>(copy)) != 1) {
      PortPoolFree(pool, subPool, copy);
    }
  }
}

// ---- messages ---------------------------------------------------------------------------

int32_t ListBoxPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is answered -1 here and never reaches the base.
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

// Only scroll notices from the list's own bar are answered 1. Every other notice is answered -1.
int32_t ListBoxPart::OnNotify(uint16_t code, uint16_t senderId, uintptr_t, uintptr_t) {
  if (code == NOTIFY_SCROLL && senderId == LIST_SCROLL_BAR_ID) {
    return 1;
  }
  return -1;
}

// ---- life and records ----------------------------------------------------------------------

void ListBoxPart::SetRect(const Rect* rect) {
  // The base stores the new box first, so that MoveScrollBar reads the new client rect.
  GuiObject::SetRect(rect);
  MoveScrollBar();
}

// The scroll bar goes first, then the items (ClearItems also resets the selection and redraws),
// then the base.
void ListBoxPart::Destroy() {
  scrollBar.Destroy();
  ClearItems();
  PartBase::Destroy();
}

uint32_t ListBoxPart::SetAttributes(const ObjectRecordHeader* record) {
  // If the base refuses the record, nothing of the list's own record is taken.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const ListBoxPartRecord*>(record);
  textStyle = own->textStyle;
  fontId = own->fontId;
  borderStyleId = own->borderStyleId;
  backgroundColor = own->backgroundColor;
  focusedBackgroundColor = own->focusedBackgroundColor;
  disabledBackgroundColor = own->disabledBackgroundColor;
  scrollBarWidth = own->scrollBarWidth;
  recordTrackColor = own->scrollBarTrackColor;
  recordArrowColor = own->scrollBarArrowColor;
  selectionColor = own->selectionColor;
  // Capped at LIST_MAX_ITEMS.
  SetMaxItemCount(own->maxItemCount);
  // The selected text colour starts as the normal text colour.
  selectedTextColor = own->textStyle.textColor;

  // This comes after fontId and borderStyleId are set, because the strip depends on both: the
  // bevel inset and the right-to-left side.
  Rect client{};
  GetClientRect(&client);
  Rect strip{};
  GetScrollBarRect(&client, &strip);
  ScrollBarPartRecord bar{};
  bar.type = TYPE_SCROLL_BAR_PART;
  bar.id = LIST_SCROLL_BAR_ID;
  bar.x = strip.left;
  bar.y = strip.top;
  // The width is inclusive: left 90 and right 99 give 10.
  bar.width = I16(int64_t{strip.right} - strip.left + 1);
  bar.height = I16(Height(strip));
  bar.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  bar.data = nullptr;
  bar.layer = record->layer;
  bar.borderStyleId = borderStyleId;
  bar.arrowColor = own->scrollBarArrowColor;
  bar.trackColor = own->scrollBarTrackColor;
  // The range starts at 0..0; item changes widen it through UpdateScrollRange.
  bar.rangeFirst = 0;
  bar.rangeSecond = 0;
  bar.orientation = 0;
  bar.imageArrows = 0;
  bar.triangleColor = own->scrollBarThumbColor;
  bar.backgroundColor = own->scrollBarTrackColor;
  bar.pageSize = 0;
  bar.frameColor = COLOR_NONE;
  // A refused bar or a failed attach answers 0, even though the base and list fields are already
  // taken by then.
  if (scrollBar.SetAttributes(&bar) == 0) {
    LOG_ERROR("ENGINE", "ListBoxPart::SetAttributes: the scroll bar refused its record (id=%u)",
              id);
    return 0;
  }
  if (scrollBar.Attach(this) == 0) {
    LOG_ERROR("ENGINE", "ListBoxPart::SetAttributes: the scroll bar did not attach (id=%u)", id);
    return 0;
  }
  return 1;
}

void ListBoxPart::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::GetAttributes: no record (id=%u)", id);
    return;
  }
  PartBase::GetAttributes(out);
  auto* own = static_cast<ListBoxPartRecord*>(out);
  own->fontId = fontId;
  own->borderStyleId = borderStyleId;
  own->backgroundColor = backgroundColor;
  own->focusedBackgroundColor = focusedBackgroundColor;
  own->disabledBackgroundColor = disabledBackgroundColor;
  // The colours are read back from the bar, so later SetScrollBarTrackColor and
  // SetScrollBarArrowColor calls show up in the record.
  own->scrollBarTrackColor = scrollBar.GetTrackColor();
  own->scrollBarArrowColor = scrollBar.GetArrowColor();
  own->scrollBarWidth = scrollBarWidth;
  own->selectionColor = selectionColor;
  own->maxItemCount = maxItemCount;
  own->textStyle = textStyle;
}

uint32_t ListBoxPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<ListBoxPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::CopyTo: target is not a list box (id=%u)", id);
    return 0;
  }
  // Both the base and the bar must copy before any list field is written. On a failure the target
  // may already be partly changed by those calls.
  if (PartBase::CopyTo(target) != 1 || scrollBar.CopyTo(other->scrollBar) != 1) {
    return 0;
  }
  other->maxItemCount = maxItemCount;
  other->fontId = fontId;
  other->backgroundColor = backgroundColor;
  other->focusedBackgroundColor = focusedBackgroundColor;
  other->disabledBackgroundColor = disabledBackgroundColor;
  other->textStyle = textStyle;
  other->selectionColor = selectionColor;
  // Copying onto itself skips this step; otherwise FreeItems would free the very texts that are
  // about to be copied. The copies go into the target's pool, because CopyItemsFrom runs on the
  // target.
  if (other != this) {
    // A target that already held items would lose their blocks to an emptied list.
    other->FreeItems();
    other->CopyItemsFrom(*this, "ListBoxPart::CopyTo");
  }
  other->selectedIndex = selectedIndex;
  // Unlike Assign, CopyTo carries the selected text colour.
  other->selectedTextColor = selectedTextColor;
  other->borderStyleId = borderStyleId;
  other->pressTarget = pressTarget;
  other->scrollBarWidth = scrollBarWidth;
  return 1;
}

uint32_t ListBoxPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ListBoxPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::Assign: source is not a list box (id=%u)", id);
    return 0;
  }
  // This mirrors CopyTo in the other direction: the items are copied into this part's pool.
  if (PartBase::Assign(source) != 1 || scrollBar.Assign(other->scrollBar) != 1) {
    return 0;
  }
  maxItemCount = other->maxItemCount;
  fontId = other->fontId;
  backgroundColor = other->backgroundColor;
  focusedBackgroundColor = other->focusedBackgroundColor;
  disabledBackgroundColor = other->disabledBackgroundColor;
  textStyle = other->textStyle;
  selectionColor = other->selectionColor;
  if (other != this) {
    FreeItems();
    CopyItemsFrom(*other, "ListBoxPart::Assign");
  }
  selectedIndex = other->selectedIndex;
  // The selected text colour stays the part's: the remote GUI does not send it.
  borderStyleId = other->borderStyleId;
  pressTarget = other->pressTarget;
  scrollBarWidth = other->scrollBarWidth;
  return 1;
}

// ---- items and selection --------------------------------------------------------------------

int32_t ListBoxPart::AppendItem(const char16_t* text) {
  // Answers the new item's index, or -1 with the list unchanged on null text, a full list, no pool
  // room or a failed append.
  if (text == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::AppendItem: no text (id=%u)", id);
    return -1;
  }
  if (GetItemCount() >= maxItemCount) {
    LOG_ERROR("ENGINE", "ListBoxPart::AppendItem: list full at %u items (id=%u)", maxItemCount, id);
    return -1;
  }
  char16_t* copy = CopyText(text, pool, subPool);
  if (copy == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::AppendItem: no room in pool %u/%u (id=%u)", pool, subPool,
              id);
    return -1;
  }
  if (ItemList_Append(&items, reinterpret_cast<uintptr_t>(copy)) != 1) {
    PortPoolFree(pool, subPool, copy);
    return -1;
  }
  // The range is widened before the redraw, so the bar draws with the new count.
  UpdateScrollRange();
  Redraw();
  return GetItemCount() - 1;
}

// An index of -1 appends, and the full-list check comes before that case. Any other negative index
// is refused. Whether an index past the end is accepted rests on ItemList_InsertAt; on refusal the
// copy is freed.
int32_t ListBoxPart::InsertItem(int16_t index, const char16_t* text) {
  if (text == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::InsertItem: no text (id=%u)", id);
    return -1;
  }
  if (GetItemCount() >= maxItemCount) {
    LOG_ERROR("ENGINE", "ListBoxPart::InsertItem: list full at %u items (id=%u)", maxItemCount, id);
    return -1;
  }
  if (index == -1) {
    return AppendItem(text);
  }
  if (index < 0) {
    LOG_ERROR("ENGINE", "ListBoxPart::InsertItem: index %d (id=%u)", index, id);
    return -1;
  }
  char16_t* copy = CopyText(text, pool, subPool);
  if (copy == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::InsertItem: no room in pool %u/%u (id=%u)", pool, subPool,
              id);
    return -1;
  }
  if (ItemList_InsertAt(&items, index, reinterpret_cast<uintptr_t>(copy)) != 1) {
    PortPoolFree(pool, subPool, copy);
    return -1;
  }
  UpdateScrollRange();
  Redraw();
  // The index is not negative here, so the cast keeps its value.
  return static_cast<uint16_t>(index);
}

uint32_t ListBoxPart::RemoveItem(int16_t index) {
  // The text is read before the node is removed, so its block can be freed.
  const char16_t* text = ItemText(index);
  if (text == nullptr) {
    return 0;
  }
  PortPoolFree(pool, subPool, const_cast<char16_t*>(text));
  ItemList_RemoveAt(&items, index);
  UpdateScrollRange();
  const int32_t count = GetItemCount();
  // Only a selection past the new last item moves. With items 0..4, selected 3, removing 1 leaves
  // 3 selected, which is now the former item 4. Removing the only item while it is selected gives
  // count 0 and SelectItem(-1).
  if (selectedIndex > count - 1) {
    SelectItem(count - 1);
  }
  Redraw();
  return 1;
}

void ListBoxPart::ClearItems() {
  FreeItems();
  UpdateScrollRange();
  SelectItem(-1);
  Redraw();
}

// Copies at most size units, terminator included. For "hello" with size 3 it writes "hel" without
// a terminator, and a size of 0 or less copies nothing yet still answers 1.
uint32_t ListBoxPart::GetItemText(int16_t index, char16_t* buffer, int16_t size) {
  const char16_t* text = ItemText(index);
  if (text == nullptr || buffer == nullptr) {
    return 0;
  }
  const size_t whole = std::char_traits<char16_t>::length(text) + 1;
  const size_t units = size > 0 ? std::min(static_cast<size_t>(size), whole) : 0;
  std::memcpy(buffer, text, units * sizeof(char16_t));
  return 1;
}

// A negative count from the list is read as 0.
int32_t ListBoxPart::GetItemCount() { return std::max(ItemList_Count(&items), 0); }

uint32_t ListBoxPart::SelectItem(int32_t index) {
  // An index at or past the count is refused with 0. It does not scroll the row into view.
  if (index >= GetItemCount()) {
    return 0;
  }
  if (index == selectedIndex) {
    return 1;
  }
  // Any negative index, such as -5, means no selection and is stored as -1.
  const int32_t next = index < 0 ? -1 : index;
  const bool changed = next != selectedIndex;
  selectedIndex = next;
  Redraw();
  if (changed) {
    // The parent receives the new index sign-extended, so no selection arrives as the all-ones
    // value.
    NotifyParent(NOTIFY_LIST_SELECT, static_cast<uintptr_t>(static_cast<intptr_t>(next)), 0);
  }
  return 1;
}

int32_t ListBoxPart::GetSelectedIndex() { return selectedIndex; }

void ListBoxPart::SetMaxItemCount(uint16_t n) { maxItemCount = std::min(n, LIST_MAX_ITEMS); }

uint16_t ListBoxPart::GetMaxItemCount() { return maxItemCount; }

// ---- scrolling and the scroll bar --------------------------------------------------------------

int32_t ListBoxPart::GetTopIndex() { return scrollBar.GetValue(); }

// The bar decides how a value outside its range is treated. An unchanged value skips the redraw.
void ListBoxPart::SetTopIndex(int32_t v) {
  if (v == scrollBar.GetValue()) {
    return;
  }
  scrollBar.SetValue(v);
  Redraw();
}

ScrollBarPart* ListBoxPart::GetScrollBar() { return &scrollBar; }

void ListBoxPart::SetScrollBarVisible(uint16_t on) {
  // The redraw is needed because the width of the item area depends on whether the bar is visible.
  if (on == scrollBar.IsVisible()) {
    return;
  }
  scrollBar.SetVisible(on);
  Redraw();
}

uint16_t ListBoxPart::IsScrollBarVisible() { return scrollBar.IsVisible(); }

void ListBoxPart::SetScrollBarEnabled(uint16_t on) { scrollBar.SetEnabled(on); }

uint16_t ListBoxPart::IsScrollBarEnabled() { return scrollBar.IsEnabled(); }

void ListBoxPart::SetScrollBarWidth(uint8_t w) {
  if (w == scrollBarWidth) {
    return;
  }
  // The strip's width changes, so the bar is moved before the redraw.
  scrollBarWidth = w;
  MoveScrollBar();
  Redraw();
}

uint8_t ListBoxPart::GetScrollBarWidth() { return scrollBarWidth; }

void ListBoxPart::SetBorderStyle(uint16_t styleId) {
  if (styleId == borderStyleId) {
    return;
  }
  // The border style changes the inner rect, and with it the strip and the item area.
  borderStyleId = styleId;
  MoveScrollBar();
  Redraw();
}

uint16_t ListBoxPart::GetBorderStyle() { return borderStyleId; }

void ListBoxPart::SetScrollBarTrackColor(uint32_t colour) {
  // The track colour is kept in the bar, not in the list.
  if (colour == scrollBar.GetTrackColor()) {
    return;
  }
  scrollBar.SetTrackColor(colour);
  Redraw();
}

uint32_t ListBoxPart::GetScrollBarTrackColor() { return scrollBar.GetTrackColor(); }

void ListBoxPart::SetScrollBarArrowColor(uint32_t colour) {
  if (colour == scrollBar.GetArrowColor()) {
    return;
  }
  scrollBar.SetArrowColor(colour);
  Redraw();
}

uint32_t ListBoxPart::GetScrollBarArrowColor() { return scrollBar.GetArrowColor(); }

// ---- geometry ---------------------------------------------------------------------------------

void ListBoxPart::GetScrollBarRect(const Rect* rect, Rect* out) {
  if (rect == nullptr || out == nullptr) {
    return;
  }
  Rect inner{};
  InnerRect(rect, &inner);
  *out = inner;
  // The strip is the inner rect narrowed to scrollBarWidth on the right, or on the left for
  // right-to-left fonts: inner 0..99 with width 12 gives 88..99.
  if (RightToLeft()) {
    out->right = I16(int64_t{inner.left} + scrollBarWidth - 1);
  } else {
    out->left = I16(int64_t{inner.right} - scrollBarWidth + 1);
  }
}

void ListBoxPart::GetItemAreaRect(const Rect* rect, Rect* out) {
  if (rect == nullptr || out == nullptr) {
    return;
  }
  InnerRect(rect, out);
  // The area is cut only while the bar is visible. With inner right 99 and width 12, right becomes
  // 87, just before the strip's left edge of 88.
  if (scrollBar.IsVisible() != 1) {
    return;
  }
  if (RightToLeft()) {
    out->left = I16(int64_t{out->left} + scrollBarWidth);
  } else {
    out->right = I16(int64_t{out->right} - scrollBarWidth);
  }
}

int32_t ListBoxPart::GetVisibleRowCount() {
  const int32_t pitch = Pitch();
  if (pitch == 0) {
    return 0;
  }
  Rect client{};
  GetClientRect(&client);
  Rect area{};
  GetItemAreaRect(&client, &area);
  // Only whole rows count: a height of 100 with pitch 20 gives 5, and 110 also gives 5.
  return static_cast<int32_t>(std::max<int64_t>(Height(area), 0) / pitch);
}

int32_t ListBoxPart::ItemAtPoint(const Point* point) {
  const int32_t pitch = Pitch();
  if (point == nullptr || pitch == 0) {
    return -1;
  }
  Rect client{};
  GetClientRect(&client);
  Rect area{};
  GetItemAreaRect(&client, &area);
  if (RectContainsPoint(point, &area) != 1) {
    return -1;
  }
  // With area top 5, pitch 20 and top index 3, y 45 gives row 3 + 2 = 5. The row can lie past the
  // last item, and SelectItem refuses such a row.
  const int64_t row = int64_t{GetTopIndex()} + (int64_t{point->y} - area.top) / pitch;
  return static_cast<int32_t>(std::min<int64_t>(row, INT32_MAX));
}

// ---- colours and style -------------------------------------------------------------------------

void ListBoxPart::SetBackgroundColor(uint32_t colour) {
  if (colour == backgroundColor) {
    return;
  }
  backgroundColor = colour;
  Redraw();
}

uint32_t ListBoxPart::GetBackgroundColor() { return backgroundColor; }

void ListBoxPart::SetFocusedBackgroundColor(uint32_t colour) {
  if (colour == focusedBackgroundColor) {
    return;
  }
  focusedBackgroundColor = colour;
  Redraw();
}

uint32_t ListBoxPart::GetFocusedBackgroundColor() { return focusedBackgroundColor; }

void ListBoxPart::SetDisabledBackgroundColor(uint32_t colour) {
  if (colour == disabledBackgroundColor) {
    return;
  }
  disabledBackgroundColor = colour;
  Redraw();
}

uint32_t ListBoxPart::GetDisabledBackgroundColor() { return disabledBackgroundColor; }

void ListBoxPart::SetSelectionColor(uint32_t colour) {
  if (colour == selectionColor) {
    return;
  }
  selectionColor = colour;
  Redraw();
}

uint32_t ListBoxPart::GetSelectionColor() { return selectionColor; }

void ListBoxPart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Redraw();
}

uint16_t ListBoxPart::GetFontId() { return fontId; }

void ListBoxPart::SetTextStyle(const TextLayout* layout) {
  // Redraws only when Caption_TakeStyle answers true.
  if (!Caption_TakeStyle(textStyle, layout)) {
    return;
  }
  Redraw();
}

TextLayout* ListBoxPart::GetTextStyle() { return &textStyle; }

// The part always draws a flat border.
uint16_t ListBoxPart::IsBorderSunken() { return 0; }

uint32_t ListBoxPart::GetCurrentBackgroundColor() {
  // Disabled takes precedence over focused, and focused over the normal colour.
  if (IsEnabled() != 1) {
    return disabledBackgroundColor;
  }
  if (HasFocus() == 1) {
    return focusedBackgroundColor;
  }
  return backgroundColor;
}

// ---- input ----------------------------------------------------------------------------------

uint32_t ListBoxPart::PointerDown(uint32_t p1, uint32_t point) {
  // pressTarget records where the press began: 0 nowhere, 1 the rows, 2 the bar. PointerUp and the
  // redraw rely on it.
  pressTarget = 0;
  const Point p{PackedPointX(point), PackedPointY(point)};
  Rect client{};
  GetClientRect(&client);
  Rect strip{};
  GetScrollBarRect(&client, &strip);
  Rect area{};
  GetItemAreaRect(&client, &area);
  // The strip is tested first. While the bar is hidden, the strip lies inside the item area, so
  // the press falls through to the rows. The point is made local to the bar before it is passed
  // on.
  if (RectContainsPoint(&p, &strip) == 1 && scrollBar.IsVisible() == 1 &&
      scrollBar.IsEnabled() == 1) {
    scrollBar.OnPointerDown(p1, PackPoint(I16(p.x - strip.left), I16(p.y - strip.top)));
    pressTarget = 2;
  } else if (RectContainsPoint(&p, &area) == 1) {
    // A row below the last item selects nothing.
    SelectItem(ItemAtPoint(&p));
    pressTarget = 1;
  }
  if (pressTarget != 0) {
    Redraw();
  }
  // Always passed to the base and always answered 1, whatever was hit.
  PartBase::PointerDown(p1, point);
  return 1;
}

void ListBoxPart::PointerUp(uint32_t p1, uint32_t point) {
  // A release goes to the bar only if the press began there, in the bar's local coordinates, even
  // when the release is outside the strip.
  if (pressTarget == 2) {
    Rect client{};
    GetClientRect(&client);
    Rect strip{};
    GetScrollBarRect(&client, &strip);
    scrollBar.OnPointerUp(
        p1, PackPoint(I16(PackedPointX(point) - strip.left), I16(PackedPointY(point) - strip.top)));
  }
  if (pressTarget != 0) {
    Redraw();
  }
  PartBase::PointerUp(p1, point);
}

int32_t ListBoxPart::KeyDown(uint16_t key, uintptr_t p2) {
  // With no selection the keys are not handled and the base is not called; the answer is 0.
  if (selectedIndex < 0) {
    return 0;
  }
  const int64_t top = scrollBar.GetValue();
  int32_t low = 0;
  int32_t high = 0;
  scrollBar.GetRange(&low, &high);
  const bool arrow = key == kKeyUp || key == kKeyDown;
  if (key == kKeyUp) {
    // Up stops at the range's low end, and scrolls so that the selection becomes the top row when
    // it moves above it.
    selectedIndex = static_cast<int32_t>(std::max<int64_t>(int64_t{selectedIndex} - 1, low));
    if (selectedIndex < top) {
      scrollBar.SetValue(selectedIndex);
    }
  } else if (key == kKeyDown) {
    selectedIndex = static_cast<int32_t>(std::min<int64_t>(int64_t{selectedIndex} + 1, high));
    const int64_t rows = GetVisibleRowCount();
    // Down stops at the range's high end and scrolls so that the selection becomes the last whole
    // row. With top 0, 5 rows and the selection moving to 5, the top becomes 1. No
    // NOTIFY_LIST_SELECT is sent from here.
    if (selectedIndex > top + rows - 1) {
      scrollBar.SetValue(static_cast<int32_t>(
          std::clamp<int64_t>(selectedIndex - rows + 1, INT32_MIN, INT32_MAX)));
    }
  }
  if (arrow) {
    Redraw();
  }
  PartBase::KeyDown(key, p2);
  return arrow ? 1 : 0;
}

// ---- drawing -----------------------------------------------------------------------------------

void ListBoxPart::DrawContents(Canvas* canvas) {
  // Drawing order: the bevel and its inner rect, the background, the bar, then the font held until
  // return, the selection band and finally the texts on top of the band.
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ListBoxPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect client{};
  GetClientRect(&client);
  Rect inner{};
  DrawBevelRectByStyle(dc, &client, &inner, BorderGroup(), layer, borderStyleId,
                       static_cast<int16_t>(IsBorderSunken()));
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, GetCurrentBackgroundColor());
  DrawRect(dc, &inner);
  DrawScrollBar(canvas);
  const PartFontScope font(dc, fontId);
  DrawSelection(canvas, &client);
  if (IsTextVisible() == 1) {
    DrawItems(canvas, &client);
  }
}

void ListBoxPart::DrawScrollBar(Canvas* canvas) {
  // The page size is kept equal to the whole rows shown. When that changes, the value is pulled
  // back so that the last page is full.
  const int32_t pitch = Pitch();
  if (pitch == 0 || canvas == nullptr) {
    return;
  }
  Rect client{};
  GetClientRect(&client);
  Rect area{};
  GetItemAreaRect(&client, &area);
  const auto rows = static_cast<int32_t>(std::max<int64_t>(Height(area), 0) / pitch);
  if (scrollBar.pageSize != rows) {
    scrollBar.pageSize = rows;
    // With maximum 9 (ten items) and 4 rows, last is 6, so a value of 8 becomes 6.
    const int64_t last = int64_t{scrollBar.maximum} - rows + 1;
    if (scrollBar.value >= last) {
      // The spin part's: clamped into the range, no redraw, no notification.
      scrollBar.SpinPart::SetValue(
          static_cast<int32_t>(std::clamp<int64_t>(last, INT32_MIN, INT32_MAX)));
    }
  }
  if (scrollBar.IsVisible() != 1) {
    return;
  }
  const int16_t bx = scrollBar.GetX();
  const int16_t by = scrollBar.GetY();
  // The origin is shifted to the bar's position so that the bar paints in its own coordinates, and
  // then restored.
  canvas->OffsetOrigin(I16(-bx), I16(-by));
  scrollBar.OnPaint(canvas);
  canvas->OffsetOrigin(bx, by);
}

void ListBoxPart::DrawSelection(Canvas* canvas, const Rect* rect) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  const int32_t pitch = Pitch();
  if (dc == nullptr || rect == nullptr || pitch == 0 || selectedIndex < 0) {
    return;
  }
  Rect area{};
  GetItemAreaRect(rect, &area);
  const int64_t top = GetTopIndex();
  const int64_t rows = std::max<int64_t>(Height(area), 0) / pitch;
  // This also accepts the row just after the whole rows, which is only partly visible.
  if (selectedIndex < top || selectedIndex > top + rows) {
    return;
  }
  // With area top 5, pitch 20, top index 2 and selection 4, the band spans 45 to 65, with its
  // bottom clipped to the area.
  const int64_t rowTop = area.top + (selectedIndex - top) * pitch;
  if (rowTop > area.bottom) {
    return;
  }
  const Rect row{area.left, I16(rowTop), area.right,
                 I16(std::min<int64_t>(rowTop + pitch, area.bottom))};
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, selectionColor);
  DrawRect(dc, &row);
}

void ListBoxPart::DrawItems(Canvas* canvas, const Rect* rect) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  const int32_t pitch = Pitch();
  if (dc == nullptr || rect == nullptr || pitch == 0) {
    return;
  }
  Rect area{};
  GetItemAreaRect(rect, &area);
  const int64_t top = GetTopIndex();
  const int64_t rows = std::max<int64_t>(Height(area), 0) / pitch;
  const int64_t count = GetItemCount();
  // The background is kept, so the selection band drawn before stays visible behind the text.
  DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
  // Draws whole rows only, from the top index until the rows or the items run out. Each row is
  // centred vertically, and the selected row uses the selected text colour.
  for (int64_t i = 0; i < rows && top + i < count; ++i) {
    const char16_t* text = ItemText(top + i);
    if (text == nullptr) {
      continue;
    }
    const int64_t rowTop = area.top + i * pitch;
    const Rect row{area.left, I16(rowTop), area.right,
                   I16(std::min<int64_t>(rowTop + pitch, area.bottom))};
    TextLayout layout = textStyle;
    layout.verticalAlign = TEXT_VALIGN_MIDDLE;
    if (top + i == selectedIndex) {
      layout.textColor = selectedTextColor;
    }
    DrawTextBox(dc, &row, &layout, text);
  }
}
