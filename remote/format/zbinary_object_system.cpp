// The object data of the system object, the containers, the window frame, the
// panel holder and the figures. Each codec reaches its class's fields in the order
// they are declared; pointers, lists and buffers stay behind.
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/figure_base.h"
#include "engine/parts/line_figures.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

namespace {

// These adapt the integer codecs to the element form that ZBinaryFixedArray takes, with no codec
// name.
int32_t Byte(int32_t mode, uint8_t* value, ZBinaryCursor* cursor) {
  return ZBinaryUint8(mode, value, cursor);
}
int32_t Half(int32_t mode, uint16_t* value, ZBinaryCursor* cursor) {
  return ZBinaryUint16(mode, value, cursor);
}
int32_t Word(int32_t mode, uint32_t* value, ZBinaryCursor* cursor) {
  return ZBinaryUint32(mode, value, cursor);
}

// A 64-bit clock as two u32, high word first (the layout of a 32-bit peer's
// two words).
int32_t Clock(int32_t mode, uint64_t* value, ZBinaryCursor* cursor, const char* codec) {
  // For example, 0x0000000100000002 goes as high 1, then low 2. On read, *value is rebuilt only
  // when both words came through.
  uint32_t high = static_cast<uint32_t>(*value >> 32);
  uint32_t low = static_cast<uint32_t>(*value);
  int32_t r = U32(mode, &high, cursor, codec);
  if (r == 0) r = U32(mode, &low, cursor, codec);
  if (r == 0 && mode == ZBINARY_READ) *value = (uint64_t{high} << 32) | low;
  return r;
}

// u16 count and the per-layer dirty-region lists.
int32_t LayerDirtyLists(int32_t mode, DirtyRegionList* lists, ZBinaryCursor* cursor,
                        const char* codec) {
  // Each of the OBJ_MAX_LAYER lists goes through ZBinaryQuadTable in turn.
  return ZBinaryFixedArray(mode, lists, OBJ_MAX_LAYER, ZBinaryQuadTable, cursor, codec);
}

// The pen of either figure base: u32 colour, u16 width, u16 line style.
template <class Figure>
int32_t Pen(int32_t mode, Figure* figure, ZBinaryCursor* cursor, const char* codec) {
  // The template serves both FigureBase and LineFigureBase, which share these three field names.
  int32_t r = U32(mode, &figure->penColor, cursor, codec);
  if (r == 0) r = U16(mode, &figure->penWidth, cursor, codec);
  if (r == 0) r = U16(mode, &figure->lineStyle, cursor, codec);
  return r;
}

// A line figure's blocks: GuiObject and pen.
int32_t LineFigureBlocks(int32_t mode, LineFigureBase* figure, ZBinaryCursor* cursor,
                         const char* codec) {
  // Line figures stop at the pen. Closed figures add a fill after it in ZBinaryFigure.
  int32_t r = ZBinaryGuiObject(mode, figure, cursor);
  if (r == 0) r = Pen(mode, figure, cursor, codec);
  return r;
}

}  // namespace

int32_t ZBinaryStackContainer(int32_t mode, ContainerBase* container, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryStackContainer";
  // This block starts with no GuiObject block; ZBinaryContainer sends that first.
  int32_t r = ZBinaryAppearance(mode, &container->background, cursor);
  if (r == 0) r = U32(mode, &container->blinkOnTime, cursor, kCodec);
  if (r == 0) r = U32(mode, &container->blinkOffTime, cursor, kCodec);
  // The blink clock takes 8 bytes, high word first.
  if (r == 0) r = Clock(mode, &container->blinkClock, cursor, kCodec);
  if (r == 0) r = ZBinaryQuadTable(mode, &container->dirtyList, cursor);
  if (r == 0) r = LayerDirtyLists(mode, container->layerDirtyLists, cursor, kCodec);
  if (r == 0) r = U16(mode, &container->localeChanged, cursor, kCodec);
  if (r == 0) r = U8(mode, &container->blinkPhase, cursor, kCodec);
  if (r == 0) r = U8(mode, &container->pressTracking, cursor, kCodec);
  // After a failure, the remaining margins are skipped and r keeps the first failure.
  for (uint16_t& margin : container->margins) {
    if (r == 0) r = U16(mode, &margin, cursor, kCodec);
  }
  return r;
}

