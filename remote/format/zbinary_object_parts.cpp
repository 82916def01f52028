// The object data of the parts 0x8002-0x8013: the GuiObject and PartBase blocks,
// then each class's own fields in the order the remote GUI carries them. Reads go
// into a fresh record (ZUpObjNewRecord); what they allocate lies in pool 8 and is
// stored in the record at once, so the class's record release frees it also after
// a failure.
#include <string>

#include "engine/objects/value_list.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/ime_edit_part.h"
#include "engine/parts/label_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/list_box_part.h"
#include "engine/parts/radio_button_part.h"
#include "engine/parts/scroll_bar_part.h"
#include "engine/parts/spin_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"

namespace {

// One codec's fields in wire order: each step runs only while the earlier ones
// succeeded, and result holds the first failure.
struct Fields {
  // The codec name is handed to every zbinary_fields call the chain makes. The chain starts with
  // result at 0, so the first step always runs.
  Fields(int32_t m, ZBinaryCursor* c, const char* name) : mode(m), cursor(c), codec(name) {}

  template <class F>
  Fields& U8(F* field) {
    // Once result is non-zero, every later step returns at once without touching the cursor or its
    // field. The caller therefore sees the first failure, and the cursor stays where that failure
    // left it.
    if (result == 0) result = zbinary_fields::U8(mode, field, cursor, codec);
    return *this;
  }
  template <class F>
  Fields& U16(F* field) {
    if (result == 0) result = zbinary_fields::U16(mode, field, cursor, codec);
    return *this;
  }
  template <class F>
  Fields& U32(F* field) {
    if (result == 0) result = zbinary_fields::U32(mode, field, cursor, codec);
    return *this;
  }
  // Text style, fill and appearance go through their own codecs, which take no codec name. They
  // stop the chain in the same way as the integer steps.
  Fields& Layout(TextLayout* layout) {
    if (result == 0) result = ZBinaryTextStyle(mode, layout, cursor);
    return *this;
  }
  Fields& Fill(FillStyle* fill) {
    if (result == 0) result = ZBinaryFill(mode, fill, cursor);
    return *this;
  }
  Fields& Look(BackgroundBlock* look) {
    if (result == 0) result = ZBinaryAppearance(mode, look, cursor);
    return *this;
  }
  // Any other step: step() answers 0 or a negative code.
  template <class Step>
  Fields& Then(Step&& step) {
    // The step is called only while result is 0. Any non-zero return, positive or negative, ends
    // the chain and becomes result.
    if (result == 0) result = step();
    return *this;
  }

