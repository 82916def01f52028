// TablePart: a grid of text cells in rows and columns inside a project border. Every
// row has its own height and every column its own width; the grid scrolls by a scroll
// position. One cell is the current one, chosen by presses and arrow keys; the parent
// is asked before every change (NOTIFY_TABLE_CELL_SELECT, 0 refuses) and may draw any
// cell itself (NOTIFY_TABLE_DRAW_CELL, 0: drawn).
//
// Storage: column widths, row heights and one text-pointer array per column, all in
// the table's pool. Arrays of 0 entries are null. Every change of the arrays is all or
// nothing: the new arrays are allocated before anything changes, and a failure answers
// 0 with the table as it was. Removing rows or columns never allocates: the arrays keep
// their length and the counts drop.
//
// Texts: SetCellText stores the caller's pointer; the caller keeps the text alive.
// Copies the table makes (Assign, CopyTo into it, TakeCellTextCopies) form one set in
// one block of its pool that the cells only point into: moving, copying or dropping
// cells never frees a text; the set is freed once the next set exists, by FreeCells
// and at Destroy, and a record's with the record (TablePart_ReleaseRecord).
//
// The remote GUI reaches cells only through GetRowCount, GetColumnCount and GetCellText
// (writing), ResizeCells, SetCellText and TakeCellTextCopies (reading into a record),
// and releases records with TablePart_ReleaseRecord.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

// The most rows and columns appending admits (a record may give more).
constexpr uint16_t TABLE_MAX_GROWN = 256;
// The largest row height or column width the setters take.
constexpr int16_t TABLE_MAX_SIZE = 4096;

// Selection looks.
enum : uint8_t {
  TABLE_LOOK_FILL = 0,  // the current cell gets the selected fill
  TABLE_LOOK_NONE = 1,
  TABLE_LOOK_TEXT = 3,  // the current cell's text gets the selected text colour
  TABLE_LOOK_BOTH = 4,
};

// The block NOTIFY_TABLE_CELL_SELECT points to (p1).
struct TableSelection {
  int16_t previousRow = -1;
  int16_t previousColumn = -1;
  int16_t currentRow = 0;
  int16_t currentColumn = 0;
  int16_t requestedRow = -1;
  int16_t requestedColumn = -1;
};

struct TablePartRecord : ObjectRecordHeader {
  uint16_t columnCount = 0;
  uint16_t rowCount = 0;
  uint16_t columnWidth = 0;  // of every column
  uint16_t rowHeight = 0;    // of every row
  FillStyle cellFill{};
  TextLayout cellLayout{};
  FillStyle selectedFill{};
  uint32_t selectedTextColor = 0;
  uint8_t selectionLook = 0;
  uint32_t gridLineColor = 0;
  uint16_t gridLineWidth = 0;
  uint16_t gridLineStyle = 0;
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
};

class TablePart : public PartBase {
 public:
  // One column's cells: a text pointer per row.
  using CellColumn = const char16_t**;

  TablePart() { type = TYPE_TABLE_PART; }
  ~TablePart() override = default;
  TablePart(const TablePart&) = delete;
  TablePart& operator=(const TablePart&) = delete;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Sets or clears the focus flag only: the focus chain redraws the current cell.
  void SetFocusFlag(uint16_t on) override;
  void Destroy() override;
  // Fields, then rows x columns empty cells of the record's sizes. Applied again, the
  // old arrays go first. Arrays that cannot be had leave a 0 x 0 table and answer 0.
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // A press inside the frame selects the cell under it; then the base's notification.
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  // NOTIFY_KEY_DOWN first; unless the parent answers other than 0 or -1, the arrow keys
  // ask for the neighbouring cell. Always 1.
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  void SetFocusChain() override;
  void ClearFocusChain() override;
  // Both take fields 1-12, the selection and the counts, and give the receiver cells of
  // the source's counts holding copies of the source's texts as a set in the receiver's
  // pool. The receiver's widths and heights stay; new ones take the receiver's record
  // sizes. 0, with the receiver's cells unchanged, when the copies cannot be had.
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  // Frame, then the grid's outer lines and the cells inside it; the clip is restored.
  void DrawContents(Canvas* canvas) override;

