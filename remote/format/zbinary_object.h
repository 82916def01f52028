// The object data of the GUI object packets: every live object travels as the
// blocks of its class (GuiObject, then PartBase for parts or the container
// block for containers) followed by its own fields, chosen by its u16 type
// code. guihost measures and writes from an update record (a copy of the live
// object in pool 8), guiclient reads into one. Strings and arrays read here are
// allocated in pool 8 (ZUpObjAlloc) and released with the record
// (ZUpObjFreeRecordMembers).
#pragma once

#include <cstdint>

#include "remote/format/zbinary.h"

class GuiObject;
class PartBase;
class ContainerBase;
class ScrollContainer;
class GuiSystem;
class StackContainer;
class WindowFrame;
class PanelHolder;
class BlankPart;
class ButtonPart;
class LampPart;
class LabelPart;
class EditBoxPart;
class ListBoxPart;
class CheckBoxPart;
class RadioButtonPart;
class SpinPart;
class BarGraphPart;
class ScrollBarPart;
class TablePart;
class TextPart;
class ImeEditPart;
class TickerPart;
class ImageTextPart;
class FigureBase;
class RectFigure;
class EllipseFigure;
class PieFigure;
class PolygonFigure;
class RoundRectFigure;
class LineFigure;
class PolylineFigure;
class ArcFigure;

// Measures, writes or reads the object data of a type into or from an update
// record of the class ZUpObjNewRecord(type, flag) builds. Project types
// (0x6000-0x7FFF) take the page-holding layout with flag 1, the container
// layout otherwise. 0, the codec's negative result, -8 for a type without
// object codec (0xE000 and above, 0x0103 and every code not carried), -4 for a
// record that is not of the type's class.
int32_t ZBinaryUpdateGuiObject(int32_t mode, uint16_t type, uint8_t flag, GuiObject* record,
                               ZBinaryCursor* cursor);

// ---- the blocks
// ----------------------------------------------------------------

// u16 type; u16 id; u16 x, y, width, height; u32 flags; u8 pool; u8 sub-pool;
// u16 layer; u32 layer masks; u16 paint state; u16 active-rectangle flag; the
// active rectangle. 36. Read leaves the object's type and pool as they are (a
// record stays the class it was built as, in pool 8/0): the type read goes to
// *typeRead when given.
int32_t ZBinaryGuiObject(int32_t mode, GuiObject* object, ZBinaryCursor* cursor,
                         uint16_t* typeRead = nullptr);
// The blink block, the blink phase byte after it, the caption scroll state. 34.
int32_t ZBinaryPartBase(int32_t mode, PartBase* part, ZBinaryCursor* cursor);
// The container block after the GuiObject block. 1844.
int32_t ZBinaryStackContainer(int32_t mode, ContainerBase* container, ZBinaryCursor* cursor);
// The page-holding container's fields after the container block: u32 page
// index, u32 page count, the two u16 of the scroll offset. 12.
int32_t ZBinaryStackContainerEx(int32_t mode, ScrollContainer* container, ZBinaryCursor* cursor);

// ---- per type: the whole object data, blocks included
// ------------------------------

int32_t ZBinaryGuiSystem(int32_t mode, GuiSystem* record, ZBinaryCursor* cursor);
// 0x0102 and project types with flag 0: GuiObject and container blocks.
int32_t ZBinaryContainer(int32_t mode, ContainerBase* record, ZBinaryCursor* cursor);
// Project types with flag 1: GuiObject, container block, page-holding fields.
int32_t ZBinaryScrollContainer(int32_t mode, ScrollContainer* record, ZBinaryCursor* cursor);
int32_t ZBinaryWindowFrame(int32_t mode, WindowFrame* record, ZBinaryCursor* cursor);
int32_t ZBinaryPanelHolder(int32_t mode, PanelHolder* record, ZBinaryCursor* cursor);

int32_t ZBinaryBlankPart(int32_t mode, BlankPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryButtonPart(int32_t mode, ButtonPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryLampPart(int32_t mode, LampPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryLabelPart(int32_t mode, LabelPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryEditBoxPart(int32_t mode, EditBoxPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryListBoxPart(int32_t mode, ListBoxPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryCheckBoxPart(int32_t mode, CheckBoxPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryRadioButtonPart(int32_t mode, RadioButtonPart* record, ZBinaryCursor* cursor);
int32_t ZBinarySpinPart(int32_t mode, SpinPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryBarGraphPart(int32_t mode, BarGraphPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryScrollBarPart(int32_t mode, ScrollBarPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryTablePart(int32_t mode, TablePart* record, ZBinaryCursor* cursor);
int32_t ZBinaryTextPart(int32_t mode, TextPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryImeEditPart(int32_t mode, ImeEditPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryTickerPart(int32_t mode, TickerPart* record, ZBinaryCursor* cursor);
int32_t ZBinaryImageTextPart(int32_t mode, ImageTextPart* record, ZBinaryCursor* cursor);

// 0xC001 and 0xC002.
int32_t ZBinaryFigure(int32_t mode, FigureBase* record, ZBinaryCursor* cursor);
int32_t ZBinaryPieFigure(int32_t mode, PieFigure* record, ZBinaryCursor* cursor);
int32_t ZBinaryRoundRectFigure(int32_t mode, RoundRectFigure* record, ZBinaryCursor* cursor);
int32_t ZBinaryPolygonFigure(int32_t mode, PolygonFigure* record, ZBinaryCursor* cursor);
int32_t ZBinaryLineFigure(int32_t mode, LineFigure* record, ZBinaryCursor* cursor);
int32_t ZBinaryPolylineFigure(int32_t mode, PolylineFigure* record, ZBinaryCursor* cursor);
int32_t ZBinaryArcFigure(int32_t mode, ArcFigure* record, ZBinaryCursor* cursor);