int32_t ZBinaryStackContainerEx(int32_t mode, ScrollContainer* container, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryStackContainerEx";
  // These are the page-holding fields, sent after the container block by ZBinaryScrollContainer.
  int32_t r = U32(mode, &container->pageIndex, cursor, kCodec);
  if (r == 0) r = U32(mode, &container->pageCount, cursor, kCodec);
  if (r == 0) r = U16(mode, &container->scrollX, cursor, kCodec);
  if (r == 0) r = U16(mode, &container->scrollY, cursor, kCodec);
  return r;
}

int32_t ZBinaryContainer(int32_t mode, ContainerBase* record, ZBinaryCursor* cursor) {
  // The container block is skipped if the GuiObject block fails.
  int32_t r = ZBinaryGuiObject(mode, record, cursor);
  if (r == 0) r = ZBinaryStackContainer(mode, record, cursor);
  return r;
}

int32_t ZBinaryScrollContainer(int32_t mode, ScrollContainer* record, ZBinaryCursor* cursor) {
  // This chain gives GuiObject, then the container block, then the 12 bytes of page-holding
  // fields.
  int32_t r = ZBinaryContainer(mode, record, cursor);
  if (r == 0) r = ZBinaryStackContainerEx(mode, record, cursor);
  return r;
}

int32_t ZBinaryPanelHolder(int32_t mode, PanelHolder* record, ZBinaryCursor* cursor) {
  // A panel holder is the page-holding layout plus a u32 panel id.
  int32_t r = ZBinaryScrollContainer(mode, record, cursor);
  if (r == 0) r = U32(mode, &record->panelId, cursor, "ZBinaryPanelHolder");
  return r;
}

int32_t ZBinaryWindowFrame(int32_t mode, WindowFrame* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryWindowFrame";
  // A window frame carries no container block: its three u16 follow the GuiObject block directly.
  int32_t r = ZBinaryGuiObject(mode, record, cursor);
  if (r == 0) r = U16(mode, &record->titleId, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->modalResult, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->localeMark, cursor, kCodec);
  return r;
}

int32_t ZBinaryGuiSystem(int32_t mode, GuiSystem* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryGuiSystem";
  // The fields run in order, each only while all earlier ones succeeded.
  int32_t r = ZBinaryGuiObject(mode, record, cursor);
  if (r == 0) r = ZBinaryAppearance(mode, &record->background, cursor);
  if (r == 0) r = U16(mode, &record->systemFont, cursor, kCodec);
  if (r == 0)
    r = ZBinaryFixedArray(mode, record->layerAttributes, SYSTEM_LAYER_TABLE_SIZE, Half, cursor,
                          kCodec);
  // There are four colour tables of SYSTEM_LAYER_TABLE_SIZE u32 each, sent in order 1 to 4.
  for (uint32_t* colours :
       {record->layerColors1, record->layerColors2, record->layerColors3, record->layerColors4}) {
    if (r == 0) r = ZBinaryFixedArray(mode, colours, SYSTEM_LAYER_TABLE_SIZE, Word, cursor, kCodec);
  }
  // The pop-up stack goes whole, its own GuiObject block included.
  if (r == 0) r = ZBinaryContainer(mode, &record->popupStack, cursor);
  // The dirty rectangle follows the pop-up stack's complete container data.
  if (r == 0) r = ZBinaryRect(mode, &record->dirtyRect, cursor);
  if (r == 0)
    r = ZBinaryFixedArray(mode, record->screenSlots, SYSTEM_SCREEN_SLOTS, Byte, cursor, kCodec);
  if (r == 0)
    r = ZBinaryFixedArray(mode, record->popupSlots, SYSTEM_POPUP_SLOTS, Byte, cursor, kCodec);
  if (r == 0) r = U32(mode, &record->runFlags, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->paletteSize, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->paletteId, cursor, kCodec);
  if (r == 0) r = U8(mode, &record->dirty, cursor, kCodec);
  if (r == 0) r = U8(mode, &record->forwardMode, cursor, kCodec);
  if (r == 0) r = U8(mode, &record->defaultPressTracking, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->layerCount, cursor, kCodec);
  if (r == 0) r = ZBinaryFixedArray(mode, record->layerDirty, OBJ_MAX_LAYER, Byte, cursor, kCodec);
  if (r == 0)
    r = ZBinaryFixedArray(mode, record->layerDirtyRects, OBJ_MAX_LAYER, ZBinaryRect, cursor,
                          kCodec);
  // The global dirty list comes before the per-layer lists, as in the container block.
  if (r == 0) r = ZBinaryQuadTable(mode, &record->dirtyList, cursor);
  if (r == 0) r = LayerDirtyLists(mode, record->layerDirtyLists, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->systemTimerRunning, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->systemTimerUsers, cursor, kCodec);
  if (r == 0) r = U32(mode, &record->tickPeriod, cursor, kCodec);
  if (r == 0) r = U8(mode, &record->caretMode, cursor, kCodec);
  if (r == 0) r = U8(mode, &record->openScreenGuard, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->pressCancelMask, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->pressCancelRequests, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->lastPointerX, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->lastPointerY, cursor, kCodec);
  if (r == 0) r = U32(mode, &record->pendingEvents, cursor, kCodec);
  return r;
}

