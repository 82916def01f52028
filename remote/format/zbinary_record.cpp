/*
 * Encodes the creation record of each object type with one function per type that measures, writes
 * or reads it, depending on mode, through a shared cursor. A type code is resolved under a page
 * kind to an entry of a fixed type table. That entry gives the struct's size, a constructor on the
 * ZMemAlloc heap, the typed codec and an optional release for nested blocks; project types resolve
 * to the container's entry. The public entry points all go through that resolution.
 * ZBinaryObjectRecord needs the record to carry the type code it is asked for, so records come
 * from ZBinaryNewObjectRecord or the project. Each per-type codec chains field steps through
 * Fields, which keeps the first failure, and records that extend another run the base codec first.
 */
#include "remote/format/zbinary_record.h"

#include <new>
#include <type_traits>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/figure_base.h"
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

namespace {

// Runs a record's fields in wire order, stopping at the first failure.
class Fields {
 public:
  // mode_ selects measure, write or read for every step; codec_ is only the name handed to
  // ZBinaryDamage, so damage reports name the per-type codec that met it.
  Fields(int32_t mode, ZBinaryCursor* cursor, const char* codec)
      : mode_(mode), cursor_(cursor), codec_(codec) {}

  // 0 while every step so far has succeeded, otherwise the first failing step's result; the
  // per-type codecs return it as their own.
  int32_t result() const { return result_; }

  // Each step runs only while result_ is still 0, so after a failure the rest of the chain touches
  // neither the record nor the cursor, and the first error is what comes out.
  template <class F>
  Fields& U8(F* field) {
    if (result_ == 0) result_ = zbinary_fields::U8(mode_, field, cursor_, codec_);
    return *this;
  }
  template <class F>
  Fields& U16(F* field) {
    if (result_ == 0) result_ = zbinary_fields::U16(mode_, field, cursor_, codec_);
    return *this;
  }
  template <class F>
  Fields& U32(F* field) {
    if (result_ == 0) result_ = zbinary_fields::U32(mode_, field, cursor_, codec_);
    return *this;
  }
  // Any codec of (mode, value, cursor).
  template <class T, class Codec>
  Fields& With(Codec codec, T* value) {
    // Fill, Look, Layout, Scroll and Blink all come down here; the codec's own result becomes the
    // chain's result.
    if (result_ == 0) result_ = codec(mode_, value, cursor_);
    return *this;
  }
  Fields& Fill(FillStyle* fill) { return With(ZBinaryFill, fill); }
  Fields& Look(BackgroundBlock* look) { return With(ZBinaryAppearance, look); }
  Fields& Layout(TextLayout* layout) { return With(ZBinaryTextStyle, layout); }
  Fields& Scroll(CaptionScrollBlock* scroll) { return With(ZBinaryCaptionScroll, scroll); }
  Fields& Blink(PartBlinkBlock* blink) { return With(ZBinaryBlinkBlock, blink); }
  // On read the point block is allocated with ZMemAlloc and held by the record; ReleasePolygon and
  // ReleasePolyline free it.
  Fields& Points(PointList* list) {
    if (result_ == 0) result_ = ZBinaryPointList(mode_, list, ZMemAlloc, cursor_);
    return *this;
  }
  // The header; a reader keeps the record's own type and refuses another.
  Fields& Header(ObjectRecordHeader* record) {
    // A chain that already failed reads no header and leaves the record's type untouched.
    if (result_ != 0) return *this;
    // Saved because the header codec overwrites the type field on read.
    const uint16_t type = record->type;
    result_ = ZBinaryObjectRecordHeader(mode_, record, cursor_);
    // Restored first so the record keeps the struct type it was built as, which Typed's casts and
    // ZBinaryFreeObjectRecord rely on. The damage report only replaces a success: if the header
    // codec itself failed, its error stands. E.g. a record made for TYPE_BUTTON_PART that reads a
    // header carrying TYPE_LABEL_PART keeps TYPE_BUTTON_PART, and the chain fails.
    if (record->type != type) {
      const uint16_t read = record->type;
      record->type = type;
      if (result_ == 0) result_ = ZBinaryDamage(cursor_, codec_, "header of another type", read);
    }
    return *this;
  }
  // A base record's codec, run first.
  template <class B>
  Fields& Then(int32_t (*codec)(int32_t, B*, ZBinaryCursor*), B* record) {
    // B comes from the codec's parameter type and the derived record converts to B*, so the base
    // codec covers the header and the base fields; the derived codec must not call Header again.
    return With(codec, record);
  }
  // Adopts a result computed outside the chain, such as a nested Fields run in LinePenRecord or an
  // array codec, but only while no earlier step failed.
  Fields& Set(int32_t result) {
    if (result_ == 0) result_ = result;
    return *this;
  }