  int32_t mode;
  ZBinaryCursor* cursor;
  const char* codec;
  int32_t result = 0;
};

// The two blocks every part's data starts with.
int32_t PartBlocks(int32_t mode, PartBase* part, ZBinaryCursor* cursor) {
  // A part's own fields start after the two blocks, 36 + 34 = 70 bytes in. The PartBase block is
  // skipped when the GuiObject block fails.
  int32_t r = ZBinaryGuiObject(mode, part, cursor);
  if (r == 0) r = ZBinaryPartBase(mode, part, cursor);
  return r;
}

// A counted string of pool 8.
template <class Text>
int32_t PoolString(int32_t mode, Text** text, ZBinaryCursor* cursor) {
  // ZUpObjAlloc is passed in every mode, so a string read lands in pool 8 and is stored straight
  // into *text.
  return ZBinaryWideString(mode, text, ZUpObjAlloc, cursor);
}

// Units before the terminator of a string just read (it ends in a 0 unit).
uint64_t Length(const char16_t* text) {
  // Null gives 0 and u"ab" gives 2; the terminator is not counted.
  return text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
}

// What a lamp state without an entry in the table looks like.
constexpr BackgroundBlock kNoLampEntry{BACKGROUND_NO_FILL, 0, 0, 0};

// stateCount has already come off the wire in ZBinaryLampPart. So on read, n is the peer's count
// before any state is read.
int32_t LampStates(int32_t mode, LampPart* lamp, ZBinaryCursor* cursor) {
  const uint32_t n = lamp->stateCount;
  if (mode == ZBINARY_READ) {
    // The wire size of a state (appearance and palette id) before any allocation.
    int32_t r = ZBinaryCheckLeft(mode, cursor, uint64_t{n} * 14, "ZBinaryLampPart");
    if (r != 0) return r;
    BackgroundBlock* table = nullptr;
    r = ZBinaryArray(mode, &table, n, ZBinaryAppearance, ZUpObjAlloc, cursor);
    // The table pointer is stored even when the array read failed, so the record owns whatever was
    // allocated. tableEntries and tableOwned follow from whether a table exists, not from r.
    lamp->stateTable = table;
    lamp->tableEntries = table != nullptr ? lamp->stateCount : 0;
    lamp->tableOwned = table != nullptr ? 1 : 0;
    if (r != 0) return r;
    // The ids go straight into the record's paletteIds, after all n appearances, matching the
    // order of the write side below.
    return ZBinaryArray(
        mode, &lamp->paletteIds, n,
        [](int32_t m, uint16_t* id, ZBinaryCursor* c) { return ZBinaryUint16(m, id, c); },
        ZUpObjAlloc, cursor);
  }
  // A table shorter than the count, or none, sends its missing states as having
  // no entry; missing palette ids as 0.
  for (uint32_t i = 0; i < n; ++i) {
    // Example: stateCount 4 with tableEntries 2 sends entries 0 and 1 from the table, then two
    // no-entry appearances. The wire always carries n appearances whatever the record holds.
    BackgroundBlock entry =
        lamp->stateTable != nullptr && i < lamp->tableEntries ? lamp->stateTable[i] : kNoLampEntry;
    const int32_t r = ZBinaryAppearance(mode, &entry, cursor);
    if (r != 0) return r;
  }
  // All n ids follow all n appearances, one u16 each. An absent id array writes n zeros.
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t id = lamp->paletteIds != nullptr ? lamp->paletteIds[i] : 0;
    const int32_t r = ZBinaryUint16(mode, &id, cursor);
    if (r != 0) return r;
  }
  return 0;
}

// The edit box's own fields, which the input-method edit part carries too.
int32_t EditBoxFields(int32_t mode, EditBoxPart* box, ZBinaryCursor* cursor) {
  // The fields run in wire order; the two strings sit between minimum and caret.
  Fields f(mode, cursor, "ZBinaryEditBoxPart");
  f.U16(&box->formatId)
      .Layout(&box->textLayout)
      .U16(&box->fontId)
      .U16(&box->acceptedCharsId)
      .U32(&box->backgroundColor)
      .U32(&box->focusBackgroundColor)
      .U32(&box->disabledBackgroundColor)
      .U32(&box->capacity)
      .U32(&box->maximum)
      .U32(&box->minimum)
      .Then([&] {
        // On read the string is in the record before its size is set. textUnits counts the
        // terminator, so u"ab" gives 3 and a null text gives 0.
        const int32_t r = PoolString(mode, &box->text, cursor);
        // The buffer's size bounds every later use of the text.
        if (r == 0 && mode == ZBINARY_READ)
          box->textUnits = box->text != nullptr ? Length(box->text) + 1 : 0;
        return r;
      })
      .Then([&] {
        // The work buffer is sized the same way as the text: u"abc" gives workUnits 4.
        const int32_t r = PoolString(mode, &box->work, cursor);
        if (r == 0 && mode == ZBINARY_READ)
          box->workUnits = box->work != nullptr ? Length(box->work) + 1 : 0;
        return r;
      })
      .U32(&box->caret)
      .U8(&box->callerBuffer)
      .U8(&box->valueKind)
      .U16(&box->backgroundMode)
      .U16(&box->borderStyle)
      .U8(&box->caretStyle);
  return f.result;
}

