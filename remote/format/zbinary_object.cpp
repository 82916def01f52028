/*
 * Measures, writes or reads GUI object records for the update stream. ZBinaryUpdateGuiObject picks
 * a class codec from the type number and flag, and checks that the record really is of that class.
 * The class codec then runs its fields through one shared cursor. The blank part, for instance, is
 * ZBinaryGuiObject's 36-byte common header followed by ZBinaryPartBase's 34 bytes. Fields are
 * chained so that the first nonzero result skips the rest and is returned, and fields read before
 * it stay stored in the record.
 */
#include "remote/format/zbinary_object.h"

#include "engine/objects/container_base.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/part_base.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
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
#include "engine/parts/spin_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

namespace {

// The record must be of the class its type is built as (or a subclass of it).
template <class T>
int32_t As(int32_t mode, GuiObject* record, ZBinaryCursor* cursor,
           int32_t (*codec)(int32_t, T*, ZBinaryCursor*)) {
  // A record of another class answers ZCOMM_ERR_ARGUMENT before the codec runs, so the cursor has
  // not moved and nothing is logged for it.
  T* typed = dynamic_cast<T*>(record);
  if (typed == nullptr) return ZCOMM_ERR_ARGUMENT;
  return codec(mode, typed, cursor);
}

}  // namespace

// Wire layout, 36 bytes in all: type, id, x, y, width and height as u16 (12 bytes), flags u32
// (16), pool and subPool u8 (18), layer u16 (20), layerMasks u32 (24), paintState and
// activeRectSet u16 (28), then the 8-byte rectangle (36).
int32_t ZBinaryGuiObject(int32_t mode, GuiObject* object, ZBinaryCursor* cursor,
                         uint16_t* typeRead) {
  static constexpr const char* kCodec = "ZBinaryGuiObject";
  // A reader compares the type and drops the pool bytes: the record keeps its
  // class's type and stays in pool 8, whatever a peer says.
  uint16_t type = object->type;
  uint8_t pool = object->pool;
  uint8_t subPool = object->subPool;
  // Type, pool and subPool go through locals, so a read consumes their bytes without storing them
  // in the record; the type leaves only through typeRead.
  int32_t r = U16(mode, &type, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->id, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->x, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->y, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->width, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->height, cursor, kCodec);
  if (r == 0) r = U32(mode, &object->flags, cursor, kCodec);
  if (r == 0) r = U8(mode, &pool, cursor, kCodec);
  if (r == 0) r = U8(mode, &subPool, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->layer, cursor, kCodec);
  if (r == 0) r = U32(mode, &object->layerMasks, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->paintState, cursor, kCodec);
  if (r == 0) r = U16(mode, &object->activeRectSet, cursor, kCodec);
  if (r == 0) r = ZBinaryRect(mode, &object->activeRect, cursor);
  // typeRead is set only after the whole header was read; a failure anywhere leaves *typeRead as
  // it was.
  if (r == 0 && mode == ZBINARY_READ && typeRead != nullptr) *typeRead = type;
  return r;
}

// Blink block (6), blink phase (1), then caption scroll state (27), 34 bytes; writer and reader
// must keep this order.
int32_t ZBinaryPartBase(int32_t mode, PartBase* part, ZBinaryCursor* cursor) {
  int32_t r = ZBinaryBlinkBlock(mode, &part->blink, cursor);
  if (r == 0) r = U8(mode, &part->blinkPhase, cursor, "ZBinaryPartBase");
  if (r == 0) r = ZBinaryCaptionScrollState(mode, part, cursor);
  return r;
}

// A blank part adds no fields of its own: 36 header bytes plus 34 part bytes, 70 in all.
int32_t ZBinaryBlankPart(int32_t mode, BlankPart* record, ZBinaryCursor* cursor) {
  int32_t r = ZBinaryGuiObject(mode, record, cursor);
  if (r == 0) r = ZBinaryPartBase(mode, record, cursor);
  return r;
}

