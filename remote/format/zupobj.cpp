/*
 * Builds and releases object records by type code. ClassOf maps a type and a flag to a
 * RecordClass, which holds the class's size, a maker that constructs the class in pool 8, sub-pool
 * 0, and an optional member-release function. ZUpObjGetRecordSize, ZUpObjNewRecord and
 * ZUpObjFreeRecordMembers all go through ClassOf, so a type without a class fails in all three
 * alike. ZUpObjAlloc and ZUpObjNewRecord share one exhaustion flag, so a run of failed allocations
 * logs one line until either of them succeeds again.
 */
#include "remote/format/zupobj.h"

#include <atomic>

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/engine_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/value_list.h"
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
#include "engine/port/port_pool.h"

namespace {

// An exhausted pool fails every allocation of a walk: one line when it starts.
std::atomic<bool> g_poolExhausted{false};

// What a record type is built as, and how its members go.
struct RecordClass {
  // The class's sizeof, narrowed to 32 bits; this is what ZUpObjGetRecordSize reports.
  uint32_t size = 0;
  GuiObject* (*make)() = nullptr;
  void (*release)(GuiObject* record) = nullptr;  // null: nothing beyond the block
};

// Constructs T in the record pool; ZUpObjNewRecord treats a null answer as an exhausted pool.
template <class T>
GuiObject* Make() {
  return EngineNew<T>(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL);
}

// Pairs T's size with its maker; a class given no release function is freed by GuiObject_Free
// alone.
template <class T>
constexpr RecordClass Class(void (*release)(GuiObject*) = nullptr) {
  return RecordClass{static_cast<uint32_t>(sizeof(T)), Make<T>, release};
}

// The classes of the types the object data carries; null for every other type.
const RecordClass* ClassOf(uint16_t type, uint8_t flag) {
  // Function-local constexpr statics are built at compile time, so every returned pointer stays
  // valid for the whole run and the same type always yields the same address.
  static constexpr RecordClass kPageHolder = Class<ScrollContainer>();
  static constexpr RecordClass kContainer = Class<ContainerBase>();
  // Project types are tested before the switch because no case label covers their range. For
  // example, type 0x6A00 with flag 1 gets the ScrollContainer class, and with flag 0 or 2 the
  // ContainerBase class; for every other type the flag is ignored.
  if (ZUpObjIsProjectType(type)) {
    return flag == 1 ? &kPageHolder : &kContainer;
  }
  static constexpr RecordClass kGuiSystem = Class<GuiSystem>();
  static constexpr RecordClass kStack = Class<StackContainer>();
  static constexpr RecordClass kFrame = Class<WindowFrame>();
  static constexpr RecordClass kPanelHolder = Class<PanelHolder>();
  static constexpr RecordClass kBlank = Class<BlankPart>();
  static constexpr RecordClass kButton = Class<ButtonPart>(ButtonPart_ReleaseRecord);
  static constexpr RecordClass kLamp = Class<LampPart>(LampPart_ReleaseRecord);
  static constexpr RecordClass kLabel = Class<LabelPart>();
  static constexpr RecordClass kEditBox = Class<EditBoxPart>(EditBoxPart_ReleaseRecord);
  static constexpr RecordClass kListBox = Class<ListBoxPart>(ListBoxPart_ReleaseRecord);
  static constexpr RecordClass kCheckBox = Class<CheckBoxPart>();
  static constexpr RecordClass kRadio = Class<RadioButtonPart>();
  static constexpr RecordClass kSpin = Class<SpinPart>();
  static constexpr RecordClass kBarGraph = Class<BarGraphPart>();
  static constexpr RecordClass kScrollBar = Class<ScrollBarPart>();
  static constexpr RecordClass kTable = Class<TablePart>(TablePart_ReleaseRecord);
  static constexpr RecordClass kText = Class<TextPart>(TextPart_ReleaseRecord);
  // The edit box's release takes an input-method edit part too (its subclass).
  static constexpr RecordClass kImeEdit = Class<ImeEditPart>(EditBoxPart_ReleaseRecord);
  static constexpr RecordClass kTicker = Class<TickerPart>(TickerPart_ReleaseRecord);
  static constexpr RecordClass kImageText = Class<ImageTextPart>(ImageTextPart_ReleaseRecord);
  static constexpr RecordClass kRect = Class<RectFigure>();
  static constexpr RecordClass kEllipse = Class<EllipseFigure>();
  static constexpr RecordClass kPie = Class<PieFigure>();
  static constexpr RecordClass kPolygon = Class<PolygonFigure>(PolygonFigure_ReleaseRecord);
  static constexpr RecordClass kRoundRect = Class<RoundRectFigure>();
  static constexpr RecordClass kLine = Class<LineFigure>();
  static constexpr RecordClass kPolyline = Class<PolylineFigure>(PolylineFigure_ReleaseRecord);
  static constexpr RecordClass kArc = Class<ArcFigure>();
  switch (type) {
    case TYPE_GUI_SYSTEM: return &kGuiSystem;
    case TYPE_ZORDER_CONTAINER: return &kStack;
    case TYPE_WINDOW_FRAME: return &kFrame;
    case TYPE_PANEL_HOLDER: return &kPanelHolder;
    case TYPE_BLANK_PART: return &kBlank;
    case TYPE_BUTTON_PART: return &kButton;
    case TYPE_LAMP_PART: return &kLamp;
    case TYPE_LABEL_PART: return &kLabel;
    case TYPE_EDIT_BOX_PART: return &kEditBox;
    case TYPE_LIST_BOX_PART: return &kListBox;
    case TYPE_CHECK_BOX_PART: return &kCheckBox;
    case TYPE_RADIO_BUTTON_PART: return &kRadio;
    case TYPE_SPIN_PART: return &kSpin;
    case TYPE_BAR_GRAPH_PART: return &kBarGraph;
    case TYPE_SCROLL_BAR_PART: return &kScrollBar;
    case TYPE_TABLE_PART: return &kTable;
    case TYPE_TEXT_PART: return &kText;
    case TYPE_IME_EDIT_PART: return &kImeEdit;
    case TYPE_TICKER_PART: return &kTicker;
    case TYPE_IMAGE_TEXT_PART: return &kImageText;
    case TYPE_RECT_FIGURE: return &kRect;
    case TYPE_ELLIPSE_FIGURE: return &kEllipse;
    case TYPE_PIE_FIGURE: return &kPie;
    case TYPE_POLYGON_FIGURE: return &kPolygon;
    case TYPE_ROUND_RECT_FIGURE: return &kRoundRect;
    case TYPE_LINE_FIGURE: return &kLine;
    case TYPE_POLYLINE_FIGURE: return &kPolyline;
    case TYPE_ARC_FIGURE: return &kArc;
    // Any code not listed answers null, which the public functions below turn into -8 or a null
    // record.
    default: return nullptr;
  }
}

}  // namespace