int32_t ListItems(int32_t mode, ListBoxPart* list, ZBinaryCursor* cursor) {
  // Named in every damage report this function makes.
  static constexpr const char* kCodec = "ZBinaryListBoxPart";
  // The count goes as the list's count taken as u16.
  uint32_t count = static_cast<uint16_t>(ItemList_Count(&list->items));
  int32_t r = ZBinaryUint32(mode, &count, cursor);
  if (r != 0) return r;
  if (mode == ZBINARY_READ) {
    // The bound is checked before any string is read, so a damaged count allocates nothing.
    if (count > LIST_MAX_ITEMS)
      return ZBinaryDamage(cursor, kCodec, "item count above the list's maximum", count);
    // Each item must have at least 5 bytes left on the wire; 10 items need 50.
    r = ZBinaryCheckLeft(mode, cursor, uint64_t{count} * 5, kCodec);
    if (r != 0) return r;
    for (uint32_t i = 0; i < count; ++i) {
      char16_t* item = nullptr;
      r = PoolString(mode, &item, cursor);
      // An item that reads back null cannot go into the list, so it counts as damage.
      if (r == 0 && item == nullptr)
        r = ZBinaryDamage(cursor, kCodec, "an item without text at index", i);
      // The list holds the string's address as its value. Append must answer exactly 1; anything
      // else is a failure.
      if (r == 0 && ItemList_Append(&list->items, reinterpret_cast<uintptr_t>(item)) != 1)
        r = ZBinaryDamage(cursor, kCodec, "item not appended to the list, index", i);
      if (r != 0) {
        // Only the current item is freed. Items appended before it stay in the list.
        ZUpObjFree(item);
        return r;
      }
    }
    return 0;
  }
  // Any mode other than read, measure or write moves nothing and succeeds.
  if (mode != ZBINARY_MEASURE && !ZBinaryIsWrite(mode)) return 0;
  uintptr_t value = 0;
  ValueListNode* node = ValueList_FirstNode(&list->items);
  // The walk stops at count strings or at the list's end, whichever comes first. Each step takes
  // one value through ValueList_Next and sends it as a counted string.
  for (uint32_t i = 0; i < count && node != nullptr; ++i) {
    node = ValueList_Next(&list->items, node, &value);
    const char16_t* item = reinterpret_cast<const char16_t*>(value);
    r = ZBinaryWideString(mode, &item, ZUpObjAlloc, cursor);
    if (r != 0) return r;
  }
  return 0;
}

// Rows x columns counted strings, row by row. A reader keeps the strings it read
// until the table has taken its own copies of them, as one set in its pool.
int32_t TableCells(int32_t mode, TablePart* table, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryTablePart";
  // On read these initial values are replaced by the counts off the wire.
  uint16_t rows = table->GetRowCount();
  uint16_t columns = table->GetColumnCount();
  int32_t r = ZBinaryUint16(mode, &rows, cursor);
  if (r == 0) r = ZBinaryUint16(mode, &columns, cursor);
  if (r != 0) return r;
  // The product is at most 65535 × 65535, which fits in u32.
  const uint32_t cells = uint32_t{rows} * columns;
  if (mode != ZBINARY_READ) {
    // Write and measure send rows × columns strings, row by row, straight from the table's cells.
    if (mode != ZBINARY_MEASURE && !ZBinaryIsWrite(mode)) return 0;
    for (uint16_t row = 0; row < rows; ++row) {
      for (uint16_t column = 0; column < columns; ++column) {
        const char16_t* text = table->GetCellText(row, column);
        r = ZBinaryWideString(mode, &text, ZUpObjAlloc, cursor);
        if (r != 0) return r;
      }
    }
    return 0;
  }
  // This is checked before the table is resized, so a damaged size leaves the table alone.
  r = ZBinaryCheckLeft(mode, cursor, uint64_t{cells} * 5, kCodec);
  if (r != 0) return r;
  // ResizeCells must answer 1. The report gives the cell count it was asked for.
  if (table->ResizeCells(rows, columns) != 1) return ZBinaryNoMemory(cursor, kCodec, cells);
  if (cells == 0) return 0;
  // The size is computed in 64 bits. Above UINT32_MAX, ZUpObjAlloc is never called and the codec
  // reports no memory.
  const uint64_t bytes = uint64_t{cells} * sizeof(char16_t*);
  auto** read = bytes <= UINT32_MAX
                    ? static_cast<char16_t**>(ZUpObjAlloc(static_cast<uint32_t>(bytes)))
                    : nullptr;
  if (read == nullptr) return ZBinaryNoMemory(cursor, kCodec, bytes);
  uint32_t done = 0;
  for (uint16_t row = 0; r == 0 && row < rows; ++row) {
    for (uint16_t column = 0; r == 0 && column < columns; ++column) {
      // The slot is cleared first, so a read that fails without allocating leaves null. done
      // counts that slot too, so the frees below cover it.
      read[done] = nullptr;
      r = PoolString(mode, &read[done], cursor);
      ++done;
      // The cell points at the pool string only until TakeCellTextCopies makes the table's own
      // copies.
      if (r == 0) table->SetCellText(row, column, read[done - 1]);
    }
  }
  // TakeCellTextCopies must answer 1. Until then, every cell points into read.
  if (r == 0 && table->TakeCellTextCopies() != 1) r = ZBinaryNoMemory(cursor, kCodec, cells);
  if (r != 0) {
    // No cell may point at a string freed below.
    for (uint16_t row = 0; row < rows; ++row)
      for (uint16_t column = 0; column < columns; ++column)
        table->SetCellText(row, column, nullptr);
  }
  // Whether the read succeeded or failed, the strings are no longer used. On success the table
  // holds copies; on failure the cells were just cleared.
  for (uint32_t i = 0; i < done; ++i) ZUpObjFree(read[i]);
  ZUpObjFree(read);
  return r;
}

