// Codes every engine class shares: type codes, notification codes, flag bits,
// reserved timer numbers, invalidation modes and the head of every object record.
// The engine message codes are the port's (engine/port/port_types.h).
#pragma once

#include <cstdint>

#include "engine/port/port_timer.h"  // the reserved timer numbers
#include "engine/port/port_types.h"

// Type codes of the engine's classes.
enum : uint16_t {
  TYPE_GUI_OBJECT = 0x0001,
  TYPE_VARIABLE_TABLE = 0x0010,
  TYPE_VARIABLE_WATCHER = 0x0011,
  TYPE_CONTAINER_BASE = 0x0100,
  TYPE_GUI_SYSTEM = 0x0101,
  TYPE_ZORDER_CONTAINER = 0x0102,
  TYPE_SCROLL_CONTAINER = 0x0103,
  TYPE_WINDOW_FRAME = 0x0104,
  TYPE_PANEL_HOLDER = 0x0105,
  TYPE_PROJECT_SCREEN = 0x6000,  // + n: the project's container classes, up to 0x7fff
  TYPE_PART_BASE = 0x8000,
  TYPE_BLANK_PART = 0x8001,
  TYPE_BUTTON_PART = 0x8002,
  TYPE_LAMP_PART = 0x8003,
  TYPE_LABEL_PART = 0x8004,
  TYPE_EDIT_BOX_PART = 0x8005,
  TYPE_LIST_BOX_PART = 0x8006,
  TYPE_CHECK_BOX_PART = 0x8007,
  TYPE_RADIO_BUTTON_PART = 0x8008,
  TYPE_SPIN_PART = 0x8009,
  TYPE_BAR_GRAPH_PART = 0x800a,
  TYPE_SCROLL_BAR_PART = 0x800e,
  TYPE_TABLE_PART = 0x800f,
  TYPE_TEXT_PART = 0x8010,
  TYPE_IME_EDIT_PART = 0x8011,
  TYPE_TICKER_PART = 0x8012,
  TYPE_IMAGE_TEXT_PART = 0x8013,
  TYPE_FIGURE_BASE = 0xc000,
  TYPE_RECT_FIGURE = 0xc001,
  TYPE_ELLIPSE_FIGURE = 0xc002,
  TYPE_PIE_FIGURE = 0xc003,
  TYPE_POLYGON_FIGURE = 0xc004,
  TYPE_ROUND_RECT_FIGURE = 0xc005,
  TYPE_LINE_FIGURE_BASE = 0xd000,
  TYPE_LINE_FIGURE = 0xd001,
  TYPE_POLYLINE_FIGURE = 0xd002,
  TYPE_ARC_FIGURE = 0xd003,
  TYPE_ANIMATION_OBJECT = 0x2000,  // asked of the application's animation factory
};

constexpr bool TypeIsProjectContainer(uint16_t type) { return type >= 0x6000 && type <= 0x7fff; }

// The classes key routing hands keys to.
constexpr bool TypeTakesKeys(uint16_t type) {
  return (type >= 0x6000 && type <= 0xbfff) || type >= 0xe000;
}

// The parts the system object remembers as the pressed part.
constexpr bool TypeIsPressable(uint16_t type) {
  switch (type) {
    case TYPE_BUTTON_PART:
    case TYPE_EDIT_BOX_PART:
    case TYPE_LIST_BOX_PART:
    case TYPE_CHECK_BOX_PART:
    case TYPE_RADIO_BUTTON_PART:
    case TYPE_SCROLL_BAR_PART:
    case TYPE_TABLE_PART:
    case TYPE_IME_EDIT_PART:
      return true;
    default:
      return false;
  }
}

// Closed figures (top nibble 0xc) and line figures (0xd).
constexpr bool TypeIsFigure(uint16_t type) {
  return (type & 0xf000) == 0xc000 || (type & 0xf000) == 0xd000;
}

