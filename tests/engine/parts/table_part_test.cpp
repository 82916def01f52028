// TablePart: cells column by column in the table's pool, growing, inserting, deleting,
// moving and shrinking all or nothing; sizes; copies that own their texts; selection
// under the parent's veto; cells the parent draws; arrow keys, presses and focus; the
// clip after every drawing; records, round trip and constructor values.
//
// The usual table: 70 x 36 at (0, 0), no border, grid 1 pixel in colour 9, columns
// 20 wide and rows 10 high: cell (r, c) covers x 20c..20c+19, y 10r+1..10r+10 (row 0
// starts below the top grid line). Cells are filled with colour 2, the current cell of
// a focused table with 3.
#include "engine/parts/table_part.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_shapes.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_pool.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;

// Every table built from Record carries these flags; the drawing and press tests rely on the table
// being visible and enabled.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
constexpr uint16_t kTableId = 21;
// These colour indices are the ones the drawing tests count on the canvas. Each value is distinct,
// so counting one colour never picks up pixels of another.
constexpr uint8_t kCell = 2;
constexpr uint8_t kSelected = 3;
constexpr uint8_t kGrid = 9;
constexpr uint8_t kParentInk = 7;
constexpr uint8_t kFrameLight = 11;

// w and h become the record's column width and row height. Every column and row gets them when the
// table is built, and an empty table's first new column and row take them later. The part stays 70
// x 36 whatever the counts, so three 20-wide columns leave x 61..69 blank.
TablePartRecord Record(uint16_t columns, uint16_t rows, uint16_t w = 20, uint16_t h = 10) {
  TablePartRecord r{};
  r.type = TYPE_TABLE_PART;
  r.id = kTableId;
  r.width = 70;
  r.height = 36;
  r.flags = kShown;
  r.layer = 1;
  r.columnCount = columns;
  r.rowCount = rows;
  r.columnWidth = w;
  r.rowHeight = h;
  r.cellFill = FillStyle{FILL_SOLID_BACKGROUND, 0, kCell};
  r.selectedFill = FillStyle{FILL_SOLID_BACKGROUND, 0, kSelected};
  r.cellLayout.textColor = 5;
  r.selectedTextColor = 6;
  r.gridLineColor = kGrid;
  r.gridLineWidth = 1;
  return r;
}

// Row r of the table as the texts of its cells ("-" for an empty cell).
std::string RowText(TablePart& t, uint16_t r) {
  std::string out;
  for (uint16_t c = 0; c < t.GetColumnCount(); ++c) {
    const char16_t* text = t.GetCellText(r, c);
    if (c > 0) {
      out += ",";
    }
    // A null pointer means an unset cell and prints "-". An empty text would print nothing, so the
    // two cases stay apart.
    if (text == nullptr) {
      out += "-";
      continue;
    }
    // Each char16_t is narrowed by a plain cast, which is enough for the ASCII texts these tests
    // set.
    for (const char16_t* p = text; *p != 0; ++p) {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

std::vector<std::string> Rows(TablePart& t) {
  std::vector<std::string> out;
  for (uint16_t r = 0; r < t.GetRowCount(); ++r) {
    // Appending " h" and the row height lets one string check a row's texts and its height
    // together, as in "a00,a01 h10".
    out.push_back(RowText(t, r) + " h" + std::to_string(t.GetRowHeight(r)));
  }
  return out;
}

std::vector<uint16_t> Widths(TablePart& t) {
  std::vector<uint16_t> out;
  for (uint16_t c = 0; c < t.GetColumnCount(); ++c) {
    out.push_back(t.GetColumnWidth(c));
  }
  return out;
}

std::string DescribeFill(const FillStyle& f) {
  return std::to_string(f.pattern) + "/" + std::to_string(f.foreground) + "/" +
         std::to_string(f.background);
}

// Prints every field of the table, with the three array pointers and the text set as addresses, so
// that two tables can be compared through one string.
std::string DescribeTable(const TablePart& t) {
  std::ostringstream out;
  out << testsupport::DescribePart(t) << " fill=" << DescribeFill(t.cellFill)
      << " layout=" << testsupport::DescribeLayout(t.cellLayout)
      << " selFill=" << DescribeFill(t.selectedFill) << " selText=" << t.selectedTextColor
      << " grid=" << t.gridLineColor << "," << t.gridLineWidth << "," << t.gridLineStyle
      << " font=" << t.fontId << " border=" << t.borderStyleId << " scroll=" << t.scrollX << ","
      << t.scrollY << " look=" << int(t.selectionLook)
      << " arrays=" << static_cast<const void*>(t.columnWidths) << ","
      << static_cast<const void*>(t.rowHeights) << "," << static_cast<const void*>(t.cells)
      << " sel=" << t.selection.previousRow << "," << t.selection.previousColumn << ","
      << t.selection.currentRow << "," << t.selection.currentColumn << ","
      << t.selection.requestedRow << "," << t.selection.requestedColumn
      << " counts=" << t.columnCount << "x" << t.rowCount << " recordSizes="
      << t.recordColumnWidth << "," << t.recordRowHeight
      << " set=" << static_cast<const void*>(t.textSet);
  return out.str();
}

// Counts the calls to SelectCell and their answers.
class SpyTable : public TablePart {
 public:
  // The base call runs first and the result is logged as "row,column=answer". Refused requests
  // from KeyDown or PointerDown, such as "2,0=0", therefore show up too.
  uint32_t SelectCell(uint16_t row, uint16_t column) override {
    const uint32_t answer = TablePart::SelectCell(row, column);
    calls.push_back(std::to_string(row) + "," + std::to_string(column) + "=" +
                    std::to_string(answer));
    return answer;
  }
  std::vector<std::string> calls;
};

class TablePartTest : public PartHarness {
 protected:
  // Builds the table from the record and adopts it into the harness parent. Forget then drops
  // whatever building and adopting notified or invalidated, so each test counts only its own
  // notifications.
  TablePart* Table(const TablePartRecord& r) {
    TablePart* t = Adopt(Build<TablePart>(r));
    EXPECT_NE(t, nullptr);
    parent_->Forget();
    return t;
  }

  // A SpyTable has to be made by class and then given the record through SetAttributes, which
  // answers 1 when the record was applied. Adopting and Forget follow as in Table.
  SpyTable* Spy(const TablePartRecord& r) {
    SpyTable* t = Make<SpyTable>();
    EXPECT_NE(t, nullptr);
    if (t == nullptr) {
      return nullptr;
    }
    EXPECT_EQ(t->SetAttributes(&r), 1u);
    Adopt(t);
    parent_->Forget();
    return t;
  }

  // Gives every cell the text "rc" from storage the test keeps.
  void Fill(TablePart& t, char tag) {
    // All strings are added before any pointer is taken, so no push_back of this call moves a
    // string whose pointer the table already holds.
    for (uint16_t r = 0; r < t.GetRowCount(); ++r) {
      for (uint16_t c = 0; c < t.GetColumnCount(); ++c) {
        texts_.push_back(std::u16string{static_cast<char16_t>(tag),
                                        static_cast<char16_t>(u'0' + r),
                                        static_cast<char16_t>(u'0' + c)});
      }
    }
    // i is the index of the first string this call added. A 2 x 3 table adds 6 strings, so i
    // starts at size - 6, in the same row-major order as the loops below.
    size_t i = texts_.size() - size_t{t.GetRowCount()} * t.GetColumnCount();
    for (uint16_t r = 0; r < t.GetRowCount(); ++r) {
      for (uint16_t c = 0; c < t.GetColumnCount(); ++c) {
        // The table is handed pointers into texts_, not copies. Tests that later free texts_ first
        // call TakeCellTextCopies.
        ASSERT_EQ(t.SetCellText(r, c, texts_[i++].c_str()), 1u);
      }
    }
  }

  // Layer 1 matches the layer Record gives the table. Clearing first means every pixel counted
  // afterwards comes from this one DrawContents call.
  void Paint(TablePart& t) {
    canvas_.canvas->currentLayer = 1;
    canvas_.Clear();
    t.DrawContents(canvas_.canvas);
  }

  // Tests read the clip before and after Paint to check that DrawContents leaves the device
  // context's clip as it found it.
  Rect Clip() const {
    Rect r{};
    DcGetClip(canvas_.dc, &r);
    return r;
  }

  // Both bounds are inclusive, as in GetCellRect's results: CountIn({0, 1, 0, 35}) visits 35
  // pixels.
  int CountIn(const Rect& r, uint8_t value) const {
    int n = 0;
    for (int y = r.top; y <= r.bottom; ++y) {
      for (int x = r.left; x <= r.right; ++x) {
        n += canvas_.At(x, y) == value ? 1 : 0;
      }
    }
    return n;
  }

  int Count(uint8_t value) const {
    return CountIn(Rect{0, 0, kCanvasWidth - 1, kCanvasHeight - 1}, value);
  }

  // Same inclusive bounds as CountIn: {40, 11, 59, 20} gives 20 x 10 = 200 pixels.
  static int Area(const Rect& r) { return (r.right - r.left + 1) * (r.bottom - r.top + 1); }

  std::vector<std::u16string> texts_;
};

// ---- storage ------------------------------------------------------------------------------

TEST_F(TablePartTest, RecordGivesEmptyCellsOfTheRecordSizes) {
  // Columns of 60 make the grid 180 wide, far past the 70-wide part; storage sizes do not depend
  // on the part's own size.
  TablePart* t = Table(Record(3, 4, 60, 20));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetColumnCount(), 3);
  EXPECT_EQ(t->GetRowCount(), 4);
  EXPECT_EQ(Widths(*t), (std::vector<uint16_t>{60, 60, 60}));
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"-,-,- h20", "-,-,- h20", "-,-,- h20",
                                                "-,-,- h20"}));
  // Both the cell array and each column's text array, here that of column 2, come from pool 5.
  EXPECT_TRUE(InPool(t->cells, 5));
  EXPECT_TRUE(InPool(t->cells[2], 5));
  // Row 4 and column 3 are one past the end and give null; a row of 0xffff is not a valid cell.
  EXPECT_EQ(t->GetCellText(4, 0), nullptr);
  EXPECT_EQ(t->GetCellText(0, 3), nullptr);
  EXPECT_EQ(t->IsValidCell(0xffff, 0), 0);
  Discard(t);
}