// The text (never null: a null text goes and reads as an empty one), then n cells
// and n image ids, n being the capacity.
int32_t ImageTextBuffers(int32_t mode, ImageTextPart* part, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryImageTextPart";
  // capacity came off the wire in ZBinaryImageTextPart before this call. So on read, n is the
  // peer's capacity.
  const uint32_t n = part->capacity;
  int32_t r = 0;
  if (mode == ZBINARY_READ) {
    r = PoolString(mode, &part->text, cursor);
    if (r != 0) return r;
    // A one-unit string holding only the terminator stands in for an absent text.
    if (part->text == nullptr) {
      // The part's text buffer always exists beside its cells.
      part->text = static_cast<char16_t*>(ZUpObjAlloc(sizeof(char16_t)));
      if (part->text == nullptr) return ZBinaryNoMemory(cursor, kCodec, sizeof(char16_t));
      part->text[0] = 0;
    }
    // If the text succeeded but the cells fail, the text already sits in the record for release.
    r = ZBinaryArray(mode, &part->cells, n, ZBinaryRect, ZUpObjAlloc, cursor);
    if (r != 0) return r;
    return ZBinaryArray(
        mode, &part->imageIds, n,
        [](int32_t m, uint16_t* id, ZBinaryCursor* c) { return ZBinaryUint16(m, id, c); },
        ZUpObjAlloc, cursor);
  }
  // A null text writes exactly as an empty one would.
  const char16_t* text = part->text != nullptr ? part->text : u"";
  r = ZBinaryWideString(mode, &text, ZUpObjAlloc, cursor);
  // A part without buffers sends empty cells.
  for (uint32_t i = 0; r == 0 && i < n; ++i) {
    Rect cell = part->cells != nullptr ? part->cells[i] : Rect{};
    r = ZBinaryRect(mode, &cell, cursor);
  }
  for (uint32_t i = 0; r == 0 && i < n; ++i) {
    uint16_t id = part->imageIds != nullptr ? part->imageIds[i] : 0;
    r = ZBinaryUint16(mode, &id, cursor);
  }
  return r;
}

}  // namespace

// The chain reads or writes nothing past the first failing field.
int32_t ZBinaryButtonPart(int32_t mode, ButtonPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryButtonPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U16(&record->captionId)
      .U16(&record->fontId)
      .Layout(&record->captionLayout)
      .Look(&record->onLook)
      .Look(&record->normalLook)
      .Look(&record->focusLook)
      .Look(&record->disabledLook)
      .U8(&record->kind)
      .U8(&record->shape)
      .U8(&record->state)
      .U8(&record->ignoreQueuedRelease)
      .U16(&record->marginTop)
      .U16(&record->marginBottom)
      .U16(&record->marginLeft)
      .U16(&record->marginRight)
      .U16(&record->borderStyle)
      .U8(&record->focusLookOff)
      .U8(&record->autoRepeat)
      .U32(&record->repeatPeriod);
  // The image ids follow repeatPeriod in array order. After a failure, each U16 call returns
  // without effect.
  for (uint16_t& id : record->imageIds) f.U16(&id);
  return f.result;
}