 private:
  int32_t mode_;
  ZBinaryCursor* cursor_;
  const char* codec_;
  int32_t result_ = 0;
};

// The pen fields every line figure starts with, header included.
int32_t LinePenRecord(int32_t mode, LineFigureRecord* record, ZBinaryCursor* cursor,
                      const char* codec) {
  // Shared by the line, polyline and arc codecs; passing the caller's codec name means a header of
  // another type is reported under that caller. Unlike ZBinaryFigureRecord, no fill follows the
  // pen.
  Fields f(mode, cursor, codec);
  return f.Header(record)
      .U32(&record->penColor)
      .U16(&record->penWidth)
      .U16(&record->lineStyle)
      .result();
}

// ---- the type table ----

struct RecordType {
  // sizeof the struct the type is read into; this is what ZBinaryGetObjectRecordSize reports.
  uint32_t size = 0;
  // Returns a value-initialized record on the ZMemAlloc heap, or null when allocation fails.
  ObjectRecordHeader* (*make)() = nullptr;
  // Casts the header pointer to the entry's struct, so it may only be given records built for that
  // entry.
  int32_t (*codec)(int32_t, ObjectRecordHeader*, ZBinaryCursor*) = nullptr;
  void (*release)(ObjectRecordHeader*) = nullptr;  // what a read allocated
};

template <class R>
ObjectRecordHeader* Make() {
  // ZBinaryFreeObjectRecord hands the block to ZMemFree without running a destructor, so only
  // types whose destruction does nothing may be built here.
  static_assert(std::is_trivially_destructible_v<R>, "a record is freed as a block");
  void* block = ZMemAlloc(sizeof(R));
  // R{} value-initializes, so each field starts zero or at its default member value; the caller
  // sets the type afterwards.
  return block == nullptr ? nullptr : new (block) R{};
}

// Gives every entry the same codec signature so the table can hold one pointer type.
template <class R, int32_t (*Codec)(int32_t, R*, ZBinaryCursor*)>
int32_t Typed(int32_t mode, ObjectRecordHeader* record, ZBinaryCursor* cursor) {
  // The record was built as R for its type (ZBinaryNewObjectRecord, or the project).
  return Codec(mode, static_cast<R*>(record), cursor);
}

// The release defaults to none; in the table below only the lamp, polygon and polyline entries
// pass one.
template <class R, int32_t (*Codec)(int32_t, R*, ZBinaryCursor*)>
constexpr RecordType Entry(void (*release)(ObjectRecordHeader*) = nullptr) {
  return RecordType{sizeof(R), Make<R>, Typed<R, Codec>, release};
}

// Frees the state table and palette ids a read allocated, whether or not the read completed, and
// nulls them so the record holds no dangling pointers before its block is freed.
void ReleaseLamp(ObjectRecordHeader* record) {
  auto* lamp = static_cast<LampPartRecord*>(record);
  // The fields are pointers to const, so the casts are needed to hand them to ZMemFree.
  ZMemFree(const_cast<BackgroundBlock*>(lamp->stateTable));
  ZMemFree(const_cast<uint16_t*>(lamp->paletteIds));
  lamp->stateTable = nullptr;
  lamp->paletteIds = nullptr;
}
// Frees the point block ZBinaryPointList allocated on read; ReleasePolyline does the same for the
// polyline's list.
void ReleasePolygon(ObjectRecordHeader* record) {
  auto* polygon = static_cast<PolygonFigureRecord*>(record);
  ZMemFree(polygon->points.points);
  polygon->points.points = nullptr;
}
void ReleasePolyline(ObjectRecordHeader* record) {
  auto* polyline = static_cast<PolylineFigureRecord*>(record);
  ZMemFree(polyline->points.points);
  polyline->points.points = nullptr;
}

// The record of a known type code; project types are not in it. Null for the others.
const RecordType* TypeOf(uint16_t type) {
  // Function-local constexpr entries live for the whole program, so the pointers returned below
  // stay valid for callers to keep.
  static constexpr RecordType kGuiSystem = Entry<SystemConfigRecord, ZBinaryGuiSystemRecord>();
  static constexpr RecordType kContainer = Entry<ContainerRecord, ZBinaryContainerRecord>();
  static constexpr RecordType kWindowFrame = Entry<WindowFrameRecord, ZBinaryWindowFrameRecord>();
  static constexpr RecordType kPanelHolder = Entry<PanelHolderRecord, ZBinaryPanelHolderRecord>();
  static constexpr RecordType kBlank = Entry<ObjectRecordHeader, ZBinaryBlankPartRecord>();
  static constexpr RecordType kButton = Entry<ButtonPartRecord, ZBinaryButtonPartRecord>();
  static constexpr RecordType kLamp = Entry<LampPartRecord, ZBinaryLampPartRecord>(ReleaseLamp);
  static constexpr RecordType kLabel = Entry<LabelPartRecord, ZBinaryLabelPartRecord>();
  static constexpr RecordType kEditBox = Entry<EditBoxPartRecord, ZBinaryEditBoxPartRecord>();
  static constexpr RecordType kListBox = Entry<ListBoxPartRecord, ZBinaryListBoxPartRecord>();
  static constexpr RecordType kCheckBox = Entry<CheckBoxPartRecord, ZBinaryCheckBoxPartRecord>();
  static constexpr RecordType kRadioButton =
      Entry<RadioButtonPartRecord, ZBinaryRadioButtonPartRecord>();
  static constexpr RecordType kSpin = Entry<SpinPartRecord, ZBinarySpinPartRecord>();
  static constexpr RecordType kBarGraph = Entry<BarGraphPartRecord, ZBinaryBarGraphPartRecord>();
  static constexpr RecordType kScrollBar = Entry<ScrollBarPartRecord, ZBinaryScrollBarPartRecord>();
  static constexpr RecordType kTable = Entry<TablePartRecord, ZBinaryTablePartRecord>();
  static constexpr RecordType kText = Entry<TextPartRecord, ZBinaryTextPartRecord>();
  static constexpr RecordType kImeEdit = Entry<ImeEditPartRecord, ZBinaryImeEditPartRecord>();
  static constexpr RecordType kTicker = Entry<TickerPartRecord, ZBinaryTickerPartRecord>();
  static constexpr RecordType kImageText = Entry<ImageTextPartRecord, ZBinaryImageTextPartRecord>();
  static constexpr RecordType kFigure = Entry<FigureRecord, ZBinaryFigureRecord>();
  static constexpr RecordType kPie = Entry<PieFigureRecord, ZBinaryPieFigureRecord>();
  static constexpr RecordType kPolygon =
      Entry<PolygonFigureRecord, ZBinaryPolygonFigureRecord>(ReleasePolygon);
  static constexpr RecordType kRoundRect =
      Entry<RoundRectFigureRecord, ZBinaryRoundRectFigureRecord>();
  static constexpr RecordType kLine = Entry<LineFigurePointsRecord, ZBinaryLineFigureRecord>();
  static constexpr RecordType kPolyline =
      Entry<PolylineFigureRecord, ZBinaryPolylineFigureRecord>(ReleasePolyline);
  static constexpr RecordType kArc = Entry<ArcFigureRecord, ZBinaryArcFigureRecord>();
  switch (type) {
    case TYPE_GUI_SYSTEM: return &kGuiSystem;
    case TYPE_ZORDER_CONTAINER: return &kContainer;
    case TYPE_WINDOW_FRAME: return &kWindowFrame;
    case TYPE_PANEL_HOLDER: return &kPanelHolder;
    case TYPE_BLANK_PART: return &kBlank;
    case TYPE_BUTTON_PART: return &kButton;
    case TYPE_LAMP_PART: return &kLamp;
    case TYPE_LABEL_PART: return &kLabel;
    case TYPE_EDIT_BOX_PART: return &kEditBox;
    case TYPE_LIST_BOX_PART: return &kListBox;
    case TYPE_CHECK_BOX_PART: return &kCheckBox;
    case TYPE_RADIO_BUTTON_PART: return &kRadioButton;
    case TYPE_SPIN_PART: return &kSpin;
    case TYPE_BAR_GRAPH_PART: return &kBarGraph;
    case TYPE_SCROLL_BAR_PART: return &kScrollBar;
    case TYPE_TABLE_PART: return &kTable;
    case TYPE_TEXT_PART: return &kText;
    case TYPE_IME_EDIT_PART: return &kImeEdit;
    case TYPE_TICKER_PART: return &kTicker;
    case TYPE_IMAGE_TEXT_PART: return &kImageText;
    // Rectangles and ellipses share one struct and codec; only the type code tells them apart.
    case TYPE_RECT_FIGURE:
    case TYPE_ELLIPSE_FIGURE: return &kFigure;
    case TYPE_PIE_FIGURE: return &kPie;
    case TYPE_POLYGON_FIGURE: return &kPolygon;
    case TYPE_ROUND_RECT_FIGURE: return &kRoundRect;
    case TYPE_LINE_FIGURE: return &kLine;
    case TYPE_POLYLINE_FIGURE: return &kPolyline;
    case TYPE_ARC_FIGURE: return &kArc;
    // Project types also land here; RecordOf maps them to the container entry before calling this.
    default: return nullptr;
  }
}

// The record of a type under a page kind. *none: a project type the kind has no
// record for. Null with *none false: a type without record.
const RecordType* RecordOf(uint16_t type, uint16_t pageKind, bool* none) {
  *none = false;
  // Checked before the project-type test, so codes from 0xE000 up report an unknown type under any
  // page kind.
  if (type >= 0xE000) return nullptr;
  // A project type has no struct of its own and is read as a container record. E.g. under page
  // kind 0x100 it gets the container entry; under 0x101 *none is set, and the callers treat it as
  // having no record rather than as unknown.
  if (ZUpObjIsProjectType(type)) {
    if (!ZBinaryPageKindHoldsProjectTypes(pageKind)) {
      *none = true;
      return nullptr;
    }
    return TypeOf(TYPE_ZORDER_CONTAINER);
  }
  return TypeOf(type);
}

// Adapts ZBinaryObjectRecord to the hook table's void* record parameter.
int32_t HookCodec(int32_t mode, uint16_t pageKind, uint16_t type, void* record,
                  ZBinaryCursor* cursor) {
  return ZBinaryObjectRecord(mode, pageKind, type, static_cast<ObjectRecordHeader*>(record),
                             cursor);
}

}  // namespace

