/*
 * Lists the part and figure classes by type code, each row pairing a create function with the
 * release for that class's update records, and finds a row by its code. Every row leaves
 * readsRecord null, so each class reads records of exactly its own type. Several classes share
 * PartRecord_Release, and the IME edit part uses the edit box's release, so a release function
 * need not carry its class's own name.
 */
#include "engine/parts/part_types.h"

#include "engine/parts/arc_figure.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/blank_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/ime_edit_part.h"
#include "engine/parts/label_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/line_figures.h"
#include "engine/parts/list_box_part.h"
#include "engine/parts/radio_button_part.h"
#include "engine/parts/scroll_bar_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"

namespace {

// One row per class, by type code.
constexpr PartTypeEntry kPartTypes[] = {
    {TYPE_BLANK_PART, &BlankPart_Create, nullptr, &PartRecord_Release},
    {TYPE_BUTTON_PART, &ButtonPart_Create, nullptr, &ButtonPart_ReleaseRecord},
    {TYPE_LAMP_PART, &LampPart_Create, nullptr, &LampPart_ReleaseRecord},
    {TYPE_LABEL_PART, &LabelPart_Create, nullptr, &PartRecord_Release},
    {TYPE_CHECK_BOX_PART, &CheckBoxPart_Create, nullptr, &PartRecord_Release},
    {TYPE_RADIO_BUTTON_PART, &RadioButtonPart_Create, nullptr, &PartRecord_Release},
    {TYPE_BAR_GRAPH_PART, &BarGraphPart_Create, nullptr, &PartRecord_Release},
    {TYPE_IMAGE_TEXT_PART, &ImageTextPart_Create, nullptr, &ImageTextPart_ReleaseRecord},
    {TYPE_RECT_FIGURE, &RectFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_ELLIPSE_FIGURE, &EllipseFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_PIE_FIGURE, &PieFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_POLYGON_FIGURE, &PolygonFigure_Create, nullptr, &PolygonFigure_ReleaseRecord},
    {TYPE_ROUND_RECT_FIGURE, &RoundRectFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_LINE_FIGURE, &LineFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_POLYLINE_FIGURE, &PolylineFigure_Create, nullptr, &PolylineFigure_ReleaseRecord},
    {TYPE_ARC_FIGURE, &ArcFigure_Create, nullptr, &PartRecord_Release},
    {TYPE_SCROLL_BAR_PART, &ScrollBarPart_Create, nullptr, &PartRecord_Release},
    {TYPE_LIST_BOX_PART, &ListBoxPart_Create, nullptr, &ListBoxPart_ReleaseRecord},
    {TYPE_TABLE_PART, &TablePart_Create, nullptr, &TablePart_ReleaseRecord},
    {TYPE_TEXT_PART, &TextPart_Create, nullptr, &TextPart_ReleaseRecord},
    {TYPE_TICKER_PART, &TickerPart_Create, nullptr, &TickerPart_ReleaseRecord},
    {TYPE_EDIT_BOX_PART, &EditBoxPart_Create, nullptr, &EditBoxPart_ReleaseRecord},
    {TYPE_IME_EDIT_PART, &ImeEditPart_Create, nullptr, &EditBoxPart_ReleaseRecord},
};

}  // namespace

// A linear scan in table order that answers the first matching row, so if a type code appeared
// twice only its first row would ever be found; with 23 rows the scan stays short.
const PartTypeEntry* PartTypeFind(uint16_t type) {
  for (const PartTypeEntry& entry : kPartTypes) {
    if (entry.type == type) {
      return &entry;
    }
  }
  return nullptr;
}

// Goes straight to GuiObject_Free and skips Destroy, so the record never reaches the engine;
// classes whose CopyTo duplicated buffers have their own release rows instead.
void PartRecord_Release(GuiObject* record) { GuiObject_Free(record); }