TEST_F(TablePartTest, InsertDeleteAndMoveRows) {
  struct Case {
    const char* name;
    uint16_t rows;
    std::function<uint32_t(TablePart&)> step;
    uint32_t answer;
    std::vector<std::string> expected;
  };
  // Heights are 10 + r before each step. An inserted row takes the height of the row it pushes
  // down (h11), or of the last row when appended (h13). MoveRows(from, to, count) copies texts and
  // heights and leaves the source rows as they were, so (0, 1, 3) gives a00, a00, a10, a20. A move
  // running past the end, an unknown row, or deleting or removing the last remaining row answers 0
  // and changes nothing.
  const Case cases[] = {
      {"InsertRow(1)", 4, [](TablePart& t) { return t.InsertRow(1); }, 1,
       {"a00,a01 h10", "-,- h11", "a10,a11 h11", "a20,a21 h12", "a30,a31 h13"}},
      {"InsertRow(99)", 4, [](TablePart& t) { return t.InsertRow(99); }, 1,
       {"a00,a01 h10", "a10,a11 h11", "a20,a21 h12", "a30,a31 h13", "-,- h13"}},
      {"DeleteRow(1)", 4, [](TablePart& t) { return t.DeleteRow(1); }, 1,
       {"a00,a01 h10", "a20,a21 h12", "a30,a31 h13"}},
      {"DeleteRow(0) of one", 1, [](TablePart& t) { return t.DeleteRow(0); }, 0,
       {"a00,a01 h10"}},
      {"DeleteRow(4)", 4, [](TablePart& t) { return t.DeleteRow(4); }, 0,
       {"a00,a01 h10", "a10,a11 h11", "a20,a21 h12", "a30,a31 h13"}},
      {"MoveRows(0, 1, 3)", 4, [](TablePart& t) { return t.MoveRows(0, 1, 3); }, 1,
       {"a00,a01 h10", "a00,a01 h10", "a10,a11 h11", "a20,a21 h12"}},
      {"MoveRows(1, 0, 3)", 4, [](TablePart& t) { return t.MoveRows(1, 0, 3); }, 1,
       {"a10,a11 h11", "a20,a21 h12", "a30,a31 h13", "a30,a31 h13"}},
      {"MoveRows(65535, 0, 2)", 4, [](TablePart& t) { return t.MoveRows(65535, 0, 2); }, 0,
       {"a00,a01 h10", "a10,a11 h11", "a20,a21 h12", "a30,a31 h13"}},
      {"MoveRows(0, 3, 2)", 4, [](TablePart& t) { return t.MoveRows(0, 3, 2); }, 0,
       {"a00,a01 h10", "a10,a11 h11", "a20,a21 h12", "a30,a31 h13"}},
      {"RemoveLastRows(3)", 4, [](TablePart& t) { return t.RemoveLastRows(3); }, 1,
       {"a00,a01 h10"}},
      {"RemoveLastRows(2) of two", 2, [](TablePart& t) { return t.RemoveLastRows(2); }, 0,
       {"a00,a01 h10", "a10,a11 h11"}},
      {"CopyRow(2, 0)", 3, [](TablePart& t) { return t.CopyRow(2, 0); }, 1,
       {"a20,a21 h12", "a10,a11 h11", "a20,a21 h12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pools' free block sizes are taken before the table exists and compared after Discard, so
    // any block a step fails to give back fails the case.
    const auto before = FreeSizes();
    TablePart* t = Table(Record(2, c.rows));
    ASSERT_NE(t, nullptr);
    Fill(*t, 'a');
    for (uint16_t r = 0; r < c.rows; ++r) {
      // Record already made every row 10 high, so setting row 0 to 10 changes nothing and answers
      // 0; rows 1..3 become 11, 12 and 13.
      ASSERT_EQ(t->SetRowHeight(r, static_cast<int16_t>(10 + r)), r == 0 ? 0u : 1u);
    }
    EXPECT_EQ(c.step(*t), c.answer);
    EXPECT_EQ(Rows(*t), c.expected);
    // The table still grows and shrinks where it stands.
    EXPECT_EQ(t->AppendRow(), 1u);
    EXPECT_EQ(t->DeleteRow(0), 1u);
    Discard(t);
    ExpectFreeSizes(before, c.name);
  }
}

TEST_F(TablePartTest, ColumnsGrowMoveAndShrinkLikeRows) {
  TablePart* t = Table(Record(3, 2, 20));
  ASSERT_NE(t, nullptr);
  Fill(*t, 'b');
  ASSERT_EQ(t->SetColumnWidth(2, 30), 1u);
  // The inserted column is empty and 20 wide, and column 2's width of 30 moves right with its
  // texts to column 3.
  EXPECT_EQ(t->InsertColumn(1), 1u);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"b00,-,b01,b02 h10", "b10,-,b11,b12 h10"}));
  EXPECT_EQ(Widths(*t), (std::vector<uint16_t>{20, 20, 20, 30}));
  EXPECT_EQ(t->AppendColumn(), 1u);
  EXPECT_EQ(Widths(*t), (std::vector<uint16_t>{20, 20, 20, 30, 30}))
      << "a new column takes the width of the one before it";
  EXPECT_EQ(t->DeleteColumn(0), 1u);
  // After DeleteColumn(0) the columns are -, b01, b02, - with widths 20, 20, 30, 30.
  // MoveColumns(2, 0, 2) copies columns 2 and 3 onto 0 and 1 and leaves the sources, giving b02,
  // -, b02, -.
  EXPECT_EQ(t->MoveColumns(2, 0, 2), 1u);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"b02,-,b02,- h10", "b12,-,b12,- h10"}));
  // Four columns less three leaves one, which RemoveLastColumns will not remove.
  EXPECT_EQ(t->RemoveLastColumns(3), 1u);
  EXPECT_EQ(t->RemoveLastColumns(1), 0u) << "the last column stays";
  EXPECT_EQ(t->GetColumnCount(), 1);
  EXPECT_EQ(t->AppendColumn(), 1u);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"b02,- h10", "b12,- h10"}));
  Discard(t);
}