void* ZUpObjAlloc(uint32_t size) {
  // Tested before the pool call, so a zero-length request neither allocates nor touches the
  // exhaustion flag.
  if (size == 0) {
    return nullptr;
  }
  void* block = PortPoolAlloc(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, size);
  if (block == nullptr) {
    // exchange answers the old value, so only the first failure after a success logs; among
    // threads failing together, just one sees false.
    if (!g_poolExhausted.exchange(true)) {
      LOG_ERROR("ZCOMM", "ZUpObjAlloc: PortPoolAlloc()=NULL size=%u", size);
    }
    return nullptr;
  }
  // Any success re-arms the log line for the next exhaustion, on this path and in ZUpObjNewRecord
  // alike.
  g_poolExhausted.store(false);
  return block;
}

void ZUpObjFree(void* block) {
  if (block != nullptr) {
    PortPoolFree(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, block);
  }
}

// Both bounds are inclusive: 0x6000 and 0x7FFF are project types, while 0x5FFF and 0x8000 are not.
bool ZUpObjIsProjectType(uint16_t type) { return type >= 0x6000 && type <= 0x7FFF; }

int32_t ZUpObjGetRecordSize(uint16_t type, uint8_t flag, uint32_t* size) {
  if (size == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjGetRecordSize - pSize=NULL");
    return -4;
  }
  // The size comes from the table alone; nothing is constructed or allocated to learn it.
  const RecordClass* record = ClassOf(type, flag);
  if (record == nullptr) {
    return -8;
  }
  *size = record->size;
  return 0;
}

GuiObject* ZUpObjNewRecord(uint16_t type, uint8_t flag) {
  const RecordClass* recordClass = ClassOf(type, flag);
  if (recordClass == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjNewRecord: type 0x%04x has no record", type);
    return nullptr;
  }
  GuiObject* record = recordClass->make();
  if (record == nullptr) {
    // Every change cycle would log it again while the pool stays exhausted.
    if (!g_poolExhausted.exchange(true)) {
      LOG_ERROR("ZCOMM", "ZUpObjNewRecord: PortPoolAlloc()=NULL type=0x%04x size=%u", type,
                recordClass->size);
    }
    return nullptr;
  }
  g_poolExhausted.store(false);
  // The record is tagged with the same pool pair that Make allocated from, so its later release
  // returns the block there.
  record->SetPool(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL);
  // A project type's class carries a type code of its own; the record answers to its type.
  record->type = type;
  return record;
}

int32_t ZUpObjFreeRecordMembers(GuiObject* record, uint8_t flag) {
  if (record == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjFreeRecordMembers - pRecord=NULL");
    return -4;
  }
  // The class is found again from the record's own type code, which ZUpObjNewRecord set to the
  // requested type; a record whose code maps to no class is refused with -8 and left untouched.
  const RecordClass* recordClass = ClassOf(record->type, flag);
  if (recordClass == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjFreeRecordMembers: type 0x%04x has no release", record->type);
    return -8;
  }
  // A class's release function takes the place of GuiObject_Free; this function never calls both
  // for one record.
  if (recordClass->release != nullptr) {
    recordClass->release(record);
  } else {
    GuiObject_Free(record);
  }
  return 0;
}

int32_t ZUpObjDeleteItemList(ValueList* list) {
  if (list == nullptr) {
    LOG_ERROR("ZCOMM", "ZUpObjDeleteItemList - pList=NULL");
    return -4;
  }
  // Always answers 0 for a non-null list; nothing from ItemList_Clear is checked.
  ItemList_Clear(list);
  return 0;
}