  virtual void SetBorderStyle(uint16_t styleId);
  virtual uint16_t GetBorderStyle();
  virtual void SetFontId(uint16_t newFontId);
  virtual uint16_t GetFontId();
  // Values other than 0, 1, 3 and 4 are stored as 1.
  virtual void SetSelectionLook(uint8_t look);
  virtual uint8_t GetSelectionLook();
  virtual void SetSelectedFill(const FillStyle* fill);
  virtual uint32_t GetSelectedFill(FillStyle* out);
  virtual void SetSelectedTextColor(uint32_t colour);
  virtual uint32_t GetSelectedTextColor();
  virtual void SetCellFill(const FillStyle* fill);
  virtual uint32_t GetCellFill(FillStyle* out);
  // Copied always; redrawn while the text is visible.
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();
  virtual void SetTextColor(uint32_t colour);
  virtual uint32_t GetTextColor();
  virtual void SetLineColor(uint32_t colour);
  virtual uint32_t GetLineColor();
  virtual void SetLineWidth(uint16_t w);
  virtual uint16_t GetLineWidth();
  // 1 when it changed.
  virtual uint16_t SetLineStyle(uint16_t style);
  virtual uint16_t GetLineStyle();
  // 0 at TABLE_MAX_GROWN rows or columns, or when the arrays cannot be had.
  virtual uint32_t AppendRow();
  virtual uint32_t AppendColumn();
  // Before the index (past the end appends); the new row or column is empty.
  virtual uint32_t InsertRow(uint16_t row);
  virtual uint32_t InsertColumn(uint16_t column);
  // 0 for an invalid index and for the last row or column of a table.
  virtual uint32_t DeleteRow(uint16_t row);
  virtual uint32_t DeleteColumn(uint16_t column);
  virtual uint16_t GetRowCount();
  virtual uint16_t GetColumnCount();
  // 0 for an invalid index, an unchanged size, or one below 0 or above TABLE_MAX_SIZE.
  virtual uint32_t SetRowHeight(uint16_t row, int16_t h);
  virtual uint16_t GetRowHeight(uint16_t row);
  virtual uint32_t SetColumnWidth(uint16_t column, int16_t w);
  virtual uint16_t GetColumnWidth(uint16_t column);
  // Stores the caller's pointer (null empties the cell); 0 for an invalid cell.
  virtual uint32_t SetCellText(uint16_t row, uint16_t column, const char16_t* text);
  // Null for an invalid or empty cell.
  virtual const char16_t* GetCellText(uint16_t row, uint16_t column);
  // 0 for the cell asked for last time and for an invalid cell; otherwise 1, whether
  // the parent accepted the request or refused it.
  virtual uint32_t SelectCell(uint16_t row, uint16_t column);
  virtual void GetSelectedCell(int16_t* row, int16_t* column);
  virtual void SetScrollPosition(const Point* position);
  virtual void GetScrollPosition(Point* out);
  // In the part's own coordinates, clamped to 16 bits; 0 (out untouched) when invalid.
  virtual uint32_t GetCellRect(Rect* out, uint16_t row, uint16_t column);
  // Origin at the cell, clipped to it; the parent may draw it instead. The context's
  // origin and clip are as before afterwards.
  virtual void DrawCell(Canvas* canvas, uint16_t row, uint16_t column);
  // 1 for a valid cell (then invalidated with its mode).
  virtual uint16_t InvalidateCell(uint16_t row, uint16_t column);
  // 0 when from + count or to + count exceeds the row count.
  virtual uint32_t MoveRows(uint16_t from, uint16_t to, uint16_t count);
  virtual uint32_t MoveColumns(uint16_t from, uint16_t to, uint16_t count);
  virtual uint16_t IsValidCell(uint16_t row, uint16_t column);
  // -1 for the row (column) looks at the column (row) alone.
  virtual uint16_t IsCellVisible(int16_t row, int16_t column);
  // Frees every array and the table's text set; both counts 0.
  virtual void FreeCells();
  virtual uint16_t GetRedrawMode();
  virtual uint16_t GetCellRedrawMode(uint16_t row, uint16_t column);
  // The cell under a packed point of the part's coordinates.
  virtual uint16_t HitCell(uint32_t point, uint16_t* row, uint16_t* column);
  virtual uint32_t CopyRow(uint16_t from, uint16_t to);
  virtual uint32_t CopyColumn(uint16_t from, uint16_t to);
  // 0 unless k is below the count.
  virtual uint32_t RemoveLastRows(uint16_t k);
  virtual uint32_t RemoveLastColumns(uint16_t k);

  // rows x columns cells, all or nothing: cells, widths and heights kept where both
  // exist, new cells empty, new rows and columns of the record's sizes. No redraw.
  uint32_t ResizeCells(uint16_t rows, uint16_t columns);
  // Every non-empty cell then points into a copy the table owns (one set in its pool,
  // the previous set freed). 0, with nothing changed, when the copy cannot be had.
  uint32_t TakeCellTextCopies();

  // Fields, in the order the remote GUI's codecs know. Public: they read and write them.
  FillStyle cellFill{};
  TextLayout cellLayout{};
  FillStyle selectedFill{};
  uint32_t selectedTextColor = 0;
  uint32_t gridLineColor = 0;
  uint16_t gridLineWidth = 0;
  uint16_t gridLineStyle = 0;
  uint16_t fontId = 0;
  uint16_t borderStyleId = 0;
  int16_t scrollX = 0;
  int16_t scrollY = 0;
  uint8_t selectionLook = 0;
  uint16_t* columnWidths = nullptr;
  uint16_t* rowHeights = nullptr;
  CellColumn* cells = nullptr;
  TableSelection selection{};
  uint16_t columnCount = 0;
  uint16_t rowCount = 0;
  // Not copied: the record's sizes for new rows and columns of an empty table (0
  // without a record), and the copies the table owns.
  uint16_t recordColumnWidth = 0;
  uint16_t recordRowHeight = 0;
  char16_t* textSet = nullptr;

 private:
  struct Box;
  struct Storage;
  // The cell's edges before clamping; false for an invalid cell.
  bool CellBox(uint16_t row, uint16_t column, Box* out);
  bool HitCellAt(int64_t px, int64_t py, uint16_t* row, uint16_t* column);
  int32_t FrameWidth();
  void InnerRect(Rect* inner);
  bool IsCurrent(uint16_t row, uint16_t column) const;
  // Invalidates the current cell when the focus shows it and it is visible.
  void RedrawCurrentCell();
  // New arrays of rows x columns in the table's pool from the present ones; false,
  // with nothing allocated, when they cannot be had.
  bool Reshape(uint32_t rows, uint32_t columns, uint16_t newHeight, uint16_t newWidth,
               Storage* out);
  void Install(Storage& storage, uint16_t rows, uint16_t columns);
  void FreeArrays();
};

// A table in the application's current pool, or null.
GuiObject* TablePart_Create();

// Frees the arrays and the text copies of a record that CopyTo filled, then the record.
void TablePart_ReleaseRecord(GuiObject* record);