// Exactly five page kinds qualify: 0x100, 0x103, 0x106, 0x107 and 0x108; any other value, such as
// 0x101, does not.
bool ZBinaryPageKindHoldsProjectTypes(uint16_t pageKind) {
  return pageKind == 0x100 || pageKind == 0x103 || pageKind == 0x106 || pageKind == 0x107 ||
         pageKind == 0x108;
}

int32_t ZBinaryObjectRecord(int32_t mode, uint16_t pageKind, uint16_t type,
                            ObjectRecordHeader* record, ZBinaryCursor* cursor) {
  // Checks run in this order, so a project type under a page kind without project types fails with
  // ZCOMM_ERR_FAILURE even when record or cursor is null.
  bool none = false;
  const RecordType* recordType = RecordOf(type, pageKind, &none);
  if (none) return ZCOMM_ERR_FAILURE;
  if (recordType == nullptr) return ZCOMM_ERR_UNKNOWN_TYPE;
  if (record == nullptr || cursor == nullptr) return ZCOMM_ERR_ARGUMENT;
  // The entry is chosen by the type argument, but its codec casts the record by that entry, so a
  // record of another type would be handled as the wrong struct; the mismatch is logged and
  // refused.
  if (record->type != type) {
    LOG_ERROR("ZCOMM", "ZBinaryObjectRecord: record of type 0x%04x given for type 0x%04x",
              record->type, type);
    return ZCOMM_ERR_ARGUMENT;
  }
  // The entry's codec casts to its struct and runs that type's field chain; its result is returned
  // unchanged.
  return recordType->codec(mode, record, cursor);
}