// Notification codes, sent to the parent's OnNotify.
enum : uint16_t {
  NOTIFY_ATTACHED = 0x1800,
  NOTIFY_DESTROYED = 0x1801,
  NOTIFY_PAINTED = 0x1802,
  NOTIFY_POINTER_MOVE = 0x1803,
  NOTIFY_PRESSED = 0x1804,
  NOTIFY_RELEASED = 0x1805,
  NOTIFY_CLICKED = 0x1806,
  NOTIFY_KEY_DOWN = 0x1807,
  NOTIFY_KEY_UP = 0x1808,
  NOTIFY_FOCUS_GAINED = 0x1809,
  NOTIFY_FOCUS_LOST = 0x180a,
  NOTIFY_TIMER = 0x180b,
  NOTIFY_QUERY = 0x180c,
  NOTIFY_LIST_SELECT = 0x180d,
  NOTIFY_CAPTION_SCROLL_END = 0x180e,
  NOTIFY_ANIMATION_FRAME = 0x180f,  // an animated screen to itself: id the set, p1 frame,
                                    // p2 1 when a picture changed
  NOTIFY_ANIMATION_END = 0x1810,    // p1 frame, p2 loop value
  NOTIFY_BUTTON_REPEAT = 0x1811,
  NOTIFY_TICKER_STRIP_FAILED = 0x1812,
  NOTIFY_PAGE_CHANGE = 0x1813,
  NOTIFY_SCROLL = 0x2000,
  NOTIFY_TABLE_CELL_SELECT = 0x2100,
  NOTIFY_TABLE_DRAW_CELL = 0x2101,
};

// The flag word of every GuiObject. Bits from 0x10000 up belong to the classes.
enum : uint32_t {
  OBJ_FLAG_VISIBLE = 0x1,
  OBJ_FLAG_ENABLED = 0x2,
  OBJ_FLAG_POINTER_BLOCKING = 0x4,
  OBJ_FLAG_TEXT_VISIBLE = 0x8,
  OBJ_FLAG_FOCUS = 0x10,
  OBJ_FLAG_NO_CONTENTS = 0x20,
  OBJ_FLAG_TRANSPARENT = 0x80,
  OBJ_FLAG_NEEDS_REDRAW = 0x1000,
  OBJ_FLAG_NEEDS_BACKGROUND = 0x2000,
};

// Invalidation modes.
enum : uint16_t {
  INVALIDATE_FULL = 1,        // foreground and what lies below
  INVALIDATE_FOREGROUND = 2,  // the objects only
};

// Press-cancel reasons of the system object.
enum : uint16_t {
  PRESS_CANCEL_SCREEN_OPEN = 0x1,
  PRESS_CANCEL_MODAL_START = 0x2,
  PRESS_CANCEL_POPUP_OVER_POINTER = 0x4,
  PRESS_CANCEL_WINDOW_CLOSE = 0x8,
  PRESS_CANCEL_PAGE_SWITCH = 0x10,
  PRESS_CANCEL_PART_DISABLED = 0x20,
  PRESS_CANCEL_OBJECT_APPEARED = 0x40,
  PRESS_CANCEL_ALL = 0x7f,
};

// Highest layer number an object may name.
constexpr uint16_t OBJ_MAX_LAYER = 16;

// The head of every object description in the project data and of the records the
// remote GUI exchanges (in memory; the wire codec writes it field by field).
struct ObjectRecordHeader {
  uint16_t type = 0;
  uint16_t id = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  uint32_t flags = 0;
  const void* data = nullptr;  // a container reads its focus child's as a key-navigation table
  uint16_t layer = 0;
};

// A packed point: x in the low, y in the high 16 bits.
constexpr uint32_t PackPoint(int16_t x, int16_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
// Far outside every object: a release there ends a press without a click.
constexpr uint32_t POINT_PRESS_CANCEL = PackPoint(-0x8000, -0x8000);
constexpr int16_t PackedPointX(uint32_t point) {
  return static_cast<int16_t>(static_cast<uint16_t>(point & 0xffffu));
}
constexpr int16_t PackedPointY(uint32_t point) {
  return static_cast<int16_t>(static_cast<uint16_t>(point >> 16));
}