int32_t ZBinaryFigure(int32_t mode, FigureBase* record, ZBinaryCursor* cursor) {
  // Closed figures send GuiObject, then the pen, then the fill. The pie, round rectangle and
  // polygon build on this.
  int32_t r = ZBinaryGuiObject(mode, record, cursor);
  if (r == 0) r = Pen(mode, record, cursor, "ZBinaryFigure");
  if (r == 0) r = ZBinaryFill(mode, &record->fill, cursor);
  return r;
}

int32_t ZBinaryPieFigure(int32_t mode, PieFigure* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryPieFigure";
  // The pie's two angles follow the closed-figure data, fill included.
  int32_t r = ZBinaryFigure(mode, record, cursor);
  if (r == 0) r = U16(mode, &record->startAngle, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->endAngle, cursor, kCodec);
  return r;
}

int32_t ZBinaryRoundRectFigure(int32_t mode, RoundRectFigure* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryRoundRectFigure";
  int32_t r = ZBinaryFigure(mode, record, cursor);
  if (r == 0) r = U16(mode, &record->radiusX, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->radiusY, cursor, kCodec);
  return r;
}

int32_t ZBinaryPolygonFigure(int32_t mode, PolygonFigure* record, ZBinaryCursor* cursor) {
  int32_t r = ZBinaryFigure(mode, record, cursor);
  // On read, the point list is allocated in pool 8 through ZUpObjAlloc.
  if (r == 0) r = ZBinaryPointList(mode, &record->points, ZUpObjAlloc, cursor);
  return r;
}

int32_t ZBinaryLineFigure(int32_t mode, LineFigure* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryLineFigure";
  // A line has no fill: its two points follow the pen directly.
  int32_t r = LineFigureBlocks(mode, record, cursor, kCodec);
  if (r == 0) r = ZBinaryPoint(mode, &record->start, cursor);
  if (r == 0) r = ZBinaryPoint(mode, &record->end, cursor);
  return r;
}

int32_t ZBinaryPolylineFigure(int32_t mode, PolylineFigure* record, ZBinaryCursor* cursor) {
  int32_t r = LineFigureBlocks(mode, record, cursor, "ZBinaryPolylineFigure");
  // The points come after the pen and are allocated in pool 8 on read.
  if (r == 0) r = ZBinaryPointList(mode, &record->points, ZUpObjAlloc, cursor);
  return r;
}

int32_t ZBinaryArcFigure(int32_t mode, ArcFigure* record, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryArcFigure";
  // Unlike the pie, the arc sends its angles straight after the pen, with no fill.
  int32_t r = LineFigureBlocks(mode, record, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->startAngle, cursor, kCodec);
  if (r == 0) r = U16(mode, &record->endAngle, cursor, kCodec);
  return r;
}