int32_t ZBinaryGetObjectRecordSize(uint16_t type, uint16_t pageKind, uint32_t* size) {
  if (size == nullptr) {
    LOG_ERROR("ZCOMM", "ZBinaryGetObjectRecordSize - pSize=NULL");
    return ZCOMM_ERR_ARGUMENT;
  }
  bool none = false;
  const RecordType* recordType = RecordOf(type, pageKind, &none);
  // Returns success without storing, so *size keeps whatever the caller put there.
  if (none) return 0;
  if (recordType == nullptr) return ZCOMM_ERR_UNKNOWN_TYPE;
  *size = recordType->size;
  return 0;
}

int32_t ZBinaryNewObjectRecord(uint16_t type, uint16_t pageKind, ObjectRecordHeader** record) {
  if (record == nullptr) return ZCOMM_ERR_ARGUMENT;
  *record = nullptr;
  bool none = false;
  const RecordType* recordType = RecordOf(type, pageKind, &none);
  // *record was nulled above, so every early return leaves the caller holding null, including this
  // success with no record.
  if (none) return 0;
  if (recordType == nullptr) return ZCOMM_ERR_UNKNOWN_TYPE;
  // Value-initialized by the entry's Make, so the type field is 0 until it is set below.
  ObjectRecordHeader* made = recordType->make();
  if (made == nullptr) return ZCOMM_ERR_NO_MEMORY;
  // Stores the requested code, not the struct's: a project type keeps its own code inside a
  // container record, and that is what ZBinaryObjectRecord later compares.
  made->type = type;
  *record = made;
  return 0;
}

