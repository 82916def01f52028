// The two abstract figure classes: FigureBase (closed shapes: a pen and a fill) and
// LineFigureBase (open shapes: a pen only). Figures take no input and send no
// notifications; each concrete figure draws itself in Draw, starting with SelectStyle.
// Neither base has a create function, and the factories never build their types.
//
// A whole-figure invalidation covers the client rectangle grown by pen width - 1 on
// every side, so a thick outline that spills over the box is repainted. Both bases
// implement FigurePen, which is how the containers read a figure's pen.
#pragma once

#include <cstdint>

#include "common/log.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/figure_pen.h"
#include "engine/objects/gui_object.h"

class Canvas;

// The record of a closed figure; the concrete classes append their own fields.
struct FigureRecord : ObjectRecordHeader {
  uint32_t penColor = 0;  // 0x00RRGGBB; 0xFFFFFFFF: no outline
  uint16_t penWidth = 0;
  uint16_t lineStyle = 0;
  FillStyle fill{};
};

// The record of a line figure; the concrete classes append their own fields.
struct LineFigureRecord : ObjectRecordHeader {
  uint32_t penColor = 0;
  uint16_t penWidth = 0;
  uint16_t lineStyle = 0;
};

class FigureBase : public GuiObject, public FigurePen {
 public:
  FigureBase() { type = TYPE_FIGURE_BASE; }
  ~FigureBase() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  // Without a rectangle: the grown client rectangle. A given one is used as it is.
  void Invalidate(const Rect* rect, uint16_t mode) override;
  // Pen and fill; Assign redraws the whole figure, CopyTo redraws nothing.
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // The setters store and redraw only a changed value.
  virtual void SetPenColor(uint32_t colour);
  uint32_t GetPenColor() override;
  virtual void SetLineStyle(uint16_t style);
  virtual uint16_t GetLineStyle();
  virtual void SetPenWidth(uint16_t widthPixels);
  uint16_t GetPenWidth() override;
  // Redraws when the fill differs, and always when given the figure's own block (the
  // one GetFill answers), so a caller can change that block in place and then apply it.
  virtual void SetFill(const FillStyle* style);
  virtual FillStyle* GetFill();
  // Loads pen colour, line style, pen size (width by width) and fill into the canvas's
  // drawing context.
  virtual void SelectStyle(Canvas* canvas);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint32_t penColor = 0;
  uint16_t penWidth = 1;
  uint16_t lineStyle = 0;
  FillStyle fill{};
};

class LineFigureBase : public GuiObject, public FigurePen {
 public:
  LineFigureBase() { type = TYPE_LINE_FIGURE_BASE; }
  ~LineFigureBase() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void Invalidate(const Rect* rect, uint16_t mode) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  virtual void SetPenColor(uint32_t colour);
  uint32_t GetPenColor() override;
  virtual void SetLineStyle(uint16_t style);
  virtual uint16_t GetLineStyle();
  virtual void SetPenWidth(uint16_t widthPixels);
  uint16_t GetPenWidth() override;
  // Pen colour, line style and pen size; the context's fill is left alone.
  virtual void SelectStyle(Canvas* canvas);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint32_t penColor = 0;
  uint16_t penWidth = 1;
  uint16_t lineStyle = 0;
};

// The angles of pies and arcs. A record angle in whole degrees as tenths. Beyond +-3276
// degrees the tenths would not fit 16 bits: such an angle is first reduced modulo 360 (the
// arc engine works modulo a full turn anyway).
int16_t FigureAngleFromDegrees(int16_t degrees);
// Tenths as whole degrees, truncated toward zero.
int16_t FigureAngleToDegrees(int16_t tenths);

// The class check every concrete figure's CopyTo and Assign begin with: a figure is
// copied only to and from its own class. Null (logged) for another class.
template <class T>
T* FigureSameClass(GuiObject& other, const GuiObject& self, const char* operation) {
  auto* same = dynamic_cast<T*>(&other);
  if (same == nullptr) {
    LOG_ERROR("ENGINE", "%s: the other object is of another class (id=%u type=0x%04x)", operation,
              self.id, other.type);
  }
  return same;
}