int32_t ZBinaryLampPart(int32_t mode, LampPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryLampPart");
  // stateCount must precede LampStates. On read it is the count that sizes and bounds the state
  // table.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Layout(&record->captionLayout)
      .U16(&record->captionId)
      .U16(&record->fontId)
      .U16(&record->borderStyleId)
      .U8(&record->shapeKind)
      .U8(&record->stateCount)
      .U8(&record->currentState)
      .Then([&] { return LampStates(mode, record, cursor); });
  // The run-time images stay behind: only their ids travel.
  for (uint16_t& id : record->dynamicImageIds) f.U16(&id);
  return f.result;
}

int32_t ZBinaryLabelPart(int32_t mode, LabelPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryLabelPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Layout(&record->captionLayout)
      .U16(&record->captionId)
      .U16(&record->fontId);
  return f.result;
}

int32_t ZBinaryEditBoxPart(int32_t mode, EditBoxPart* record, ZBinaryCursor* cursor) {
  // The edit fields are skipped when either block fails.
  int32_t r = PartBlocks(mode, record, cursor);
  if (r == 0) r = EditBoxFields(mode, record, cursor);
  return r;
}

int32_t ZBinaryListBoxPart(int32_t mode, ListBoxPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryListBoxPart");
  // The list box's fields run in wire order, with the items last.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Layout(&record->textStyle)
      .U16(&record->fontId)
      .U16(&record->borderStyleId)
      .U32(&record->backgroundColor)
      .U32(&record->focusedBackgroundColor)
      .U32(&record->disabledBackgroundColor)
      .U32(&record->recordTrackColor)
      .U32(&record->recordArrowColor)
      .U32(&record->selectionColor)
      .U32(&record->selectedIndex)
      .Then([&] { return ZBinaryScrollBarPart(mode, &record->scrollBar, cursor); })
      .U16(&record->maxItemCount)
      .U8(&record->scrollBarWidth)
      .U8(&record->pressTarget)
      .Then([&] { return ListItems(mode, record, cursor); });
  return f.result;
}

int32_t ZBinaryCheckBoxPart(int32_t mode, CheckBoxPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryCheckBoxPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Layout(&record->captionLayout)
      .U16(&record->captionId)
      .U16(&record->fontId)
      .U32(&record->disabledBoxColor)
      .U32(&record->disabledTextColor)
      .U16(&record->boxSize)
      .U16(&record->borderStyle)
      .U32(&record->boxColor)
      .U32(&record->focusColor)
      .U8(&record->focusFillOff)
      .U8(&record->state);
  return f.result;
}