int32_t ZBinaryUpdateGuiObject(int32_t mode, uint16_t type, uint8_t flag, GuiObject* record,
                               ZBinaryCursor* cursor) {
  // The type test comes before the null test, so a type of 0xE000 or above answers unknown type
  // even when record or cursor is null.
  if (type >= 0xE000) return ZCOMM_ERR_UNKNOWN_TYPE;
  if (record == nullptr || cursor == nullptr) return ZCOMM_ERR_ARGUMENT;
  // Project types are chosen by the flag instead of the switch: flag 1 selects the scroll
  // container codec, and any other flag selects the plain container codec.
  if (ZUpObjIsProjectType(type)) {
    if (flag == 1) return As<ScrollContainer>(mode, record, cursor, ZBinaryScrollContainer);
    return As<ContainerBase>(mode, record, cursor, ZBinaryContainer);
  }
  switch (type) {
    case TYPE_GUI_SYSTEM: return As<GuiSystem>(mode, record, cursor, ZBinaryGuiSystem);
    case TYPE_ZORDER_CONTAINER: return As<ContainerBase>(mode, record, cursor, ZBinaryContainer);
    case TYPE_WINDOW_FRAME: return As<WindowFrame>(mode, record, cursor, ZBinaryWindowFrame);
    case TYPE_PANEL_HOLDER: return As<PanelHolder>(mode, record, cursor, ZBinaryPanelHolder);
    case TYPE_BLANK_PART: return As<BlankPart>(mode, record, cursor, ZBinaryBlankPart);
    case TYPE_BUTTON_PART: return As<ButtonPart>(mode, record, cursor, ZBinaryButtonPart);
    case TYPE_LAMP_PART: return As<LampPart>(mode, record, cursor, ZBinaryLampPart);
    case TYPE_LABEL_PART: return As<LabelPart>(mode, record, cursor, ZBinaryLabelPart);
    case TYPE_EDIT_BOX_PART: return As<EditBoxPart>(mode, record, cursor, ZBinaryEditBoxPart);
    case TYPE_LIST_BOX_PART: return As<ListBoxPart>(mode, record, cursor, ZBinaryListBoxPart);
    case TYPE_CHECK_BOX_PART: return As<CheckBoxPart>(mode, record, cursor, ZBinaryCheckBoxPart);
    case TYPE_RADIO_BUTTON_PART:
      return As<RadioButtonPart>(mode, record, cursor, ZBinaryRadioButtonPart);
    case TYPE_SPIN_PART: return As<SpinPart>(mode, record, cursor, ZBinarySpinPart);
    case TYPE_BAR_GRAPH_PART: return As<BarGraphPart>(mode, record, cursor, ZBinaryBarGraphPart);
    case TYPE_SCROLL_BAR_PART: return As<ScrollBarPart>(mode, record, cursor, ZBinaryScrollBarPart);
    case TYPE_TABLE_PART: return As<TablePart>(mode, record, cursor, ZBinaryTablePart);
    case TYPE_TEXT_PART: return As<TextPart>(mode, record, cursor, ZBinaryTextPart);
    case TYPE_IME_EDIT_PART: return As<ImeEditPart>(mode, record, cursor, ZBinaryImeEditPart);
    case TYPE_TICKER_PART: return As<TickerPart>(mode, record, cursor, ZBinaryTickerPart);
    case TYPE_IMAGE_TEXT_PART: return As<ImageTextPart>(mode, record, cursor, ZBinaryImageTextPart);
    // Rectangle and ellipse records share the FigureBase codec, so both carry the same bytes.
    case TYPE_RECT_FIGURE:
    case TYPE_ELLIPSE_FIGURE: return As<FigureBase>(mode, record, cursor, ZBinaryFigure);
    case TYPE_PIE_FIGURE: return As<PieFigure>(mode, record, cursor, ZBinaryPieFigure);
    case TYPE_POLYGON_FIGURE: return As<PolygonFigure>(mode, record, cursor, ZBinaryPolygonFigure);
    case TYPE_ROUND_RECT_FIGURE:
      return As<RoundRectFigure>(mode, record, cursor, ZBinaryRoundRectFigure);
    case TYPE_LINE_FIGURE: return As<LineFigure>(mode, record, cursor, ZBinaryLineFigure);
    case TYPE_POLYLINE_FIGURE:
      return As<PolylineFigure>(mode, record, cursor, ZBinaryPolylineFigure);
    case TYPE_ARC_FIGURE: return As<ArcFigure>(mode, record, cursor, ZBinaryArcFigure);
    // An unlisted type below 0xE000 also answers unknown type, without touching the cursor.
    default: return ZCOMM_ERR_UNKNOWN_TYPE;
  }
}
