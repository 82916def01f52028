/*
 * Implements a grid of text cells kept column by column: cells[c][r] holds a text pointer, each
 * column has its own pointer block, and columnWidths and rowHeights hold the sizes, all in the
 * object's pool. A change of shape first builds complete new arrays with Reshape, and Install then
 * frees the old ones and adopts the new, so a failed allocation leaves the table as it was. Texts
 * are stored as given unless they are copied into the single textSet block. CellBox works out
 * geometry in 64 bits, and only rectangles and the draw context are clamped to 16. Cell selection
 * and each cell's drawing are first offered to the parent.
 */
#include "engine/parts/table_part.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_pool.h"

namespace {

// The arrow key codes that KeyDown steps the current cell by; any other key ends KeyDown with 1
// and no move.
constexpr uint16_t kKeyLeft = 0x25;
constexpr uint16_t kKeyUp = 0x26;
constexpr uint16_t kKeyRight = 0x27;
constexpr uint16_t kKeyDown = 0x28;

// Saturates rather than wraps: 40000 becomes 32767 and -40000 becomes -32768.
int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// DrawCell uses this to refuse a cell whose corner or shifted origin cannot be held in 16 bits.
bool Fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// v as a logical coordinate that the context turns into a device one (v - origin)
// without wrapping: far edges of huge cells end at the edge of the 16-bit range.
int16_t ToDc(int64_t v, int16_t origin) {
  // Example: with origin 100 the lowest value kept is -32668, which maps to the device coordinate
  // -32768; with origin -50 the highest is 32717, which maps to 32767.
  const int64_t low = int64_t{INT16_MIN} + std::max<int64_t>(0, origin);
  const int64_t high = int64_t{INT16_MAX} + std::min<int64_t>(0, origin);
  return static_cast<int16_t>(std::clamp(v, low, high));
}

// The application object's id, or 0 when there is none, used as the group that border styles are
// looked up in.
int16_t BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
}

// Two fills count as equal when their pattern and both colours match.
bool SameFill(const FillStyle& a, const FillStyle& b) {
  return a.pattern == b.pattern && a.foreground == b.foreground && a.background == b.background;
}

// A block of the pool, or null; 0 bytes is no request.
void* Alloc(uint8_t poolId, uint8_t subPoolId, uint64_t bytes) {
  // Sizes beyond 32 bits are refused as well, so the 64-bit products of counts and element sizes
  // that callers pass can never wrap into a small block.
  if (bytes == 0 || bytes > UINT32_MAX) {
    return nullptr;
  }
  return PortPoolAlloc(poolId, subPoolId, static_cast<uint32_t>(bytes));
}

// Null blocks are skipped, so partly built storage can be released without checks.
void Free(uint8_t poolId, uint8_t subPoolId, const void* block) {
  if (block != nullptr) {
    PortPoolFree(poolId, subPoolId, const_cast<void*>(block));
  }
}

// Copies every text of the rows x columns cells of from into one block of the pool and
// points the same cells of into at the copies (null stays null). from and into may be
// the same cells. False, with into untouched, when the block cannot be had.
bool CopyTexts(const TablePart::CellColumn* from, uint32_t rows, uint32_t columns,
               uint8_t poolId, uint8_t subPoolId, TablePart::CellColumn* into,
               char16_t** set) {
  *set = nullptr;
  // With nothing to copy, set stays null and the answer is success.
  if (rows == 0 || columns == 0) {
    return true;
  }
  // The first pass counts each text's length plus its terminator, so the texts "ab" and "c" need 5
  // units, or 10 bytes.
  uint64_t units = 0;
  for (uint32_t c = 0; c < columns; ++c) {
    for (uint32_t r = 0; r < rows; ++r) {
      if (const char16_t* text = from[c][r]) {
        units += std::char_traits<char16_t>::length(text) + 1;
      }
    }
  }
  char16_t* block = nullptr;
  // When every cell is null no block is taken and set ends null; the second pass then only writes
  // nulls.
  if (units != 0) {
    block = static_cast<char16_t*>(Alloc(poolId, subPoolId, units * sizeof(char16_t)));
    if (block == nullptr) {
      return false;
    }
  }
  // The second pass runs in the same order, so the copies lie back to back in the block; each cell
  // is read before it is written, which is why from and into may be the same cells.
  char16_t* at = block;
  for (uint32_t c = 0; c < columns; ++c) {
    for (uint32_t r = 0; r < rows; ++r) {
      const char16_t* text = from[c][r];
      if (text == nullptr) {
        into[c][r] = nullptr;
        continue;
      }
      const size_t length = std::char_traits<char16_t>::length(text) + 1;
      std::memcpy(at, text, length * sizeof(char16_t));
      into[c][r] = at;
      at += length;
    }
  }
  *set = block;
  return true;
}

}  // namespace

// A cell's edges in the part's coordinates before they are clamped to 16 bits.
struct TablePart::Box {
  // The edges are inclusive, so a column of width 0 gives right = left - 1, which DrawCell treats
  // as empty.
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

// Arrays of a table shape, not yet the table's.
struct TablePart::Storage {
  // Each array stays null until it is allocated, and columnCount is set only once the column array
  // exists, so Release frees exactly the blocks that were taken.
  uint16_t* widths = nullptr;
  uint16_t* heights = nullptr;
  CellColumn* columns = nullptr;
  uint32_t columnCount = 0;

  // Frees each column's pointer block, then the three arrays, and resets the storage to empty so
  // that a second Release frees nothing.
  void Release(uint8_t poolId, uint8_t subPoolId) {
    if (columns != nullptr) {
      for (uint32_t c = 0; c < columnCount; ++c) {
        Free(poolId, subPoolId, columns[c]);
      }
    }
    Free(poolId, subPoolId, columns);
    Free(poolId, subPoolId, widths);
    Free(poolId, subPoolId, heights);
    *this = Storage{};
  }
};

GuiObject* TablePart_Create() { return PartCreate<TablePart>("TablePart_Create"); }

// The cell arrays and text copies belong to the table, so they are freed before the object itself;
// for any other object only GuiObject_Free runs.
void TablePart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  if (auto* table = dynamic_cast<TablePart*>(record)) {
    table->FreeCells();
  }
  GuiObject_Free(record);
}

// ---- storage ------------------------------------------------------------------------------