TEST_F(TablePartTest, GrowingStopsAt256ButARecordMayGiveMore) {
  // All 300 rows come straight from the record. Adding one more through AppendRow or InsertRow is
  // refused, and the count stays 300.
  TablePart* big = Table(Record(1, 300));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->GetRowCount(), 300);
  EXPECT_EQ(big->AppendRow(), 0u);
  EXPECT_EQ(big->InsertRow(0), 0u);
  EXPECT_EQ(big->GetRowCount(), 300);
  Discard(big);

  // 256 columns are already the most AppendColumn allows, while the single row can still grow.
  TablePart* t = Table(Record(256, 1, 1, 1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->AppendColumn(), 0u);
  EXPECT_EQ(t->AppendRow(), 1u);
  Discard(t);
}

TEST_F(TablePartTest, AnEmptyTableGrowsWithTheRecordSizes) {
  // Zero columns and rows give null arrays. The record sizes 17 and 9 are still kept for the first
  // column and row added later.
  TablePart* t = Table(Record(0, 0, 17, 9));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cells, nullptr);
  EXPECT_EQ(t->rowHeights, nullptr);
  EXPECT_EQ(t->AppendRow(), 1u);
  EXPECT_EQ(t->cells, nullptr) << "no column: no cell arrays";
  EXPECT_EQ(t->AppendColumn(), 1u);
  EXPECT_EQ(t->GetRowHeight(0), 9);
  EXPECT_EQ(t->GetColumnWidth(0), 17);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"- h9"}));
  Discard(t);

  // Without a record, 0.
  TablePart* bare = Make<TablePart>();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->AppendColumn(), 1u);
  EXPECT_EQ(bare->AppendRow(), 1u);
  EXPECT_EQ(bare->GetColumnWidth(0), 0);
  EXPECT_EQ(bare->GetRowHeight(0), 0);
  Discard(bare);
}

