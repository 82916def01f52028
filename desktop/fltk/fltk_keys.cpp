/*
 * Turns FLTK keyboard input into Windows-style key data: FLTK key symbols into virtual-key codes,
 * X keycodes into a packed word of repeat count, scan code and flag bits, and UTF-8 text into
 * UTF-16. The three functions keep no state and do not depend on one another.
 */
#include "desktop/fltk/fltk_keys.h"

#include "desktop/fltk/fltk_headers.h"

namespace desktop::detail {

namespace {

// Windows virtual-key codes.
enum : uint32_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60,
  VK_F1 = 0x70,
};

constexpr char16_t REPLACEMENT = 0xFFFD;

}  // namespace

uint32_t VirtualKeyFromFltkKey(int key) {
  // Virtual-key codes for letters and digits equal their upper-case ASCII codes, so 'q' (0x71)
  // gives 0x51. Any key not matched below gives 0.
  if (key >= 'a' && key <= 'z') {
    return static_cast<uint32_t>(key - 'a' + 'A');
  }
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    return static_cast<uint32_t>(key);
  }
  // F1 to F12 run in order in both sets: FL_F + 5 gives VK_F1 + 4, which is 0x74.
  if (key >= FL_F + 1 && key <= FL_F + 12) {
    return VK_F1 + static_cast<uint32_t>(key - (FL_F + 1));
  }
  // FL_KP + '3' gives VK_NUMPAD0 + 3, which is 0x63.
  if (key >= FL_KP + '0' && key <= FL_KP + '9') {
    return VK_NUMPAD0 + static_cast<uint32_t>(key - (FL_KP + '0'));
  }
  switch (key) {
    case ' ': return VK_SPACE;
    case FL_BackSpace: return VK_BACK;
    case FL_Tab: return VK_TAB;
    case FL_Enter:
    case FL_KP_Enter: return VK_RETURN;
    case FL_Escape: return VK_ESCAPE;
    case FL_Home: return VK_HOME;
    case FL_End: return VK_END;
    case FL_Page_Up: return VK_PRIOR;
    case FL_Page_Down: return VK_NEXT;
    case FL_Left: return VK_LEFT;
    case FL_Up: return VK_UP;
    case FL_Right: return VK_RIGHT;
    case FL_Down: return VK_DOWN;
    case FL_Insert: return VK_INSERT;
    case FL_Delete: return VK_DELETE;
    case FL_Shift_L:
    case FL_Shift_R: return VK_SHIFT;
    case FL_Control_L:
    case FL_Control_R: return VK_CONTROL;
    case FL_Alt_L:
    case FL_Alt_R: return VK_MENU;
    default: return 0;
  }
}

uint32_t KeyDataFromX11Keycode(unsigned keycode, bool alt, bool repeat) {
  // X adds 8 to the evdev code; evdev codes 1 to 88 are the set-1 scan codes.
  constexpr unsigned kEvdevOffset = 8;
  constexpr unsigned kLastPlain = 88;  // F12
  constexpr uint32_t kExtended = 1u << 24;
  struct Extended {
    unsigned evdev;
    uint32_t scan;
  };
  // Keypad Enter and slash, right Control and Alt, and the navigation block.
  static constexpr Extended kExtendedKeys[] = {
      {96, 0x1C},  {97, 0x1D},  {98, 0x35},  {100, 0x38}, {102, 0x47}, {103, 0x48}, {104, 0x49},
      {105, 0x4B}, {106, 0x4D}, {107, 0x4F}, {108, 0x50}, {109, 0x51}, {110, 0x52}, {111, 0x53},
  };
  uint32_t data = 1;  // the repeat count: one stroke a message
  // Keycodes of 8 and below get no scan code, only the count and flags. Keycode 38 gives evdev 30
  // and data 1 | 30 << 16 = 0x1E0001.
  if (keycode > kEvdevOffset) {
    const unsigned evdev = keycode - kEvdevOffset;
    if (evdev <= kLastPlain) {
      data |= evdev << 16;
    } else {
      // Keycode 113 gives evdev 105, scan 0x4B and bit 24: 0x14B0001. Codes above 88 that are not
      // in the table get no scan code.
      for (const Extended& k : kExtendedKeys) {
        if (k.evdev == evdev) data |= (k.scan << 16) | kExtended;
      }
    }
  }
  if (alt) data |= 1u << 29;
  if (repeat) data |= 1u << 30;
  return data;
}

std::u16string Utf16FromUtf8(const char* text, size_t length) {
  std::u16string out;
  // Reading stops at length, not at a NUL, so embedded zero bytes come out as U+0000.
  if (text == nullptr) {
    return out;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = p[i];
    uint32_t cp = 0;
    size_t extra = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    // Leads 0xC0, 0xC1 and 0xF5 and above fall to the else branch, since they could only start
    // overlong or out-of-range sequences.
    if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1Fu;
      extra = 1;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0Fu;
      extra = 2;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07u;
      extra = 3;
      min = 0x10000;
    } else {
      out.push_back(REPLACEMENT);  // a stray continuation byte or an invalid lead
      ++i;
      continue;
    }
    size_t n = 1;
    // The loop stops at the end of input or at a byte that is not a continuation. That byte is
    // left to start the next step, because i advances by n only.
    while (n <= extra && i + n < length && (p[i + n] & 0xC0u) == 0x80u) {
      cp = (cp << 6) | (p[i + n] & 0x3Fu);
      ++n;
    }
    if (n <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Truncated, overlong, beyond Unicode or a surrogate: one replacement for the
      // bytes looked at, then go on after them.
      out.push_back(REPLACEMENT);
      i += n;
      continue;
    }
    // U+1F600 becomes 0xF600, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800u + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00u + (cp & 0x3FFu)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace desktop::detail