bool TablePart::Reshape(uint32_t rows, uint32_t columns, uint16_t newHeight,
                        uint16_t newWidth, Storage* out) {
  // Builds the arrays of a table with the given rows and columns in this table's pool without
  // touching the table itself; when it answers false, out is untouched and every block taken so
  // far is freed again.
  Storage s;
  bool ok = true;
  if (columns > 0) {
    s.widths = static_cast<uint16_t*>(Alloc(pool, subPool, uint64_t{columns} * 2));
    s.columns = static_cast<CellColumn*>(Alloc(pool, subPool, uint64_t{columns} * sizeof(CellColumn)));
    ok = s.widths != nullptr && s.columns != nullptr;
    if (s.columns != nullptr) {
      s.columnCount = columns;
      // The column blocks are set to null first, so a failure further on releases only the blocks
      // that were really allocated.
      std::fill(s.columns, s.columns + columns, nullptr);
    }
  }
  // With no rows, no heights are allocated and the column blocks stay null.
  if (ok && rows > 0) {
    s.heights = static_cast<uint16_t*>(Alloc(pool, subPool, uint64_t{rows} * 2));
    ok = s.heights != nullptr;
    for (uint32_t c = 0; ok && c < columns; ++c) {
      s.columns[c] = static_cast<const char16_t**>(
          Alloc(pool, subPool, uint64_t{rows} * sizeof(const char16_t*)));
      ok = s.columns[c] != nullptr;
    }
  }
  if (!ok) {
    s.Release(pool, subPool);
    return false;
  }
  // The overlap is carried over and the rest takes the defaults: widths 50 and 60 reshaped to
  // three columns with newWidth 40 become 50, 60 and 40, and the new cells start null. Only
  // pointers are carried over, so the texts and textSet are left as they are.
  for (uint32_t c = 0; c < columns; ++c) {
    s.widths[c] = c < columnCount ? columnWidths[c] : newWidth;
    for (uint32_t r = 0; r < rows; ++r) {
      s.columns[c][r] = c < columnCount && r < rowCount ? cells[c][r] : nullptr;
    }
  }
  for (uint32_t r = 0; r < rows; ++r) {
    s.heights[r] = r < rowCount ? rowHeights[r] : newHeight;
  }
  *out = s;
  return true;
}

void TablePart::Install(Storage& storage, uint16_t rows, uint16_t columns) {
  // The table's old arrays go first, but textSet stays, because the new cells may still point into
  // it.
  FreeArrays();
  columnWidths = storage.widths;
  rowHeights = storage.heights;
  cells = storage.columns;
  rowCount = rows;
  columnCount = columns;
  // The storage is emptied so that a later Release on the caller's side cannot free what the table
  // now owns.
  storage = Storage{};
}

void TablePart::FreeArrays() {
  // Only columnCount blocks are freed here, because RemoveLastColumns has already freed and nulled
  // the blocks of removed columns.
  if (cells != nullptr) {
    for (uint32_t c = 0; c < columnCount; ++c) {
      Free(pool, subPool, cells[c]);
    }
  }
  Free(pool, subPool, cells);
  Free(pool, subPool, rowHeights);
  Free(pool, subPool, columnWidths);
  cells = nullptr;
  rowHeights = nullptr;
  columnWidths = nullptr;
  rowCount = 0;
  columnCount = 0;
}

void TablePart::FreeCells() {
  // Every text pointer goes with the arrays, so the block of copies can be freed as well.
  FreeArrays();
  Free(pool, subPool, textSet);
  textSet = nullptr;
}

uint32_t TablePart::ResizeCells(uint16_t rows, uint16_t columns) {
  Storage s;
  // Existing rows and columns keep their sizes and texts, while added ones take the record's row
  // height and column width.
  if (!Reshape(rows, columns, recordRowHeight, recordColumnWidth, &s)) {
    LOG_ERROR("ENGINE", "TablePart::ResizeCells: no room for %u x %u cells in pool %u/%u (id=%u)",
              rows, columns, pool, subPool, id);
    return 0;
  }
  Install(s, rows, columns);
  return 1;
}

uint32_t TablePart::TakeCellTextCopies() {
  char16_t* set = nullptr;
  // Copies the texts into a new block and repoints the cells in place. The old block is freed only
  // afterwards, because the texts being copied may live in it, and on failure the cells and the
  // old block are unchanged.
  if (!CopyTexts(cells, rowCount, columnCount, pool, subPool, cells, &set)) {
    LOG_ERROR("ENGINE", "TablePart::TakeCellTextCopies: no room in pool %u/%u (id=%u)", pool,
              subPool, id);
    return 0;
  }
  Free(pool, subPool, textSet);
  textSet = set;
  return 1;
}

// ---- messages, life and records -------------------------------------------------------------

int32_t TablePart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

int32_t TablePart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void TablePart::Destroy() {
  FreeCells();
  PartBase::Destroy();
}

uint32_t TablePart::SetAttributes(const ObjectRecordHeader* record) {
  // A failed base record changes nothing here.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const TablePartRecord*>(record);
  // Starting from an empty table means every column gets the record's width, every row gets its
  // height and every cell gets a null text.
  FreeCells();
  recordColumnWidth = own->columnWidth;
  recordRowHeight = own->rowHeight;
  cellFill = own->cellFill;
  cellLayout = own->cellLayout;
  selectedFill = own->selectedFill;
  selectedTextColor = own->selectedTextColor;
  selectionLook = own->selectionLook;
  gridLineColor = own->gridLineColor;
  gridLineWidth = own->gridLineWidth;
  gridLineStyle = own->gridLineStyle;
  fontId = own->fontId;
  borderStyleId = own->borderStyleId;
  // On failure the table is left with no rows or columns, and the answer is 0.
  if (ResizeCells(own->rowCount, own->columnCount) != 1) {
    LOG_ERROR("ENGINE", "TablePart::SetAttributes: left without cells (id=%u)", id);
    return 0;
  }
  return 1;
}