TEST_F(TablePartTest, SizesAndSelectionLook) {
  TablePart* t = Table(Record(2, 2, 10, 10));
  ASSERT_NE(t, nullptr);
  struct Case {
    int16_t height;
    uint32_t answer;
    uint16_t stored;
  };
  // Sizes run from 0 to 4096. The values 5000, -5 and 4097 are refused and leave the old size, and
  // 4096 given a second time answers 0 because nothing changes. Column widths follow the same rule
  // with the same values.
  const Case cases[] = {{5000, 0, 10}, {4096, 1, 4096}, {-5, 0, 4096}, {4096, 0, 4096},
                        {0, 1, 0},     {4097, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(t->SetRowHeight(1, c.height), c.answer) << c.height;
    EXPECT_EQ(t->GetRowHeight(1), c.stored) << c.height;
    EXPECT_EQ(t->SetColumnWidth(1, c.height), c.answer) << c.height;
    EXPECT_EQ(t->GetColumnWidth(1), c.stored) << c.height;
  }
  // Row 2 does not exist: setting it answers 0 and reading it gives 0.
  EXPECT_EQ(t->SetRowHeight(2, 5), 0u);
  EXPECT_EQ(t->GetRowHeight(2), 0);

  // Each pair is a look that is set and the look read back. 0, 1, 3 and 4 stay as given, while 2
  // and 200 both read back as 1.
  const uint8_t looks[][2] = {{2, 1}, {4, 4}, {3, 3}, {0, 0}, {200, 1}, {1, 1}};
  for (const auto& look : looks) {
    t->SetSelectionLook(look[0]);
    EXPECT_EQ(t->GetSelectionLook(), look[1]) << int(look[0]);
  }
  Discard(t);
}

TEST_F(TablePartTest, StorageChangesAreAllOrNothing) {
  TablePart* t = Table(Record(2, 3));
  ASSERT_NE(t, nullptr);
  Fill(*t, 'c');
  const std::vector<std::string> rows = Rows(*t);
  // Takes every free byte of pool 5.
  std::vector<void*> blocks;
  // Halving from 32768 down to 1 takes as many blocks as each size allows. At size 1, dividing
  // gives 0 and the loop ends.
  for (uint32_t size = 32768; size >= 1; size /= 2) {
    while (void* b = PortPoolAlloc(5, 0, size)) {
      blocks.push_back(b);
    }
  }
  // With no free byte left, each growing step answers 0 and leaves texts and heights exactly as
  // before.
  EXPECT_EQ(t->AppendRow(), 0u);
  EXPECT_EQ(t->InsertColumn(0), 0u);
  EXPECT_EQ(t->ResizeCells(9, 9), 0u);
  EXPECT_EQ(Rows(*t), rows);
  // Making a new table needs pool memory too, so it fails.
  TablePart* other = Make<TablePart>();
  EXPECT_EQ(other, nullptr);
  // Deleting never needs memory.
  EXPECT_EQ(t->DeleteRow(0), 1u);
  EXPECT_EQ(t->DeleteColumn(0), 1u);
  // Deleting row 0 and then column 0 of the 2 x 3 table leaves column 1 of the former rows 1 and
  // 2.
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"c11 h10", "c21 h10"}));
  // A record that cannot be built leaves no cells, and the old ones are gone.
  const TablePartRecord r = Record(4, 4);
  EXPECT_EQ(t->SetAttributes(&r), 0u);
  EXPECT_EQ(t->GetRowCount(), 0);
  EXPECT_EQ(t->GetColumnCount(), 0);
  EXPECT_EQ(t->cells, nullptr);
  // Once the blocks are given back, the same record builds all 4 x 4 cells.
  for (void* b : blocks) {
    PortPoolFree(5, 0, b);
  }
  EXPECT_EQ(t->SetAttributes(&r), 1u);
  EXPECT_EQ(t->GetRowCount(), 4);
  Discard(t);
}

TEST_F(TablePartTest, HugeRecordsAreRefusedWithoutLeaks) {
  const auto before = FreeSizes();
  // 65535 x 65535 cells cannot be allocated, so the build answers null and gives back everything
  // it took.
  EXPECT_EQ(BuildObject(Record(65535, 65535, 65535, 65535)), nullptr);
  ExpectFreeSizes(before, "after the refused record");
  // Huge sizes that fit: the geometry does not wrap.
  TablePart* t = Table(Record(3, 3, 65535, 65535));
  ASSERT_NE(t, nullptr);
  Rect r{};
  // Cell (2, 2) starts at 2 x 65535 or beyond, so both its corners are held at 32767 rather than
  // wrapping to negative coordinates.
  ASSERT_EQ(t->GetCellRect(&r, 2, 2), 1u);
  EXPECT_EQ(DescribeRect(r), DescribeRect(Rect{32767, 32767, 32767, 32767}));
  ASSERT_EQ(t->GetCellRect(&r, 0, 0), 1u);
  // Cell (0, 0) starts at x 0 and at y 1, below the top line, and is held at 32767 on its far
  // sides.
  EXPECT_EQ(DescribeRect(r), DescribeRect(Rect{0, 1, 32767, 32767}));
  // Cell (1, 1) lies wholly beyond the 70 x 36 part.
  EXPECT_EQ(t->IsCellVisible(1, 1), 0);
  Paint(*t);
  // The fill covers x 1..69 and y 1..35, because the cell's left pixel column is its own grid
  // line: 69 x 35 = 2415.
  EXPECT_EQ(Count(kCell), 69 * 35) << "cell (0, 0) fills the part below the top line";
  EXPECT_EQ(CountIn(Rect{0, 1, 0, 35}, kGrid), 35) << "its own left line";
  Discard(t);
}

// ---- copies -------------------------------------------------------------------------------

TEST_F(TablePartTest, CopyToGivesTheRecordItsOwnTexts) {
  TablePart* t = Table(Record(2, 2));
  ASSERT_NE(t, nullptr);
  const std::u16string two = u"xy";
  ASSERT_EQ(t->SetCellText(0, 0, two.c_str()), 1u);
  // The record is allocated in pool 8, and SetPool makes its cell arrays and text copies come from
  // pool 8 too.
  auto* record = EngineNew<TablePart>(8, 0);
  ASSERT_NE(record, nullptr);
  record->SetPool(8, 0);
  ASSERT_EQ(t->CopyTo(*record), 1u);
  const char16_t* copy = record->GetCellText(0, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, two.c_str());
  EXPECT_TRUE(InPool(copy, 8));
  // Comparing three units checks the copied terminator as well as "xy".
  EXPECT_EQ(std::u16string(copy, 3), std::u16string(u"xy\0", 3));
  EXPECT_EQ(record->GetCellText(1, 1), nullptr);
  EXPECT_TRUE(InPool(record->cells, 8));
  // The part type's releaseRecord frees the record together with its arrays and texts.
  PartTypeFind(TYPE_TABLE_PART)->releaseRecord(record);
  Discard(t);
}