// An order of its own: the radio button is no check box.
int32_t ZBinaryRadioButtonPart(int32_t mode, RadioButtonPart* record, ZBinaryCursor* cursor) {
  // Here the mark size, group and state come before the caption, unlike the check box.
  Fields f(mode, cursor, "ZBinaryRadioButtonPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U16(&record->markSize)
      .U16(&record->group)
      .U16(&record->borderStyle)
      .U8(&record->state)
      .U8(&record->focusFillOff)
      .U16(&record->fontId)
      .U16(&record->captionId)
      .Layout(&record->captionLayout)
      .U32(&record->markColor)
      .U32(&record->focusColor)
      .U32(&record->disabledMarkColor)
      .U32(&record->disabledTextColor);
  return f.result;
}

int32_t ZBinarySpinPart(int32_t mode, SpinPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinarySpinPart");
  // The scroll bar data begins with these fields, so changing this order changes the scroll bar's
  // layout too.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U32(&record->arrowColor)
      .U32(&record->trackColor)
      .U32(&record->minimum)
      .U32(&record->maximum)
      .U32(&record->value)
      .U16(&record->pressedPart)
      .U16(&record->borderStyleId);
  return f.result;
}

int32_t ZBinaryBarGraphPart(int32_t mode, BarGraphPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryBarGraphPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Look(&record->barFill)
      .Look(&record->backFill)
      .U8(&record->direction)
      .U32(&record->minimum)
      .U32(&record->maximum)
      .U32(&record->value);
  return f.result;
}

int32_t ZBinaryScrollBarPart(int32_t mode, ScrollBarPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryScrollBarPart");
  // The spin part's whole data, blocks included, comes before the scroll bar's own fields.
  f.Then([&] { return ZBinarySpinPart(mode, record, cursor); })
      .U8(&record->orientation)
      .U8(&record->imageArrows)
      .U16(&record->firstPressedImage)
      .U16(&record->firstImage)
      .U16(&record->secondPressedImage)
      .U16(&record->secondImage)
      .U32(&record->backgroundColor)
      .U32(&record->triangleColor)
      .U32(&record->frameColor)
      .U32(&record->pageSize);
  return f.result;
}

int32_t ZBinaryTablePart(int32_t mode, TablePart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryTablePart");
  // The cells go last, after the selection, and only while every earlier field succeeded.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .Fill(&record->cellFill)
      .Layout(&record->cellLayout)
      .Fill(&record->selectedFill)
      .U32(&record->selectedTextColor)
      .U32(&record->gridLineColor)
      .U16(&record->gridLineWidth)
      .U16(&record->gridLineStyle)
      .U16(&record->fontId)
      .U16(&record->borderStyleId)
      .U16(&record->scrollX)
      .U16(&record->scrollY)
      .U8(&record->selectionLook)
      .U16(&record->selection.previousRow)
      .U16(&record->selection.previousColumn)
      .U16(&record->selection.currentRow)
      .U16(&record->selection.currentColumn)
      .U16(&record->selection.requestedRow)
      .U16(&record->selection.requestedColumn)
      .Then([&] { return TableCells(mode, record, cursor); });
  return f.result;
}

int32_t ZBinaryTextPart(int32_t mode, TextPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryTextPart");
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U16(&record->fontId)
      .U16(&record->stringId)
      .Layout(&record->textStyle)
      .U16(&record->fillPattern)
      .U16(&record->lineGap)
      .U32(&record->backgroundColor)
      .Then([&] {
        // Unlike the edit box units, textHeld leaves out the terminator: u"ab" gives 2 and null
        // gives 0.
        const int32_t r = PoolString(mode, &record->text, cursor);
        if (r == 0 && mode == ZBINARY_READ)
          record->textHeld = static_cast<uint32_t>(Length(record->text));
        return r;
      })
      .U32(&record->capacity)
      .U16(&record->borderStyleId)
      .U8(&record->singleLine)
      .U16(&record->truncation);
  return f.result;
}

int32_t ZBinaryImeEditPart(int32_t mode, ImeEditPart* record, ZBinaryCursor* cursor) {
  // The layout is the complete edit box data followed by one u32 for the caret colour.
  int32_t r = ZBinaryEditBoxPart(mode, record, cursor);
  if (r == 0) r = zbinary_fields::U32(mode, &record->caretColor, cursor, "ZBinaryImeEditPart");
  return r;
}

int32_t ZBinaryTickerPart(int32_t mode, TickerPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryTickerPart");
  // The text is read last, and no length field is derived from it on read.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U16(&record->displayMode)
      .U32(&record->capacity)
      .U32(&record->textColor)
      .U16(&record->stringId)
      .U16(&record->fontId)
      .U16(&record->stripUse)
      .U16(&record->restartPending)
      .U16(&record->rebuildPending)
      .Then([&] { return PoolString(mode, &record->text, cursor); });
  return f.result;
}

int32_t ZBinaryImageTextPart(int32_t mode, ImageTextPart* record, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryImageTextPart");
  // capacity comes before the buffers, because it sets how many cells and image ids follow.
  f.Then([&] { return PartBlocks(mode, record, cursor); })
      .U16(&record->tableId)
      .U16(&record->capacity)
      .U8(&record->autoLayout)
      .Then([&] { return ImageTextBuffers(mode, record, cursor); });
  return f.result;
}