void ZBinaryFreeObjectRecord(ObjectRecordHeader* record) {
  if (record == nullptr) return;
  bool none = false;
  // Any page kind with project types: a project type's record is a container's.
  const RecordType* recordType = RecordOf(record->type, 0x100, &none);
  // A type with no entry, or an entry without a release, has only its block freed; the block
  // itself is freed in every case.
  if (recordType != nullptr && recordType->release != nullptr) recordType->release(record);
  ZMemFree(record);
}

const ZBinaryRecordHooks& ZBinaryObjectRecordHooks() {
  // Built once on first call; the three entries are given in the order codec, create, release.
  static const ZBinaryRecordHooks hooks{HookCodec, ZBinaryNewObjectRecord, ZBinaryFreeObjectRecord};
  return hooks;
}

// ---- per type ----

int32_t ZBinaryGuiSystemRecord(int32_t mode, SystemConfigRecord* r, ZBinaryCursor* cursor) {
  // The steps' order is the wire order, so measurer, writer and reader must run the same sequence;
  // reordering changes the bytes both sides expect.
  Fields f(mode, cursor, "ZBinaryGuiSystemRecord");
  return f.Header(r)
      .Look(&r->background)
      .U16(&r->systemFont)
      .U16(&r->layerAttribute)
      .U32(&r->layerColor1)
      .U32(&r->layerColor2)
      .U32(&r->layerColor3)
      .U32(&r->layerColor4)
      .U16(&r->paletteSize)
      .U16(&r->paletteId)
      .U16(&r->layerCount)
      .U32(&r->tickPeriod)
      .U8(&r->caretMode)
      .U32(&r->reserved)
      .result();
}

int32_t ZBinaryContainerRecord(int32_t mode, ContainerRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryContainerRecord");
  // Also serves every project type, which RecordOf maps to this entry.
  return f.Header(r).Look(&r->background).U32(&r->blinkOnTime).U32(&r->blinkOffTime).result();
}

int32_t ZBinaryWindowFrameRecord(int32_t mode, WindowFrameRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryWindowFrameRecord");
  return f.Header(r).U16(&r->titleId).result();
}

int32_t ZBinaryPanelHolderRecord(int32_t mode, PanelHolderRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryPanelHolderRecord");
  // The container codec handles the header and container fields, so panelId follows the blink off
  // time directly.
  return f.Then<ContainerRecord>(ZBinaryContainerRecord, r).U32(&r->panelId).result();
}

int32_t ZBinaryBlankPartRecord(int32_t mode, ObjectRecordHeader* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryBlankPartRecord");
  // A blank part carries the header and nothing more.
  return f.Header(r).result();
}