TEST_F(TablePartTest, AssignBetweenSizesBothWays) {
  struct Case {
    uint16_t targetColumns, targetRows, sourceColumns, sourceRows;
    std::vector<uint16_t> widths;
  };
  // The target's column 0 is 33 wide; its new columns take its record's 10.
  const Case cases[] = {{3, 2, 5, 4, {33, 10, 10, 10, 10}}, {5, 4, 3, 2, {33, 10, 10}}};
  for (const Case& c : cases) {
    const auto before = FreeSizes();
    // Target and source use different record sizes, 10 x 5 against 20 x 8, so the results show
    // whose sizes Assign keeps.
    TablePart* target = Table(Record(c.targetColumns, c.targetRows, 10, 5));
    TablePart* source = Table(Record(c.sourceColumns, c.sourceRows, 20, 8));
    ASSERT_NE(target, nullptr);
    ASSERT_NE(source, nullptr);
    Fill(*target, 't');
    Fill(*source, 's');
    ASSERT_EQ(target->SetColumnWidth(0, 33), 1u);
    ASSERT_EQ(target->SetRowHeight(0, 7), 1u);
    // A null text in the source must reach the target as null.
    ASSERT_EQ(source->SetCellText(1, 1, nullptr), 1u);
    // The second round assigns onto a target that already has the source's size, so the texts
    // copied in the first round have to be replaced without leaking.
    for (int round = 0; round < 2; ++round) {
      auto* record = EngineNew<TablePart>(8, 0);
      ASSERT_NE(record, nullptr);
      record->SetPool(8, 0);
      ASSERT_EQ(source->CopyTo(*record), 1u);
      ASSERT_EQ(target->Assign(*record), 1u);
      PartTypeFind(TYPE_TABLE_PART)->releaseRecord(record);
    }
    const std::vector<std::string> expected = [&] {
      std::vector<std::string> rows = Rows(*source);
      for (size_t r = 0; r < rows.size(); ++r) {
        // Heights stay the target's: its row 0 is 7, every other row its record's 5.
        rows[r] = rows[r].substr(0, rows[r].find(' ')) + (r == 0 ? " h7" : " h5");
      }
      return rows;
    }();
    // Overwriting free pool space makes any text the target still pointed to in a freed block read
    // as garbage.
    ScribbleFreeSpace(0xEE);
    EXPECT_EQ(Rows(*target), expected);
    EXPECT_EQ(Widths(*target), c.widths);
    // The target owns its copy in its own pool 5, not in the released record's pool 8.
    EXPECT_TRUE(InPool(target->GetCellText(0, 0), 5));
    Discard(source);
    Discard(target);
    ExpectFreeSizes(before, "after the copies");
  }
}

TEST_F(TablePartTest, AssignFromItselfKeepsItsTexts) {
  TablePart* t = Table(Record(2, 2));
  ASSERT_NE(t, nullptr);
  Fill(*t, 'q');
  // From here the table owns copies of its texts, so clearing texts_ frees only the test's
  // strings.
  ASSERT_EQ(t->TakeCellTextCopies(), 1u);
  texts_.clear();  // the table's own copies from here on
  // Assigning a table to itself must not free the texts it is copying from; the scribble below
  // would expose a text read from freed space.
  ASSERT_EQ(t->Assign(*t), 1u);
  ScribbleFreeSpace(0xEE);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"q00,q01 h10", "q10,q11 h10"}));
  // Moving rows never frees a text of the set.
  ASSERT_EQ(t->DeleteRow(0), 1u);
  // InsertRow gives an empty row, so row 0 reads "-,-" while row 1 keeps q10 and q11.
  ASSERT_EQ(t->InsertRow(0), 1u);
  ScribbleFreeSpace(0xEE);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"-,- h10", "q10,q11 h10"}));
  Discard(t);
}

TEST_F(TablePartTest, ARecordBuiltThroughItsAccessors) {
  // As a reader of the wire builds one: counts, then texts row by row from a scratch
  // buffer, then copies the record owns.
  const auto before = FreeSizes();
  auto* record = EngineNew<TablePart>(8, 0);
  ASSERT_NE(record, nullptr);
  record->SetPool(8, 0);
  // ResizeCells takes rows, then columns: here 2 rows of 3 columns.
  ASSERT_EQ(record->ResizeCells(2, 3), 1u);
  {
    std::u16string scratch = u"k";
    for (uint16_t r = 0; r < 2; ++r) {
      for (uint16_t c = 0; c < 3; ++c) {
        // The letter is 'a' + 3r + c, giving a, b, c on row 0 and d, e, f on row 1. Column 1 is
        // set to null, so b and e never reach the table.
        scratch[0] = static_cast<char16_t>(u'a' + r * 3 + c);
        ASSERT_EQ(record->SetCellText(r, c, c == 1 ? nullptr : scratch.c_str()), 1u);
        // Copying right after each SetCellText matters: scratch is rewritten for the next cell, so
        // a pointer left into it would change under the record.
        ASSERT_EQ(record->TakeCellTextCopies(), 1u);
      }
    }
  }
  TablePart* t = Table(Record(1, 1));
  ASSERT_NE(t, nullptr);
  // The 1 x 1 target grows to the record's 2 x 3 cells, while the heights come out as the target's
  // record height of 10.
  ASSERT_EQ(t->Assign(*record), 1u);
  TablePart_ReleaseRecord(record);
  ScribbleFreeSpace(0xEE);
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"a,-,c h10", "d,-,f h10"}));
  Discard(t);
  ExpectFreeSizes(before, "after the record");
}