uint32_t TablePart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<TablePart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TablePart::CopyTo: target is not a table (id=%u)", id);
    return 0;
  }
  // The target's arrays and copies first, in its pool: a failure leaves it as it was.
  Storage s;
  // CopyTexts below overwrites every cell pointer that Reshape carried over from the target with
  // copies of this table's texts.
  if (!other->Reshape(rowCount, columnCount, other->recordRowHeight, other->recordColumnWidth,
                      &s)) {
    LOG_ERROR("ENGINE", "TablePart::CopyTo: no room for %u x %u cells in pool %u/%u (id=%u)",
              rowCount, columnCount, other->pool, other->subPool, id);
    return 0;
  }
  char16_t* set = nullptr;
  if (!CopyTexts(cells, rowCount, columnCount, other->pool, other->subPool, s.columns, &set)) {
    LOG_ERROR("ENGINE", "TablePart::CopyTo: no room for the texts in pool %u/%u (id=%u)",
              other->pool, other->subPool, id);
    s.Release(other->pool, other->subPool);
    return 0;
  }
  // The base copy is the last step that can fail, so when it does, both allocations are returned
  // before the target's own fields are touched here.
  if (PartBase::CopyTo(target) != 1) {
    s.Release(other->pool, other->subPool);
    Free(other->pool, other->subPool, set);
    return 0;
  }
  other->cellFill = cellFill;
  other->cellLayout = cellLayout;
  other->selectedFill = selectedFill;
  other->selectedTextColor = selectedTextColor;
  other->gridLineColor = gridLineColor;
  other->gridLineWidth = gridLineWidth;
  other->gridLineStyle = gridLineStyle;
  other->fontId = fontId;
  other->borderStyleId = borderStyleId;
  other->scrollX = scrollX;
  other->scrollY = scrollY;
  other->selectionLook = selectionLook;
  other->selection = selection;
  const uint16_t rows = rowCount;
  const uint16_t columns = columnCount;
  other->Install(s, rows, columns);
  // The target's old copies are freed only after its cells have been replaced.
  Free(other->pool, other->subPool, other->textSet);
  other->textSet = set;
  return 1;
}

uint32_t TablePart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<TablePart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TablePart::Assign: source is not a table (id=%u)", id);
    return 0;
  }
  // Arrays of the source's counts and copies of its texts, in this table's pool, before
  // anything changes.
  const uint16_t rows = other->rowCount;
  const uint16_t columns = other->columnCount;
  Storage s;
  if (!Reshape(rows, columns, recordRowHeight, recordColumnWidth, &s)) {
    LOG_ERROR("ENGINE", "TablePart::Assign: no room for %u x %u cells in pool %u/%u (id=%u)",
              rows, columns, pool, subPool, id);
    return 0;
  }
  char16_t* set = nullptr;
  // The source's texts are copied into this table's pool, so this table never keeps pointers into
  // the source's textSet.
  if (!CopyTexts(other->cells, rows, columns, pool, subPool, s.columns, &set)) {
    LOG_ERROR("ENGINE", "TablePart::Assign: no room for the texts in pool %u/%u (id=%u)", pool,
              subPool, id);
    s.Release(pool, subPool);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    s.Release(pool, subPool);
    Free(pool, subPool, set);
    return 0;
  }
  cellFill = other->cellFill;
  cellLayout = other->cellLayout;
  selectedFill = other->selectedFill;
  selectedTextColor = other->selectedTextColor;
  gridLineColor = other->gridLineColor;
  gridLineWidth = other->gridLineWidth;
  gridLineStyle = other->gridLineStyle;
  fontId = other->fontId;
  borderStyleId = other->borderStyleId;
  scrollX = other->scrollX;
  scrollY = other->scrollY;
  selectionLook = other->selectionLook;
  selection = other->selection;
  Install(s, rows, columns);
  // The earlier set goes only now: the source may have been this table.
  Free(pool, subPool, textSet);
  textSet = set;
  return 1;
}

// ---- properties -----------------------------------------------------------------------------

void TablePart::SetBorderStyle(uint16_t styleId) {
  // A full redraw, because the frame width enters every cell position through CellBox and so every
  // cell may move.
  if (styleId == borderStyleId) {
    return;
  }
  borderStyleId = styleId;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t TablePart::GetBorderStyle() { return borderStyleId; }

void TablePart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Invalidate(nullptr, GetRedrawMode());
}

uint16_t TablePart::GetFontId() { return fontId; }

void TablePart::SetSelectionLook(uint8_t look) {
  // An unknown look is stored as TABLE_LOOK_NONE, so setting one on a table already at NONE does
  // nothing.
  const bool known = look == TABLE_LOOK_FILL || look == TABLE_LOOK_NONE ||
                     look == TABLE_LOOK_TEXT || look == TABLE_LOOK_BOTH;
  const uint8_t stored = known ? look : uint8_t{TABLE_LOOK_NONE};
  if (stored == selectionLook) {
    return;
  }
  selectionLook = stored;
  // Only the current cell of a focused table shows the look, so that cell alone is redrawn.
  RedrawCurrentCell();
}

uint8_t TablePart::GetSelectionLook() { return selectionLook; }

void TablePart::SetSelectedFill(const FillStyle* fill) {
  // A null fill is ignored.
  if (fill == nullptr || SameFill(*fill, selectedFill)) {
    return;
  }
  selectedFill = *fill;
  // The current cell is redrawn only when its look includes the fill.
  if (selectionLook == TABLE_LOOK_FILL || selectionLook == TABLE_LOOK_BOTH) {
    RedrawCurrentCell();
  }
}

uint32_t TablePart::GetSelectedFill(FillStyle* out) {
  if (out == nullptr) {
    return 0;
  }
  *out = selectedFill;
  return 1;
}

void TablePart::SetSelectedTextColor(uint32_t colour) {
  if (colour == selectedTextColor) {
    return;
  }
  selectedTextColor = colour;
  // The redraw happens only when the look includes the text colour and texts are shown at all.
  if ((selectionLook == TABLE_LOOK_TEXT || selectionLook == TABLE_LOOK_BOTH) &&
      IsTextVisible() == 1) {
    RedrawCurrentCell();
  }
}

uint32_t TablePart::GetSelectedTextColor() { return selectedTextColor; }

void TablePart::SetCellFill(const FillStyle* fill) {
  if (fill == nullptr || SameFill(*fill, cellFill)) {
    return;
  }
  cellFill = *fill;
  Invalidate(nullptr, GetRedrawMode());
}

uint32_t TablePart::GetCellFill(FillStyle* out) {
  if (out == nullptr) {
    return 0;
  }
  *out = cellFill;
  return 1;
}

