// Records the port shares with the engine above it.
#pragma once

#include <cstdint>

class GuiObject;      // the engine's base object
struct ImageRecord;   // an image of the project data
struct GlyphRecord;   // one rendered character
struct PointList;     // the corners of a polygon

// Inclusive rectangle in 16-bit coordinates.
struct Rect {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;
};

struct Point {
  int16_t x = 0;
  int16_t y = 0;
};

// An image reference: the address of an image-record pointer; the record is read
// through it.
using ImageRef = ImageRecord* const*;

// Engine message codes.
enum : uint32_t {
  MSG_QUIT = 0,
  MSG_TIMER = 1,
  MSG_CHAR = 2,
  MSG_SWITCH_SERVER = 4,
  MSG_POINTER_MOVE = 0x0100,
  MSG_POINTER_DOWN = 0x0101,
  MSG_POINTER_UP = 0x0102,
  MSG_POINTER_RIGHT_DOWN = 0x0103,
  MSG_POINTER_RIGHT_UP = 0x0104,
  MSG_KEY_DOWN = 0x0200,
  MSG_KEY_UP = 0x0201,
  MSG_PAINT = 0x1002,
  MSG_QUERY = 0x1006,
  MSG_CHANGE_SCREEN = 0x1100,
  MSG_SET_STATE = 0x1101,
  MSG_CLOSE_CHILD = 0x1103,
  MSG_SET_ACTIVE_RECT = 0x1300,
  MSG_GET_ACTIVE_RECT = 0x1301,
  MSG_GET_LOCAL_ACTIVE_RECT = 0x1302,
  MSG_VARIABLES_CHANGED = 0x1900,
  MSG_VARIABLES_CHANGED_BROADCAST = 0x1901,
  MSG_VARIABLES_CHANGED_SELF = 0x1902,
  MSG_SCENARIO_EVENT = 0x1950,
  MSG_NULL = 0x7fff,
};

// Sender tag of every message built by PortMsgBuild.
constexpr uint32_t MSG_SENDER_TAG = 0xFFFEu;

// One engine message. The target and the parameters are pointer-sized: they can
// carry addresses.
struct EngineMessage {
  uint32_t code = 0;
  uint32_t sender = 0;
  GuiObject* target = nullptr;  // null: the application object
  uintptr_t p1 = 0;
  uintptr_t p2 = 0;
  uintptr_t p3 = 0;
  uintptr_t p4 = 0;
};