TEST_F(TablePartTest, RoundTripCopiesCellsAndSelection) {
  // RoundTrip copies through a record and back and calls compare at each stage. Only the stage
  // named Assign has its texts in pool 5; the others use the record's pool 8.
  RoundTripSteps<TablePart> steps;
  steps.adopt = true;
  steps.configure = [this](TablePart& t) {
    const TablePartRecord r = Record(3, 2);
    ASSERT_EQ(t.SetAttributes(&r), 1u);
    Fill(t, 'r');
    ASSERT_EQ(t.SetCellText(1, 2, nullptr), 1u);
    // Selecting (1, 1) from the starting cell (0, 0) leaves previousRow 0 and requestedColumn 1,
    // which compare checks.
    ASSERT_EQ(t.SelectCell(1, 1), 1u);
    const Point scroll{3, 4};
    t.SetScrollPosition(&scroll);
    t.SetSelectionLook(4);
    t.SetFontId(7);
    t.SetBorderStyle(2);
    ASSERT_EQ(t.SetLineStyle(3), 1u);
  };
  steps.compare = [](const TablePart& from, const TablePart& to, const char* stage) {
    EXPECT_EQ(DescribeFill(to.cellFill), DescribeFill(from.cellFill)) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.cellLayout),
              testsupport::DescribeLayout(from.cellLayout))
        << stage;
    EXPECT_EQ(DescribeFill(to.selectedFill), DescribeFill(from.selectedFill)) << stage;
    EXPECT_EQ(to.selectedTextColor, from.selectedTextColor) << stage;
    EXPECT_EQ(to.gridLineColor, from.gridLineColor) << stage;
    EXPECT_EQ(to.gridLineWidth, from.gridLineWidth) << stage;
    EXPECT_EQ(to.gridLineStyle, 3) << stage;
    EXPECT_EQ(to.fontId, 7) << stage;
    EXPECT_EQ(to.borderStyleId, 2) << stage;
    EXPECT_EQ(to.scrollX, 3) << stage;
    EXPECT_EQ(to.scrollY, 4) << stage;
    EXPECT_EQ(to.selectionLook, 4) << stage;
    EXPECT_EQ(to.selection.currentRow, 1) << stage;
    EXPECT_EQ(to.selection.currentColumn, 1) << stage;
    EXPECT_EQ(to.selection.previousRow, 0) << stage;
    EXPECT_EQ(to.selection.requestedColumn, 1) << stage;
    // RowText and Rows take non-const tables, hence the casts; they read the cells only through
    // getters.
    auto& f = const_cast<TablePart&>(from);
    auto& t = const_cast<TablePart&>(to);
    EXPECT_EQ(Rows(t).size(), Rows(f).size()) << stage;
    for (uint16_t r = 0; r < 2; ++r) {
      EXPECT_EQ(RowText(t, r), RowText(f, r)) << stage;
    }
    const bool assign = std::string(stage) == "Assign";
    EXPECT_TRUE(InPool(t.GetCellText(0, 0), assign ? 5 : 8)) << stage;
    EXPECT_TRUE(InPool(t.cells, assign ? 5 : 8)) << stage;
    // The copy must hold its own text rather than share the source's pointer.
    EXPECT_NE(t.GetCellText(0, 0), f.GetCellText(0, 0)) << stage;
  };
  steps.release = PartTypeFind(TYPE_TABLE_PART)->releaseRecord;
  steps.readTarget = [](const TablePart& target) {
    auto& t = const_cast<TablePart&>(target);
    EXPECT_EQ(RowText(t, 0), "r00,r01,r02");
    EXPECT_EQ(RowText(t, 1), "r10,r11,-");
  };
  RoundTrip(steps);
}

TEST_F(TablePartTest, CopiesRefuseOtherClasses) {
  TablePart* t = Make<TablePart>();
  GuiObject* plain = Make<GuiObject>();
  ASSERT_NE(t, nullptr);
  ASSERT_NE(plain, nullptr);
  // A plain GuiObject is not a table, so both copies answer 0.
  EXPECT_EQ(t->Assign(*plain), 0u);
  EXPECT_EQ(t->CopyTo(*plain), 0u);
  Discard(plain);
  Discard(t);
}

TEST_F(TablePartTest, ConstructorValues) {
  ExpectConstructorValues<TablePart>(&TablePart_Create, DescribeTable);
  TablePart* t = Make<TablePart>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetType(), TYPE_TABLE_PART);
  // The -7 values show that GetSelectedCell writes both outputs. A new table's current cell is (0,
  // 0), while the requested row and the previous column are held at -1.
  int16_t row = -7;
  int16_t column = -7;
  t->GetSelectedCell(&row, &column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(t->selection.requestedRow, -1);
  EXPECT_EQ(t->selection.previousColumn, -1);
  Discard(t);
}

// ---- geometry and drawing ------------------------------------------------------------------

TEST_F(TablePartTest, GridLineRoomAndRedrawModes) {
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  Rect r{};
  // Row 1 starts one pixel below the top line, at y = 10 x 1 + 1 = 11, and column 2 starts at x =
  // 20 x 2 = 40.
  ASSERT_EQ(t->GetCellRect(&r, 1, 2), 1u);
  EXPECT_EQ(DescribeRect(r), DescribeRect(Rect{40, 11, 59, 20}));
  EXPECT_EQ(t->GetRedrawMode(), INVALIDATE_FOREGROUND);
  // Without a grid colour no room is kept for the top line, and the table asks for full redraws
  // instead of foreground ones.
  t->SetLineColor(COLOR_NONE);
  ASSERT_EQ(t->GetCellRect(&r, 0, 0), 1u);
  EXPECT_EQ(DescribeRect(r), DescribeRect(Rect{0, 0, 19, 9})) << "the first row under the frame";
  EXPECT_EQ(t->GetRedrawMode(), INVALIDATE_FULL);
  t->SetLineColor(kGrid);

  const FillStyle none{FILL_NONE, 0, 0};
  // With no selected fill, the table and its current cell (0, 0) need full redraws, while other
  // cells keep foreground ones.
  t->SetSelectedFill(&none);
  EXPECT_EQ(t->GetRedrawMode(), INVALIDATE_FULL);
  EXPECT_EQ(t->GetCellRedrawMode(0, 0), INVALIDATE_FULL) << "the current cell";
  EXPECT_EQ(t->GetCellRedrawMode(1, 0), INVALIDATE_FOREGROUND);
  EXPECT_EQ(t->GetCellRect(&r, 3, 0), 0u);

  uint16_t row = 99;
  uint16_t column = 99;
  struct Hit {
    int16_t x, y;
    uint16_t answer, row, column;
  };
  // The first four points hit the corners of cell (0, 0) and land inside cells (1, 1) and (2, 2).
  // Then come misses: x 60 is the right grid line, y 31 is below row 2 (which ends at 30), y 0 is
  // the top line, and x -1 is outside the part. row and column are reset to 0 before each call.
  const Hit hits[] = {{0, 1, 1, 0, 0},   {19, 10, 1, 0, 0}, {20, 11, 1, 1, 1},
                      {59, 30, 1, 2, 2}, {60, 5, 0, 0, 0},  {5, 31, 0, 0, 0},
                      {5, 0, 0, 0, 0},   {-1, 5, 0, 0, 0}};
  for (const Hit& h : hits) {
    row = 0;
    column = 0;
    EXPECT_EQ(t->HitCell(PackPoint(h.x, h.y), &row, &column), h.answer) << h.x << "," << h.y;
    EXPECT_EQ(row, h.row) << h.x << "," << h.y;
    EXPECT_EQ(column, h.column) << h.x << "," << h.y;
  }
  Discard(t);
}