void TablePart::SetTextStyle(const TextLayout* layout) {
  // There is no equality check: any layout is stored and, when texts are visible, triggers a
  // redraw.
  if (layout == nullptr) {
    return;
  }
  cellLayout = *layout;
  if (IsTextVisible() == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
}

// Returns a pointer to the live layout, so writes through it change the table without a redraw.
TextLayout* TablePart::GetTextStyle() { return &cellLayout; }

void TablePart::SetTextColor(uint32_t colour) {
  if (colour == cellLayout.textColor) {
    return;
  }
  cellLayout.textColor = colour;
  if (IsTextVisible() == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
}

uint32_t TablePart::GetTextColor() { return cellLayout.textColor; }

void TablePart::SetLineColor(uint32_t colour) {
  if (colour == gridLineColor) {
    return;
  }
  gridLineColor = colour;
  Invalidate(nullptr, GetRedrawMode());
}

uint32_t TablePart::GetLineColor() { return gridLineColor; }

void TablePart::SetLineWidth(uint16_t w) {
  // A full redraw, because with a grid colour set the line width shifts every cell's top in
  // CellBox.
  if (w == gridLineWidth) {
    return;
  }
  gridLineWidth = w;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t TablePart::GetLineWidth() { return gridLineWidth; }

// Answers 1 only when the style actually changed.
uint16_t TablePart::SetLineStyle(uint16_t style) {
  if (style == gridLineStyle) {
    return 0;
  }
  gridLineStyle = style;
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t TablePart::GetLineStyle() { return gridLineStyle; }

// ---- rows and columns -----------------------------------------------------------------------

uint32_t TablePart::AppendRow() {
  // TABLE_MAX_GROWN caps growth by appending; SetAttributes and ResizeCells do not check it.
  if (rowCount >= TABLE_MAX_GROWN) {
    LOG_ERROR("ENGINE", "TablePart::AppendRow: %u rows already (id=%u)", rowCount, id);
    return 0;
  }
  // The new row copies the last row's height, or the record's height in an empty table, so a table
  // with rows 20 and 30 high gets a third row 30 high.
  const uint16_t h = rowCount > 0 ? rowHeights[rowCount - 1] : recordRowHeight;
  Storage s;
  if (!Reshape(uint32_t{rowCount} + 1, columnCount, h, recordColumnWidth, &s)) {
    LOG_ERROR("ENGINE", "TablePart::AppendRow: no room in pool %u/%u (id=%u)", pool, subPool, id);
    return 0;
  }
  Install(s, static_cast<uint16_t>(rowCount + 1), columnCount);
  // rowCount already counts the new row here, so rowCount - 1 is the row just added.
  if (IsCellVisible(static_cast<int16_t>(rowCount - 1), -1) == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint32_t TablePart::AppendColumn() {
  if (columnCount >= TABLE_MAX_GROWN) {
    LOG_ERROR("ENGINE", "TablePart::AppendColumn: %u columns already (id=%u)", columnCount, id);
    return 0;
  }
  const uint16_t w = columnCount > 0 ? columnWidths[columnCount - 1] : recordColumnWidth;
  Storage s;
  if (!Reshape(rowCount, uint32_t{columnCount} + 1, recordRowHeight, w, &s)) {
    LOG_ERROR("ENGINE", "TablePart::AppendColumn: no room in pool %u/%u (id=%u)", pool, subPool,
              id);
    return 0;
  }
  Install(s, rowCount, static_cast<uint16_t>(columnCount + 1));
  if (IsCellVisible(-1, static_cast<int16_t>(columnCount - 1)) == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint32_t TablePart::InsertRow(uint16_t row) {
  // An index past the end appends, so InsertRow(9) on 3 rows adds row 3. For InsertRow(1) on 3
  // rows, AppendRow makes 4 rows, MoveRows(1, 2, 2) shifts rows 1 and 2 down by one, and row 1
  // keeps its old height with null texts.
  const uint16_t index = std::min(row, rowCount);
  if (AppendRow() != 1) {
    return 0;
  }
  MoveRows(index, static_cast<uint16_t>(index + 1),
           static_cast<uint16_t>(rowCount - index - 1));
  for (uint32_t c = 0; c < columnCount; ++c) {
    // The opened row's pointers still equal those just moved to the next row, and clearing them
    // makes its cells empty.
    cells[c][index] = nullptr;
  }
  if (IsCellVisible(static_cast<int16_t>(index), -1) == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint32_t TablePart::InsertColumn(uint16_t column) {
  const uint16_t index = std::min(column, columnCount);
  if (AppendColumn() != 1) {
    return 0;
  }
  MoveColumns(index, static_cast<uint16_t>(index + 1),
              static_cast<uint16_t>(columnCount - index - 1));
  for (uint32_t r = 0; r < rowCount; ++r) {
    // Only pointers are cleared; column index keeps its own block, because CopyColumn copied into
    // that block rather than replacing it.
    cells[index][r] = nullptr;
  }
  if (IsCellVisible(-1, static_cast<int16_t>(index)) == 1) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint32_t TablePart::DeleteRow(uint16_t row) {
  if (row >= rowCount) {
    LOG_ERROR("ENGINE", "TablePart::DeleteRow: row %u of %u (id=%u)", row, rowCount, id);
    return 0;
  }
  // Measured before the count drops, while the last row can still be tested.
  const bool lastVisible = IsCellVisible(static_cast<int16_t>(rowCount - 1), -1) == 1;
  // RemoveLastRows refuses to remove every row, so on a one-row table this answers 0 and the row
  // stays.
  if (MoveRows(static_cast<uint16_t>(row + 1), row,
               static_cast<uint16_t>(rowCount - row - 1)) != 1 ||
      RemoveLastRows(1) != 1) {
    return 0;
  }
  if (lastVisible) {
    Invalidate(nullptr, INVALIDATE_FULL);
  }
  return 1;
}

uint32_t TablePart::DeleteColumn(uint16_t column) {
  if (column >= columnCount) {
    LOG_ERROR("ENGINE", "TablePart::DeleteColumn: column %u of %u (id=%u)", column, columnCount,
              id);
    return 0;
  }
  const bool lastVisible = IsCellVisible(-1, static_cast<int16_t>(columnCount - 1)) == 1;
  if (MoveColumns(static_cast<uint16_t>(column + 1), column,
                  static_cast<uint16_t>(columnCount - column - 1)) != 1 ||
      RemoveLastColumns(1) != 1) {
    return 0;
  }
  if (lastVisible) {
    Invalidate(nullptr, INVALIDATE_FULL);
  }
  return 1;
}

uint16_t TablePart::GetRowCount() { return rowCount; }

uint16_t TablePart::GetColumnCount() { return columnCount; }

uint32_t TablePart::SetRowHeight(uint16_t row, int16_t h) {
  // Heights run from 0 to TABLE_MAX_SIZE, and an unchanged height answers 0 just as an invalid one
  // does.
  if (row >= rowCount || h < 0 || h > TABLE_MAX_SIZE) {
    LOG_ERROR("ENGINE", "TablePart::SetRowHeight: row %u of %u, height %d (id=%u)", row, rowCount,
              h, id);
    return 0;
  }
  const uint16_t old = rowHeights[row];
  if (old == h) {
    return 0;
  }
  rowHeights[row] = static_cast<uint16_t>(h);
  if (IsCellVisible(static_cast<int16_t>(row), -1) == 1) {
    // A smaller height leaves area the row no longer paints, so the whole part is redrawn; a
    // larger one uses the table's usual mode.
    Invalidate(nullptr, h < old ? uint16_t{INVALIDATE_FULL} : GetRedrawMode());
  }
  return 1;
}

uint16_t TablePart::GetRowHeight(uint16_t row) { return row < rowCount ? rowHeights[row] : 0; }

uint32_t TablePart::SetColumnWidth(uint16_t column, int16_t w) {
  if (column >= columnCount || w < 0 || w > TABLE_MAX_SIZE) {
    LOG_ERROR("ENGINE", "TablePart::SetColumnWidth: column %u of %u, width %d (id=%u)", column,
              columnCount, w, id);
    return 0;
  }
  const uint16_t old = columnWidths[column];
  if (old == w) {
    return 0;
  }
  columnWidths[column] = static_cast<uint16_t>(w);
  if (IsCellVisible(-1, static_cast<int16_t>(column)) == 1) {
    Invalidate(nullptr, w < old ? uint16_t{INVALIDATE_FULL} : GetRedrawMode());
  }
  return 1;
}

uint16_t TablePart::GetColumnWidth(uint16_t column) {
  return column < columnCount ? columnWidths[column] : 0;
}

uint32_t TablePart::SetCellText(uint16_t row, uint16_t column, const char16_t* text) {
  if (IsValidCell(row, column) != 1) {
    LOG_ERROR("ENGINE", "TablePart::SetCellText: cell (%u, %u) of %u x %u (id=%u)", row, column,
              rowCount, columnCount, id);
    return 0;
  }
  // The pointer is stored as given and not copied; TakeCellTextCopies is what gives the table
  // copies of its own.
  cells[column][row] = text;
  if (IsTextVisible() == 1 &&
      IsCellVisible(static_cast<int16_t>(row), static_cast<int16_t>(column)) == 1) {
    InvalidateCell(row, column);
  }
  return 1;
}

const char16_t* TablePart::GetCellText(uint16_t row, uint16_t column) {
  return IsValidCell(row, column) == 1 ? cells[column][row] : nullptr;
}

uint32_t TablePart::MoveRows(uint16_t from, uint16_t to, uint16_t count) {
  // The sums are taken in 32 bits, so from + count cannot wrap past 65535.
  if (uint32_t{from} + count > rowCount || uint32_t{to} + count > rowCount) {
    LOG_ERROR("ENGINE", "TablePart::MoveRows: %u rows from %u to %u of %u (id=%u)", count, from,
              to, rowCount, id);
    return 0;
  }
  if (from == to) {
    return 1;
  }
  bool visible = false;
  // Overlapping ranges: copy away from the side being overwritten.
  for (uint32_t n = 0; n < count; ++n) {
    // Example: moving rows 1..2 to 2..3 copies row 2 to 3 first and then row 1 to 2; in the other
    // direction the lowest row goes first.
    const uint32_t i = to < from ? n : count - 1 - n;
    const auto target = static_cast<uint16_t>(to + i);
    CopyRow(static_cast<uint16_t>(from + i), target);
    // Only the target rows decide the redraw, and the rows copied from keep their contents.
    visible = IsCellVisible(static_cast<int16_t>(target), -1) == 1 || visible;
  }
  if (visible) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint32_t TablePart::MoveColumns(uint16_t from, uint16_t to, uint16_t count) {
  if (uint32_t{from} + count > columnCount || uint32_t{to} + count > columnCount) {
    LOG_ERROR("ENGINE", "TablePart::MoveColumns: %u columns from %u to %u of %u (id=%u)", count,
              from, to, columnCount, id);
    return 0;
  }
  if (from == to) {
    return 1;
  }
  bool visible = false;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t i = to < from ? n : count - 1 - n;
    const auto target = static_cast<uint16_t>(to + i);
    CopyColumn(static_cast<uint16_t>(from + i), target);
    visible = IsCellVisible(-1, static_cast<int16_t>(target)) == 1 || visible;
  }
  if (visible) {
    Invalidate(nullptr, GetRedrawMode());
  }
  return 1;
}

uint16_t TablePart::IsValidCell(uint16_t row, uint16_t column) {
  return row < rowCount && column < columnCount ? 1 : 0;
}

// Copies the text pointers of every column and the height, and the source row keeps both.
uint32_t TablePart::CopyRow(uint16_t from, uint16_t to) {
  if (from >= rowCount || to >= rowCount) {
    return 0;
  }
  for (uint32_t c = 0; c < columnCount; ++c) {
    cells[c][to] = cells[c][from];
  }
  rowHeights[to] = rowHeights[from];
  return 1;
}

uint32_t TablePart::CopyColumn(uint16_t from, uint16_t to) {
  if (from >= columnCount || to >= columnCount) {
    return 0;
  }
  // The pointers, not the array: each column keeps its own block.
  for (uint32_t r = 0; r < rowCount; ++r) {
    cells[to][r] = cells[from][r];
  }
  columnWidths[to] = columnWidths[from];
  return 1;
}

uint32_t TablePart::RemoveLastRows(uint16_t k) {
  // At least one row always stays, so k equal to rowCount answers 0, while k of 0 succeeds with no
  // change.
  if (k >= rowCount) {
    return 0;
  }
  // The arrays keep their length, so that removing never fails.
  rowCount = static_cast<uint16_t>(rowCount - k);
  return 1;
}

uint32_t TablePart::RemoveLastColumns(uint16_t k) {
  if (k >= columnCount) {
    return 0;
  }
  const auto kept = static_cast<uint16_t>(columnCount - k);
  // Unlike rows, the dropped columns' pointer blocks are freed here.
  for (uint32_t c = kept; c < columnCount; ++c) {
    Free(pool, subPool, cells[c]);
    cells[c] = nullptr;
  }
  columnCount = kept;
  return 1;
}

// ---- geometry -------------------------------------------------------------------------------

int32_t TablePart::FrameWidth() {
  // 0 when the style is not found.
  const BorderStyle* style = BorderDataGet(BorderGroup(), layer, borderStyleId);
  return style != nullptr ? style->width : 0;
}

void TablePart::InnerRect(Rect* inner) {
  Rect client{};
  GetClientRect(&client);
  // Makes the same bevel call as DrawContents, but without a context, to get the area inside the
  // frame.
  DrawBevelRectByStyle(nullptr, &client, inner, BorderGroup(), layer, borderStyleId, 0);
}

// Example: widths 50 and 60, a frame 2 wide, a coloured grid 1 wide and no scroll give cell (0, 1)
// left 52, top 3 and right 111. The sums run in 64 bits, so even the largest counts and sizes
// cannot overflow.
bool TablePart::CellBox(uint16_t row, uint16_t column, Box* out) {
  if (IsValidCell(row, column) != 1) {
    return false;
  }
  int64_t left = 0;
  for (uint32_t c = 0; c < column; ++c) {
    left += columnWidths[c];
  }
  int64_t top = 0;
  for (uint32_t r = 0; r < row; ++r) {
    top += rowHeights[r];
  }
  const int64_t b = FrameWidth();
  // Only the top edge makes room for a grid line: each cell draws its own left and
  // bottom lines inside itself.
  const int64_t g = gridLineColor != COLOR_NONE ? gridLineWidth : 0;
  out->left = left - scrollX + b;
  out->top = top - scrollY + b + g;
  out->right = out->left + columnWidths[column] - 1;
  out->bottom = out->top + rowHeights[row] - 1;
  return true;
}

// Each edge is clamped on its own, so a cell far outside ends at the 16-bit limit rather than
// wrapping.
uint32_t TablePart::GetCellRect(Rect* out, uint16_t row, uint16_t column) {
  Box box;
  if (out == nullptr || !CellBox(row, column, &box)) {
    return 0;
  }
  *out = Rect{Clamp16(box.left), Clamp16(box.top), Clamp16(box.right), Clamp16(box.bottom)};
  return 1;
}

// Offsets are taken from the corner of cell (0, 0), which already includes scroll, frame and grid
// line, so px and py are in the same coordinates as CellBox.
bool TablePart::HitCellAt(int64_t px, int64_t py, uint16_t* row, uint16_t* column) {
  Box origin;
  if (!CellBox(0, 0, &origin)) {
    return false;
  }
  const int64_t dx = px - origin.left;
  const int64_t dy = py - origin.top;
  if (dx < 0 || dy < 0) {
    return false;
  }
  // Starting at -1 makes total each row's last offset: with heights 20 and 30, dy 19 is in row 0,
  // dy 20 is in row 1 and dy 50 is outside.
  int64_t total = -1;
  uint32_t r = 0;
  for (; r < rowCount; ++r) {
    total += rowHeights[r];
    if (dy <= total) {
      break;
    }
  }
  total = -1;
  uint32_t c = 0;
  for (; c < columnCount; ++c) {
    total += columnWidths[c];
    if (dx <= total) {
      break;
    }
  }
  if (r >= rowCount || c >= columnCount) {
    return false;
  }
  *row = static_cast<uint16_t>(r);
  *column = static_cast<uint16_t>(c);
  return true;
}

// row and column are written only on a hit.
uint16_t TablePart::HitCell(uint32_t point, uint16_t* row, uint16_t* column) {
  uint16_t r = 0;
  uint16_t c = 0;
  if (!HitCellAt(PackedPointX(point), PackedPointY(point), &r, &c)) {
    return 0;
  }
  if (row != nullptr) {
    *row = r;
  }
  if (column != nullptr) {
    *column = c;
  }
  return 1;
}

uint16_t TablePart::IsCellVisible(int16_t row, int16_t column) {
  // A -1 leaves that axis unchecked and CellBox is asked about index 0 of it instead, so a table
  // with no rows or no columns answers 0 for every test.
  const auto r = static_cast<uint16_t>(row == -1 ? 0 : row);
  const auto c = static_cast<uint16_t>(column == -1 ? 0 : column);
  Box box;
  if (!CellBox(r, c, &box)) {
    return 0;
  }
  const int64_t b = FrameWidth();
  // The cell must overlap rows 0..height - frame - 1, so with height 100 and frame 2 it must start
  // at 97 or above and end at 0 or below.
  if (row != -1 && (box.bottom < 0 || box.top > int64_t{height} - b - 1)) {
    return 0;
  }
  if (column != -1 && (box.right < 0 || box.left > int64_t{width} - b - 1)) {
    return 0;
  }
  return 1;
}

uint16_t TablePart::GetRedrawMode() {
  return selectedFill.pattern == FILL_NONE || cellFill.pattern == FILL_NONE ||
                 gridLineColor == COLOR_NONE
             ? INVALIDATE_FULL
             : INVALIDATE_FOREGROUND;
}

// The selected fill matters only for the current cell, so other cells keep the foreground mode
// when only the selected fill is FILL_NONE.
uint16_t TablePart::GetCellRedrawMode(uint16_t row, uint16_t column) {
  if (cellFill.pattern == FILL_NONE) {
    return INVALIDATE_FULL;
  }
  if (IsCurrent(row, column) && selectedFill.pattern == FILL_NONE) {
    return INVALIDATE_FULL;
  }
  return INVALIDATE_FOREGROUND;
}

uint16_t TablePart::InvalidateCell(uint16_t row, uint16_t column) {
  Rect r{};
  if (GetCellRect(&r, row, column) != 1) {
    return 0;
  }
  Invalidate(&r, GetCellRedrawMode(row, column));
  return 1;
}

bool TablePart::IsCurrent(uint16_t row, uint16_t column) const {
  return selection.currentRow == static_cast<int16_t>(row) &&
         selection.currentColumn == static_cast<int16_t>(column);
}

void TablePart::RedrawCurrentCell() {
  // The current cell looks different only with focus, since DrawCell tests HasFocus, so without
  // focus there is nothing to redraw.
  if (HasFocus() != 1) {
    return;
  }
  if (IsCellVisible(selection.currentRow, selection.currentColumn) == 1) {
    InvalidateCell(static_cast<uint16_t>(selection.currentRow),
                   static_cast<uint16_t>(selection.currentColumn));
  }
}

void TablePart::SetScrollPosition(const Point* position) {
  // A full redraw, because every cell and grid line moves.
  if (position == nullptr || (position->x == scrollX && position->y == scrollY)) {
    return;
  }
  scrollX = position->x;
  scrollY = position->y;
  Invalidate(nullptr, INVALIDATE_FULL);
}

void TablePart::GetScrollPosition(Point* out) {
  if (out != nullptr) {
    *out = Point{scrollX, scrollY};
  }
}

// ---- selection and input --------------------------------------------------------------------

uint32_t TablePart::SelectCell(uint16_t row, uint16_t column) {
  // Compared with the last request rather than the current cell, so repeating a request, even one
  // the parent refused, answers 0 and sends nothing.
  if (static_cast<int16_t>(row) == selection.requestedRow &&
      static_cast<int16_t>(column) == selection.requestedColumn) {
    return 0;
  }
  // An invalid cell is refused before the request fields change.
  if (IsValidCell(row, column) != 1) {
    return 0;
  }
  selection.requestedRow = static_cast<int16_t>(row);
  selection.requestedColumn = static_cast<int16_t>(column);
  GuiSystem* app = GetApplication();
  Canvas* canvas = app != nullptr ? app->GetCanvas() : nullptr;
  // The parent gets the selection record with the request filled in and the application's canvas;
  // an answer of 0 refuses the change.
  if (NotifyParent(NOTIFY_TABLE_CELL_SELECT, reinterpret_cast<uintptr_t>(&selection),
                   reinterpret_cast<uintptr_t>(canvas)) == 0) {
    return 1;  // refused: the current cell stays
  }
  selection.previousRow = selection.currentRow;
  selection.previousColumn = selection.currentColumn;
  selection.currentRow = selection.requestedRow;
  selection.currentColumn = selection.requestedColumn;
  // The old and new current cells are redrawn only with focus, the only time the selection shows.
  if (HasFocus() == 1) {
    if (IsCellVisible(selection.previousRow, selection.previousColumn) == 1) {
      InvalidateCell(static_cast<uint16_t>(selection.previousRow),
                     static_cast<uint16_t>(selection.previousColumn));
    }
    if (IsCellVisible(selection.currentRow, selection.currentColumn) == 1) {
      InvalidateCell(row, column);
    }
  }
  return 1;
}

void TablePart::GetSelectedCell(int16_t* row, int16_t* column) {
  if (row != nullptr) {
    *row = selection.currentRow;
  }
  if (column != nullptr) {
    *column = selection.currentColumn;
  }
}

uint32_t TablePart::PointerDown(uint32_t p1, uint32_t point) {
  Rect inner{};
  InnerRect(&inner);
  const Point p{PackedPointX(point), PackedPointY(point)};
  uint16_t row = 0;
  uint16_t column = 0;
  // A press on the frame or past the last cell selects nothing; the base press runs either way and
  // the answer is always 1.
  if (RectContainsPoint(&p, &inner) == 1 && HitCell(point, &row, &column) == 1) {
    SelectCell(row, column);
  }
  PartBase::PointerDown(p1, point);
  return 1;
}

int32_t TablePart::KeyDown(uint16_t key, uintptr_t p2) {
  // Any answer other than 0 or -1 means the parent took the key, and the cell does not move.
  const int32_t answer = NotifyParent(NOTIFY_KEY_DOWN, key, p2);
  if (answer != 0 && answer != -1) {
    return 1;
  }
  int32_t row = selection.currentRow;
  int32_t column = selection.currentColumn;
  switch (key) {
    case kKeyLeft:
      --column;
      break;
    case kKeyUp:
      --row;
      break;
    case kKeyRight:
      ++column;
      break;
    case kKeyDown:
      ++row;
      break;
    default:
      return 1;
  }
  // A step above row 0 or left of column 0 gives -1 and is dropped, and a step past the last row
  // or column is dropped by SelectCell's range check, so at (0, 0) Up does nothing.
  const auto r = static_cast<int16_t>(row);
  const auto c = static_cast<int16_t>(column);
  if (r >= 0 && c >= 0) {
    SelectCell(static_cast<uint16_t>(r), static_cast<uint16_t>(c));
  }
  return 1;
}

void TablePart::SetFocusFlag(uint16_t on) { SetFlagBits(OBJ_FLAG_FOCUS, on); }

void TablePart::SetFocusChain() {
  // Focus changes how the current cell looks, so it is redrawn before the focus chain changes.
  if (IsCellVisible(selection.currentRow, selection.currentColumn) == 1) {
    InvalidateCell(static_cast<uint16_t>(selection.currentRow),
                   static_cast<uint16_t>(selection.currentColumn));
  }
  PartBase::SetFocusChain();
}

void TablePart::ClearFocusChain() {
  if (IsCellVisible(selection.currentRow, selection.currentColumn) == 1) {
    InvalidateCell(static_cast<uint16_t>(selection.currentRow),
                   static_cast<uint16_t>(selection.currentColumn));
  }
  PartBase::ClearFocusChain();
}

// ---- drawing --------------------------------------------------------------------------------

void TablePart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "TablePart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect client{};
  GetClientRect(&client);
  Rect inner{};
  // The frame is drawn first, and the inner area it yields is what clips the cells.
  DrawBevelRectByStyle(dc, &client, &inner, BorderGroup(), layer, borderStyleId, 0);
  const auto pen = static_cast<int16_t>(gridLineWidth);
  DcSetPenColor(dc, gridLineColor);
  DcSetLineStyle(dc, gridLineStyle);
  DcSetPenSize(dc, pen, pen);
  if (rowCount == 0 || columnCount == 0) {
    return;  // no cell to frame: the frame alone
  }
  Rect saved{};
  // If the clip cannot be pushed, nothing more is drawn; otherwise the saved clip is restored at
  // the end.
  if (DcPushClip(dc, &inner, &saved) == 0) {
    return;
  }
  const int64_t w = gridLineWidth;
  const int64_t h = w / 2;
  Box first;
  Box last;
  CellBox(0, 0, &first);
  CellBox(static_cast<uint16_t>(rowCount - 1), static_cast<uint16_t>(columnCount - 1), &last);
  // The outer top line lies in the w rows above row 0 that CellBox leaves free, with first.top - w
  // + w / 2 as its middle; the right line sits just past the last column.
  first.top -= w;
  const int16_t ox = dc->origin.x;
  const int16_t oy = dc->origin.y;
  // ToDc keeps the far edges of a large grid at the 16-bit limit instead of letting them wrap.
  DcMoveTo(dc, ToDc(first.left, ox), ToDc(first.top + h, oy));
  DrawLineTo(dc, ToDc(last.right, ox), ToDc(first.top + h, oy));
  DcMoveTo(dc, ToDc(last.right + 1 + h, ox), ToDc(first.top, oy));
  DrawLineTo(dc, ToDc(last.right + 1 + h, ox), ToDc(last.bottom, oy));

  // A grid that starts right of or below the inner area shows no cell: not walked.
  const bool reachable = first.left <= inner.right && first.top + w <= inner.bottom;
  if (width >= -int32_t{scrollX} && height >= -int32_t{scrollY} && last.right >= 0 &&
      last.bottom >= 0 && reachable) {
    uint16_t r0 = 0;
    uint16_t c0 = 0;
    // The first visible cell is looked up just inside the corner, past the outer line. A point
    // before the grid falls back to cell (0, 0) and a point past it to the last cell, so the loops
    // cover only what the inner area can show.
    if (!HitCellAt(int64_t{inner.left} + w + 1, int64_t{inner.top} + w + 1, &r0, &c0)) {
      r0 = 0;
      c0 = 0;
    }
    uint16_t r1 = 0;
    uint16_t c1 = 0;
    if (!HitCellAt(inner.right, inner.bottom, &r1, &c1)) {
      r1 = static_cast<uint16_t>(rowCount - 1);
      c1 = static_cast<uint16_t>(columnCount - 1);
    }
    // Columns run in the outer loop and rows in the inner; each DrawCell clips to its own cell,
    // and the parent may draw the cell instead.
    for (uint32_t c = c0; c <= c1; ++c) {
      for (uint32_t r = r0; r <= r1; ++r) {
        DrawCell(canvas, static_cast<uint16_t>(r), static_cast<uint16_t>(c));
      }
    }
  }
  DcSetClip(dc, &saved);
}

void TablePart::DrawCell(Canvas* canvas, uint16_t row, uint16_t column) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  Box box;
  if (dc == nullptr || !CellBox(row, column, &box)) {
    return;
  }
  // The origin moves to the cell's corner: a corner or an origin beyond 16 bits, or an
  // empty cell, has nothing to show.
  const int64_t originX = int64_t{dc->origin.x} - box.left;
  const int64_t originY = int64_t{dc->origin.y} - box.top;
  if (!Fits16(box.left) || !Fits16(box.top) || !Fits16(originX) || !Fits16(originY) ||
      box.right < box.left || box.bottom < box.top) {
    return;
  }
  // there moves the origin to the cell's corner and back undoes it, and every return after the
  // shift goes through back.
  const Point there{static_cast<int16_t>(-box.left), static_cast<int16_t>(-box.top)};
  const Point back{static_cast<int16_t>(box.left), static_cast<int16_t>(box.top)};
  DcOffsetOrigin(dc, &there);
  const int16_t ox = dc->origin.x;
  const int16_t oy = dc->origin.y;
  // cr is the cell in its own coordinates, from 0, 0 to its width and height less 1.
  const Rect cr{ToDc(0, ox), ToDc(0, oy), ToDc(box.right - box.left, ox),
                ToDc(box.bottom - box.top, oy)};
  Rect saved{};
  if (DcPushClip(dc, &cr, &saved) == 0) {
    DcOffsetOrigin(dc, &back);
    return;
  }
  // The row goes in the low 16 bits and the column in the high, so row 3, column 2 packs to
  // 0x00020003.
  const uint32_t packed = uint32_t{row} | (uint32_t{column} << 16);
  // An answer of 0 skips the part's own fill, text and grid lines for this cell, but the clip and
  // origin are still restored.
  if (NotifyParent(NOTIFY_TABLE_DRAW_CELL, packed, reinterpret_cast<uintptr_t>(canvas)) != 0) {
    // The selection look applies only to the current cell of a focused table.
    const bool selected = IsCurrent(row, column) && HasFocus() == 1;
    const bool fillShown = selectionLook == TABLE_LOOK_FILL || selectionLook == TABLE_LOOK_BOTH;
    const bool textShown = selectionLook == TABLE_LOOK_TEXT || selectionLook == TABLE_LOOK_BOTH;
    DcSetFillStyle(dc, selected && fillShown ? &selectedFill : &cellFill);
    // No pen for the fill, so the cell rectangle gets no outline.
    DcSetPenColor(dc, COLOR_NONE);
    DrawRect(dc, &cr);
    const auto pen = static_cast<int16_t>(gridLineWidth);
    DcSetPenColor(dc, gridLineColor);
    DcSetLineStyle(dc, gridLineStyle);
    DcSetPenSize(dc, pen, pen);
    const char16_t* text = cells[column][row];
    if (IsTextVisible() == 1 && text != nullptr) {
      TextLayout layout = cellLayout;
      if (selected && textShown) {
        layout.textColor = selectedTextColor;
      }
      // The table's font is held only for the text draw.
      const PartFontScope font(dc, fontId);
      DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
      DrawTextBox(dc, &cr, &layout, text);
    }
    // Each cell draws its own left and bottom lines: width 3 puts the left line at x = 1 and the
    // bottom line at bottom - 1, while width 2 puts them at x = 1 and on the bottom row itself.
    const int64_t w = gridLineWidth;
    const int64_t h = w / 2;
    const int64_t h2 = (w - 1) / 2;
    DcMoveTo(dc, ToDc(cr.left + h, ox), cr.top);
    DrawLineTo(dc, ToDc(cr.left + h, ox), cr.bottom);
    DcMoveTo(dc, cr.left, ToDc(cr.bottom - h2, oy));
    DrawLineTo(dc, cr.right, ToDc(cr.bottom - h2, oy));
  }
  DcSetClip(dc, &saved);
  DcOffsetOrigin(dc, &back);
}
