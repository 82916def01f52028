// Creation records: the project records the engine builds objects from, as the screen
// packet and the page tree carry them so that guiclient can build the same objects.
// Every record is the 18-byte header followed by its class's fields, chosen by the u16
// type code. guihost measures and writes from the project's records; guiclient reads
// into records of the type's struct on the heap (ZBinaryNewObjectRecord), whose point
// lists and lamp tables are heap blocks too (ZMemAlloc), released together by
// ZBinaryFreeObjectRecord.
//
// A record's type is its struct's: a reader compares the header's type with the
// record's and refuses another, it never stores it (the record is released as the
// struct it was built as).
#pragma once

#include <cstdint>

#include "engine/objects/obj_codes.h"
#include "remote/format/zbinary.h"
#include "remote/format/zcomm_packet.h"

struct SystemConfigRecord;
struct ContainerRecord;
struct WindowFrameRecord;
struct PanelHolderRecord;
struct ButtonPartRecord;
struct LampPartRecord;
struct LabelPartRecord;
struct EditBoxPartRecord;
struct ListBoxPartRecord;
struct CheckBoxPartRecord;
struct RadioButtonPartRecord;
struct SpinPartRecord;
struct BarGraphPartRecord;
struct ScrollBarPartRecord;
struct TablePartRecord;
struct TextPartRecord;
struct ImeEditPartRecord;
struct TickerPartRecord;
struct ImageTextPartRecord;
struct FigureRecord;
struct PieFigureRecord;
struct PolygonFigureRecord;
struct RoundRectFigureRecord;
struct LineFigurePointsRecord;
struct PolylineFigureRecord;
struct ArcFigureRecord;

// Page kinds whose pages may hold the project's container types (0x6000-0x7FFF).
bool ZBinaryPageKindHoldsProjectTypes(uint16_t pageKind);

// Measures, writes or reads the creation record of a type under a page kind: 0 or the
// type codec's negative result; -8 for a type without record codec (0xE000 and above,
// and every code the records do not carry); -1 for a project type under a page kind
// without project types; -4 for no record or a record of another type. None of these
// refusals is logged or marks the cursor: a page node writes such a record as length 0.
int32_t ZBinaryObjectRecord(int32_t mode, uint16_t pageKind, uint16_t type,
                            ObjectRecordHeader* record, ZBinaryCursor* cursor);

// The in-memory size of the record a type is read into: 0 with *size set; 0 with
// nothing stored for a project type under a page kind without project types; -8 for
// a type without record; -4 without out pointer.
int32_t ZBinaryGetObjectRecordSize(uint16_t type, uint16_t pageKind, uint32_t* size);

// A new heap record of the type's struct, constructed, its type set: 0 with it; 0 with
// null for a project type under a page kind without project types; -8 for a type
// without record; -5 when the heap is exhausted; -4 without out pointer.
int32_t ZBinaryNewObjectRecord(uint16_t type, uint16_t pageKind, ObjectRecordHeader** record);

// Frees a record ZBinaryNewObjectRecord made, with what its read allocated (point
// lists, the lamp's state table and palette ids), by the record's own type. Null does
// nothing. Only for records of the heap reader: project data is not freed here.
void ZBinaryFreeObjectRecord(ObjectRecordHeader* record);

// The page node's way to the codecs above (codec, create, release).
const ZBinaryRecordHooks& ZBinaryObjectRecordHooks();

// ---- per type: the whole record, header included ------------------------------

int32_t ZBinaryGuiSystemRecord(int32_t mode, SystemConfigRecord* record, ZBinaryCursor* cursor);
// 0x0102 and the project types.
int32_t ZBinaryContainerRecord(int32_t mode, ContainerRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryWindowFrameRecord(int32_t mode, WindowFrameRecord* record, ZBinaryCursor* cursor);
// The container's record, then the panel id.
int32_t ZBinaryPanelHolderRecord(int32_t mode, PanelHolderRecord* record, ZBinaryCursor* cursor);
// The header alone.
int32_t ZBinaryBlankPartRecord(int32_t mode, ObjectRecordHeader* record, ZBinaryCursor* cursor);
int32_t ZBinaryButtonPartRecord(int32_t mode, ButtonPartRecord* record, ZBinaryCursor* cursor);
// The state table (n appearances) and n palette ids follow the state count n; a null
// palette id table goes as n zeros (no change palette); a null state table with
// states is refused. 67 + 14n.
int32_t ZBinaryLampPartRecord(int32_t mode, LampPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryLabelPartRecord(int32_t mode, LabelPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryEditBoxPartRecord(int32_t mode, EditBoxPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryListBoxPartRecord(int32_t mode, ListBoxPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryCheckBoxPartRecord(int32_t mode, CheckBoxPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryRadioButtonPartRecord(int32_t mode, RadioButtonPartRecord* record,
                                     ZBinaryCursor* cursor);
int32_t ZBinarySpinPartRecord(int32_t mode, SpinPartRecord* record, ZBinaryCursor* cursor);
// Bar fill first, then the rest (background) fill.
int32_t ZBinaryBarGraphPartRecord(int32_t mode, BarGraphPartRecord* record, ZBinaryCursor* cursor);
// The spin part's record, then its own fields.
int32_t ZBinaryScrollBarPartRecord(int32_t mode, ScrollBarPartRecord* record,
                                   ZBinaryCursor* cursor);
// Rows, columns, row height, column width, then the rest in the record's order.
int32_t ZBinaryTablePartRecord(int32_t mode, TablePartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryTextPartRecord(int32_t mode, TextPartRecord* record, ZBinaryCursor* cursor);
// The edit box's record, then the caret colour.
int32_t ZBinaryImeEditPartRecord(int32_t mode, ImeEditPartRecord* record, ZBinaryCursor* cursor);
// The display mode goes as a u32 whose high half is 0; a reader refuses another.
int32_t ZBinaryTickerPartRecord(int32_t mode, TickerPartRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryImageTextPartRecord(int32_t mode, ImageTextPartRecord* record,
                                   ZBinaryCursor* cursor);
// 0xC001 and 0xC002; the base of the other closed figures.
int32_t ZBinaryFigureRecord(int32_t mode, FigureRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryPieFigureRecord(int32_t mode, PieFigureRecord* record, ZBinaryCursor* cursor);
int32_t ZBinaryPolygonFigureRecord(int32_t mode, PolygonFigureRecord* record,
                                   ZBinaryCursor* cursor);
int32_t ZBinaryRoundRectFigureRecord(int32_t mode, RoundRectFigureRecord* record,
                                     ZBinaryCursor* cursor);
int32_t ZBinaryLineFigureRecord(int32_t mode, LineFigurePointsRecord* record,
                                ZBinaryCursor* cursor);
int32_t ZBinaryPolylineFigureRecord(int32_t mode, PolylineFigureRecord* record,
                                    ZBinaryCursor* cursor);
int32_t ZBinaryArcFigureRecord(int32_t mode, ArcFigureRecord* record, ZBinaryCursor* cursor);