TEST_F(TablePartTest, DrawsCellsGridAndTheCurrentCellOnlyWithFocus) {
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  const Rect before = Clip();
  Paint(*t);
  EXPECT_EQ(DescribeRect(Clip()), DescribeRect(before));
  EXPECT_EQ(canvas_.At(0, 0), kGrid) << "top line";
  EXPECT_EQ(canvas_.At(60, 5), kGrid) << "right line";
  // Each cell's own rect holds its left pixel column and its bottom row as grid lines. x 0 and y
  // 10 belong to cell (0, 0), whose fill covers x 1..19 and y 1..9.
  EXPECT_EQ(canvas_.At(0, 5), kGrid) << "a cell's left line";
  EXPECT_EQ(canvas_.At(5, 10), kGrid) << "a cell's bottom line";
  EXPECT_EQ(canvas_.At(5, 5), kCell);
  EXPECT_EQ(canvas_.At(65, 5), 0) << "right of the grid";
  EXPECT_EQ(Count(kSelected), 0);
  // The parent is asked once for each of the 9 cells.
  EXPECT_EQ(parent_->Count(NOTIFY_TABLE_DRAW_CELL), 9);

  // Focus alone makes the current cell (0, 0) use the selected fill, colour 3.
  t->SetFocusFlag(1);
  Paint(*t);
  EXPECT_EQ(Count(kSelected), 19 * 9) << "cell (0, 0) less its two lines";
  t->SetSelectionLook(TABLE_LOOK_NONE);
  Paint(*t);
  EXPECT_EQ(Count(kSelected), 0) << "look 1 draws the current cell like any other";
  Discard(t);
}

TEST_F(TablePartTest, ParentDrawsACellItself) {
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  // p1 holds the row in its low 16 bits and the column above them. This one is row 1, column 2:
  // the cell at {40, 11, 59, 20}.
  const uintptr_t wanted = 1u | (2u << 16);
  Rect parentClip{};
  parent_->onNotify = [&](const testsupport::Notification& n) {
    if (n.code != NOTIFY_TABLE_DRAW_CELL) {
      return;
    }
    // Answering 0 for the wanted cell makes the table leave that cell to the parent; answering 1
    // for the others leaves them to the table.
    parent_->answers[NOTIFY_TABLE_DRAW_CELL] = n.p1 == wanted ? 0 : 1;
    if (n.p1 != wanted) {
      return;
    }
    // The parent draws through the canvas passed in p2; the clip it finds is checked below.
    DrawContext* dc = reinterpret_cast<Canvas*>(n.p2)->GetDc();
    DcGetClip(dc, &parentClip);
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, 0, kParentInk);
    const Rect everything{-50, -50, 200, 200};
    DrawRect(dc, &everything);
  };
  const Rect before = Clip();
  Paint(*t);
  EXPECT_EQ(DescribeRect(Clip()), DescribeRect(before));
  EXPECT_EQ(DescribeRect(parentClip), DescribeRect(Rect{0, 0, 19, 9}))
      << "origin at the cell, clipped to it";
  const Rect cell{40, 11, 59, 20};
  EXPECT_EQ(CountIn(cell, kParentInk), Area(cell));
  EXPECT_EQ(Count(kParentInk), Area(cell)) << "nothing outside the cell";
  EXPECT_EQ(canvas_.At(40, 15), kParentInk) << "no grid line of the table's";
  EXPECT_EQ(canvas_.At(20, 15), kGrid) << "the other cells are the table's";
  Discard(t);
}