int32_t ZBinaryButtonPartRecord(int32_t mode, ButtonPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryButtonPartRecord");
  // The four appearances go on the wire in the order on, normal, focus, disabled.
  return f.Header(r)
      .U16(&r->captionId)
      .Layout(&r->captionLayout)
      .U16(&r->fontId)
      .U16(&r->borderStyle)
      .Look(&r->onLook)
      .Look(&r->normalLook)
      .Look(&r->focusLook)
      .Look(&r->disabledLook)
      .U8(&r->kind)
      .U8(&r->shape)
      .U8(&r->focusLookOff)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinaryLampPartRecord(int32_t mode, LampPartRecord* r, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryLampPartRecord";
  Fields f(mode, cursor, kCodec);
  f.Header(r)
      .U16(&r->captionId)
      .Layout(&r->captionLayout)
      .U16(&r->fontId)
      .U16(&r->borderStyleId)
      .U8(&r->shapeKind)
      .U8(&r->stateCount);
  // The state count sizes both arrays, so the chain stops here on failure instead of sizing them
  // from an unread count.
  if (f.result() != 0) return f.result();
  // On read this is the count just decoded. E.g. 3 states mean 3 appearances, then 3 palette ids.
  const uint32_t count = r->stateCount;
  // Stored at once on read, so that a failure leaves them for the release.
  auto* table = const_cast<BackgroundBlock*>(r->stateTable);
  f.Set(ZBinaryArray(mode, &table, count, ZBinaryAppearance, ZMemAlloc, cursor));
  if (mode == ZBINARY_READ) r->stateTable = table;
  if (f.result() != 0) return f.result();
  // Wraps ZBinaryUint16 in the (mode, value, cursor) form that ZBinaryArray's element codec takes.
  auto idCodec = [](int32_t m, uint16_t* id, ZBinaryCursor* c) { return ZBinaryUint16(m, id, c); };
  // Only a measurer or writer takes this branch; a reader always goes to ZBinaryArray, which fills
  // r->paletteIds.
  if (r->paletteIds == nullptr && mode != ZBINARY_READ) {
    // No change palette for any state.
    for (uint32_t i = 0; i < count; ++i) {
      // E.g. 3 states with no id table put 3 zero u16s, 6 bytes, the same size as a real table
      // would take.
      uint16_t none = 0;
      f.Set(idCodec(mode, &none, cursor));
    }
  } else {
    auto* ids = const_cast<uint16_t*>(r->paletteIds);
    f.Set(ZBinaryArray(mode, &ids, count, idCodec, ZMemAlloc, cursor));
    // Stored at once like the state table, so ReleaseLamp frees it after a later failure.
    if (mode == ZBINARY_READ) r->paletteIds = ids;
  }
  // Scroll and blink follow the ids; after any failure above these steps do nothing, and the first
  // error is returned.
  return f.Scroll(&r->scroll).Blink(&r->blink).result();
}

int32_t ZBinaryLabelPartRecord(int32_t mode, LabelPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryLabelPartRecord");
  // Caption id, layout and font, then scroll and blink, as in the other captioned parts.
  return f.Header(r)
      .U16(&r->captionId)
      .Layout(&r->captionLayout)
      .U16(&r->fontId)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinaryEditBoxPartRecord(int32_t mode, EditBoxPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryEditBoxPartRecord");
  // The value kind precedes capacity, maximum and minimum; ZBinaryImeEditPartRecord runs this
  // whole chain as its base.
  return f.Header(r)
      .U16(&r->formatId)
      .Layout(&r->textLayout)
      .U16(&r->fontId)
      .U16(&r->acceptedCharsId)
      .U16(&r->borderStyle)
      .U32(&r->backgroundColor)
      .U32(&r->focusBackgroundColor)
      .U32(&r->disabledBackgroundColor)
      .U8(&r->valueKind)
      .U32(&r->capacity)
      .U32(&r->maximum)
      .U32(&r->minimum)
      .U16(&r->backgroundMode)
      .U8(&r->caretStyle)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinaryListBoxPartRecord(int32_t mode, ListBoxPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryListBoxPartRecord");
  // Unlike the captioned parts, the text style comes straight after the header with no caption or
  // string id.
  return f.Header(r)
      .Layout(&r->textStyle)
      .U16(&r->fontId)
      .U16(&r->borderStyleId)
      .U32(&r->backgroundColor)
      .U32(&r->focusedBackgroundColor)
      .U32(&r->disabledBackgroundColor)
      .U32(&r->scrollBarTrackColor)
      .U32(&r->scrollBarArrowColor)
      .U32(&r->scrollBarThumbColor)
      .U8(&r->scrollBarWidth)
      .U32(&r->selectionColor)
      .U16(&r->maxItemCount)
      .result();
}

int32_t ZBinaryCheckBoxPartRecord(int32_t mode, CheckBoxPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryCheckBoxPartRecord");
  return f.Header(r)
      .U16(&r->captionId)
      .Layout(&r->captionLayout)
      .U16(&r->fontId)
      .U8(&r->focusFillOff)
      .U32(&r->focusColor)
      .U32(&r->disabledBoxColor)
      .U32(&r->disabledTextColor)
      .U16(&r->boxSize)
      .U16(&r->borderStyle)
      .U32(&r->boxColor)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinaryRadioButtonPartRecord(int32_t mode, RadioButtonPartRecord* r,
                                     ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryRadioButtonPartRecord");
  // The same steps as the check box, with a u16 group inserted before the mark size.
  return f.Header(r)
      .U16(&r->captionId)
      .Layout(&r->captionLayout)
      .U16(&r->fontId)
      .U8(&r->focusFillOff)
      .U32(&r->focusColor)
      .U32(&r->disabledMarkColor)
      .U32(&r->disabledTextColor)
      .U16(&r->group)
      .U16(&r->markSize)
      .U16(&r->borderStyle)
      .U32(&r->markColor)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinarySpinPartRecord(int32_t mode, SpinPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinarySpinPartRecord");
  // ZBinaryScrollBarPartRecord runs this chain as its base, so any change here also moves the
  // scroll bar's fields.
  return f.Header(r)
      .U16(&r->borderStyleId)
      .U32(&r->arrowColor)
      .U32(&r->trackColor)
      .U32(&r->rangeFirst)
      .U32(&r->rangeSecond)
      .result();
}

int32_t ZBinaryBarGraphPartRecord(int32_t mode, BarGraphPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryBarGraphPartRecord");
  return f.Header(r)
      .Look(&r->barFill)
      .Look(&r->backFill)
      .U8(&r->direction)
      .U16(&r->rangeA)
      .U16(&r->rangeB)
      .result();
}

int32_t ZBinaryScrollBarPartRecord(int32_t mode, ScrollBarPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryScrollBarPartRecord");
  // The spin record, header included, comes first; the scroll bar's own fields follow the spin's
  // second range value.
  return f.Then<SpinPartRecord>(ZBinarySpinPartRecord, r)
      .U8(&r->orientation)
      .U8(&r->imageArrows)
      .U32(&r->triangleColor)
      .U16(&r->firstPressedImage)
      .U16(&r->firstImage)
      .U16(&r->secondPressedImage)
      .U16(&r->secondImage)
      .U32(&r->backgroundColor)
      .U32(&r->pageSize)
      .U32(&r->frameColor)
      .result();
}

int32_t ZBinaryTablePartRecord(int32_t mode, TablePartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryTablePartRecord");
  return f.Header(r)
      .U16(&r->rowCount)
      .U16(&r->columnCount)
      .U16(&r->rowHeight)
      .U16(&r->columnWidth)
      .Fill(&r->cellFill)
      .Layout(&r->cellLayout)
      .Fill(&r->selectedFill)
      .U32(&r->selectedTextColor)
      .U8(&r->selectionLook)
      .U32(&r->gridLineColor)
      .U16(&r->gridLineWidth)
      .U16(&r->gridLineStyle)
      .U16(&r->fontId)
      .U16(&r->borderStyleId)
      .result();
}

int32_t ZBinaryTextPartRecord(int32_t mode, TextPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryTextPartRecord");
  // unused1 and unused2 still take a byte each on the wire, so they stay in the chain to keep
  // later fields in place.
  return f.Header(r)
      .U16(&r->stringId)
      .Layout(&r->textStyle)
      .U16(&r->fontId)
      .U16(&r->borderStyleId)
      .U16(&r->fillPattern)
      .U32(&r->backgroundColor)
      .U8(&r->singleLine)
      .U16(&r->lineGap)
      .U8(&r->unused1)
      .U8(&r->unused2)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .U16(&r->truncation)
      .result();
}

int32_t ZBinaryImeEditPartRecord(int32_t mode, ImeEditPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryImeEditPartRecord");
  // Any change to the edit box chain moves caretColor as well.
  return f.Then<EditBoxPartRecord>(ZBinaryEditBoxPartRecord, r).U32(&r->caretColor).result();
}

int32_t ZBinaryTickerPartRecord(int32_t mode, TickerPartRecord* r, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryTickerPartRecord";
  Fields f(mode, cursor, kCodec);
  // The record's u16 mode and the two bytes after it travel as one word.
  uint32_t displayMode = r->displayMode;
  // On write the local holds the u16 value, so its high half is 0; on read it receives the whole
  // word before the check below.
  f.Header(r).U32(&displayMode);
  if (f.result() != 0) return f.result();
  if (mode == ZBINARY_READ) {
    // E.g. 0x00010002 is refused as damage without touching r->displayMode, while 0x00000003 is
    // stored as 3. This return bypasses the chain, so ZBinaryDamage's result comes back directly.
    if (displayMode > 0xFFFF) return ZBinaryDamage(cursor, kCodec, "display mode", displayMode);
    r->displayMode = static_cast<uint16_t>(displayMode);
  }
  // The remaining fields continue on the same Fields object, which has seen only successes up to
  // this point.
  return f.U32(&r->capacity)
      .U16(&r->stringId)
      .U32(&r->textColor)
      .U16(&r->fontId)
      .Scroll(&r->scroll)
      .Blink(&r->blink)
      .result();
}

int32_t ZBinaryImageTextPartRecord(int32_t mode, ImageTextPartRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryImageTextPartRecord");
  return f.Header(r).U16(&r->tableId).U16(&r->capacity).result();
}

int32_t ZBinaryFigureRecord(int32_t mode, FigureRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryFigureRecord");
  // The pie, polygon and round-rectangle codecs run this chain first, so their own fields follow
  // the fill.
  return f.Header(r).U32(&r->penColor).U16(&r->penWidth).U16(&r->lineStyle).Fill(&r->fill).result();
}

int32_t ZBinaryPieFigureRecord(int32_t mode, PieFigureRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryPieFigureRecord");
  return f.Then<FigureRecord>(ZBinaryFigureRecord, r)
      .U16(&r->startAngle)
      .U16(&r->endAngle)
      .result();
}

int32_t ZBinaryPolygonFigureRecord(int32_t mode, PolygonFigureRecord* r, ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryPolygonFigureRecord");
  // The point list comes after the fill; on read its block is later released by ReleasePolygon.
  return f.Then<FigureRecord>(ZBinaryFigureRecord, r).Points(&r->points).result();
}

int32_t ZBinaryRoundRectFigureRecord(int32_t mode, RoundRectFigureRecord* r,
                                     ZBinaryCursor* cursor) {
  Fields f(mode, cursor, "ZBinaryRoundRectFigureRecord");
  return f.Then<FigureRecord>(ZBinaryFigureRecord, r).U16(&r->radiusX).U16(&r->radiusY).result();
}

int32_t ZBinaryLineFigureRecord(int32_t mode, LineFigurePointsRecord* r, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryLineFigureRecord";
  Fields f(mode, cursor, kCodec);
  // LinePenRecord runs its own chain on the same cursor; Set carries its result in, so the end
  // point steps run only if the pen fields succeeded.
  return f.Set(LinePenRecord(mode, r, cursor, kCodec))
      .U16(&r->start.x)
      .U16(&r->start.y)
      .U16(&r->end.x)
      .U16(&r->end.y)
      .result();
}

int32_t ZBinaryPolylineFigureRecord(int32_t mode, PolylineFigureRecord* r, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryPolylineFigureRecord";
  Fields f(mode, cursor, kCodec);
  // Pen fields, then the point list, with no fill, unlike the polygon.
  return f.Set(LinePenRecord(mode, r, cursor, kCodec)).Points(&r->points).result();
}

int32_t ZBinaryArcFigureRecord(int32_t mode, ArcFigureRecord* r, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryArcFigureRecord";
  Fields f(mode, cursor, kCodec);
  // The arc has the line's pen fields and the pie's angles but no fill.
  return f.Set(LinePenRecord(mode, r, cursor, kCodec))
      .U16(&r->startAngle)
      .U16(&r->endAngle)
      .result();
}