TEST_F(TablePartTest, ScrolledPastItsCellsOrWithoutCellsOnlyTheFrame) {
  // This border moves the cells 2 pixels inwards, as TheFrameWidthMovesTheCells shows, and its
  // colour 11 reaches the part's corners.
  tables_.borders = {BorderStyle{1, kFrameLight, kFrameLight, COLOR_NONE, 2}};
  struct Case {
    const char* name;
    uint16_t columns, rows;
    Point scroll;
  };
  const Case cases[] = {{"scrolled past", 3, 3, Point{1000, 1000}},
                        {"scrolled before", 3, 3, Point{-1000, -1000}},
                        {"no rows", 3, 0, Point{}},
                        {"no columns", 0, 3, Point{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TablePart* t = Table(Record(c.columns, c.rows));
    ASSERT_NE(t, nullptr);
    t->SetScrollPosition(&c.scroll);
    // Forget drops anything the scroll notified or invalidated, so the draw-cell count below
    // starts at zero.
    parent_->Forget();
    const Rect before = Clip();
    Paint(*t);
    EXPECT_EQ(DescribeRect(Clip()), DescribeRect(before));
    EXPECT_EQ(canvas_.At(0, 0), kFrameLight);
    EXPECT_EQ(canvas_.At(69, 35), kFrameLight);
    EXPECT_EQ(Count(kCell), 0);
    // Inside the 2-pixel frame no grid line may appear.
    EXPECT_EQ(CountIn(Rect{2, 2, 67, 33}, kGrid), 0);
    EXPECT_EQ(parent_->Count(NOTIFY_TABLE_DRAW_CELL), 0);
    uint16_t row = 0;
    uint16_t column = 0;
    // Point (10, 10) would be in a cell of an unscrolled table; here there is no cell to hit.
    EXPECT_EQ(t->HitCell(PackPoint(10, 10), &row, &column), 0);
    Discard(t);
  }
}

TEST_F(TablePartTest, TheFrameWidthMovesTheCells) {
  tables_.borders = {BorderStyle{1, kFrameLight, kFrameLight, COLOR_NONE, 2}};
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  Rect r{};
  ASSERT_EQ(t->GetCellRect(&r, 0, 0), 1u);
  // The frame adds 2 to every coordinate of the usual {0, 1, 19, 10}.
  EXPECT_EQ(DescribeRect(r), DescribeRect(Rect{2, 3, 21, 12}));
  Paint(*t);
  EXPECT_EQ(canvas_.At(5, 5), kCell);
  EXPECT_EQ(canvas_.At(0, 5), kFrameLight);
  Discard(t);
}

// ---- selection and input -------------------------------------------------------------------

TEST_F(TablePartTest, TheParentMayRefuseASelection) {
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  // The notification hands the parent a pointer to the table's own selection block, with
  // requestedRow already set, and the application canvas in p2.
  const TableSelection* block = nullptr;
  parent_->onNotify = [&](const testsupport::Notification& n) {
    if (n.code == NOTIFY_TABLE_CELL_SELECT) {
      block = reinterpret_cast<const TableSelection*>(n.p1);
      EXPECT_EQ(block->requestedRow, 2);
      EXPECT_EQ(n.p2, reinterpret_cast<uintptr_t>(app->GetCanvas()));
    }
  };
  // An answer of 0 refuses the selection: SelectCell still answers 1, but the current cell stays
  // (0, 0).
  parent_->answers[NOTIFY_TABLE_CELL_SELECT] = 0;
  EXPECT_EQ(t->SelectCell(2, 1), 1u);
  EXPECT_EQ(block, &t->selection);
  int16_t row = -1;
  int16_t column = -1;
  t->GetSelectedCell(&row, &column);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 0);
  // A request equal to the last refused one answers 0 without asking the parent again, and so does
  // a cell outside the 3 x 3 grid.
  EXPECT_EQ(t->SelectCell(2, 1), 0u) << "the same request again";
  EXPECT_EQ(parent_->Count(NOTIFY_TABLE_CELL_SELECT), 1);
  EXPECT_EQ(t->SelectCell(3, 0), 0u) << "no such cell";
  EXPECT_EQ(parent_->Count(NOTIFY_TABLE_CELL_SELECT), 1);

  parent_->answers.erase(NOTIFY_TABLE_CELL_SELECT);  // -1 lets it happen
  parent_->onNotify = nullptr;
  t->SetFocusFlag(1);
  parent_->Forget();
  EXPECT_EQ(t->SelectCell(1, 2), 1u);
  t->GetSelectedCell(&row, &column);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(t->selection.previousRow, 0);
  // The focused table redraws the old and the new current cell.
  ASSERT_EQ(parent_->invalidations.size(), 2u);
  // The old cell (0, 0) is at {0, 1, 19, 10} and the new cell (1, 2) at {40, 11, 59, 20}.
  EXPECT_EQ(DescribeRect(parent_->invalidations[0].rect), DescribeRect(Rect{0, 1, 19, 10}));
  EXPECT_EQ(DescribeRect(parent_->invalidations[1].rect), DescribeRect(Rect{40, 11, 59, 20}));
  EXPECT_EQ(parent_->invalidations[1].mode, INVALIDATE_FOREGROUND);
  Discard(t);
}

TEST_F(TablePartTest, ArrowKeys) {
  SpyTable* t = Spy(Record(3, 2));
  ASSERT_NE(t, nullptr);
  struct Case {
    uint16_t key;
    int32_t parentAnswer;
    std::vector<std::string> calls;
    int16_t row, column;
  };
  // Up on row 0 and left on column 0 make no SelectCell call. Down or right past the end does call
  // it, and it refuses with 0. A parent answer of 1 keeps the table from moving.
  const Case cases[] = {
      {0x26, -1, {}, 0, 0},          // up on row 0
      {0x25, 0, {}, 0, 0},           // left on column 0
      {0x28, -1, {"1,0=1"}, 1, 0},   // down
      {0x28, -1, {"2,0=0"}, 1, 0},   // down past the last row
      {0x27, 1, {}, 1, 0},           // the parent took the key
      {0x27, -1, {"1,1=1"}, 1, 1},   // right
      {0x27, -1, {"1,2=1"}, 1, 2},   // right
      {0x27, -1, {"1,3=0"}, 1, 2},   // right on the last column
      {0x41, -1, {}, 1, 2},          // not an arrow
  };
  for (const Case& c : cases) {
    t->calls.clear();
    parent_->answers[NOTIFY_KEY_DOWN] = c.parentAnswer;
    // KeyDown answers 1 for every key, arrow or not.
    EXPECT_EQ(t->KeyDown(c.key, 0), 1) << c.key;
    EXPECT_EQ(t->calls, c.calls) << c.key;
    int16_t row = -1;
    int16_t column = -1;
    t->GetSelectedCell(&row, &column);
    EXPECT_EQ(row, c.row) << c.key;
    EXPECT_EQ(column, c.column) << c.key;
  }
  // Every key went to the parent, the letter included: 9 cases give 9 notifications.
  EXPECT_EQ(parent_->Count(NOTIFY_KEY_DOWN), 9);
  Discard(t);
}

TEST_F(TablePartTest, PressesSelectInsideTheFrameOnly) {
  // With this frame, (0, 0) is on the frame and (25, 16) lies in cell (1, 1).
  tables_.borders = {BorderStyle{1, kFrameLight, kFrameLight, COLOR_NONE, 3}};
  SpyTable* t = Spy(Record(3, 3));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->PointerDown(0, PackPoint(0, 0)), 1u) << "on the frame";
  EXPECT_TRUE(t->calls.empty());
  EXPECT_EQ(t->PointerDown(0, PackPoint(2, 3)), 1u) << "inside, above the first row";
  EXPECT_TRUE(t->calls.empty());
  EXPECT_EQ(t->PointerDown(0, PackPoint(25, 16)), 1u);
  EXPECT_EQ(t->calls, (std::vector<std::string>{"1,1=1"}));
  // Each press, hit or not, notifies NOTIFY_PRESSED; only the hit asks the parent to approve a
  // selection.
  EXPECT_EQ(parent_->Count(NOTIFY_PRESSED), 3);
  EXPECT_EQ(parent_->Count(NOTIFY_TABLE_CELL_SELECT), 1);
  Discard(t);
}

TEST_F(TablePartTest, FocusRedrawsTheCurrentCell) {
  TablePart* t = Table(Record(3, 3));
  ASSERT_NE(t, nullptr);
  t->SetFocusFlag(1);
  EXPECT_EQ(t->HasFocus(), 1);
  EXPECT_TRUE(parent_->invalidations.empty()) << "the flag alone redraws nothing";
  t->SetFocusFlag(0);
  ASSERT_EQ(t->SelectCell(1, 1), 1u);
  parent_->Forget();
  // Gaining focus through the chain invalidates the current cell (1, 1) at {20, 11, 39, 20} and
  // notifies the parent once.
  t->SetFocusChain();
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(DescribeRect(parent_->invalidations[0].rect), DescribeRect(Rect{20, 11, 39, 20}));
  EXPECT_EQ(parent_->Count(NOTIFY_FOCUS_GAINED), 1);
  parent_->Forget();
  // Losing focus redraws the same cell once more.
  t->ClearFocusChain();
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(parent_->Count(NOTIFY_FOCUS_LOST), 1);
  // Scrolled out of sight, the current cell is not redrawn.
  const Point far{0, 500};
  t->SetScrollPosition(&far);
  parent_->Forget();
  t->SetFocusChain();
  EXPECT_TRUE(parent_->invalidations.empty());
  Discard(t);
}

}  // namespace
