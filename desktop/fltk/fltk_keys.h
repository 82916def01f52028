// Internal to desktop/fltk/: FLTK key numbers and text turned into what the panel's
// input carries. Takes plain numbers, so it needs no FLTK header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace desktop::detail {

// The Windows virtual-key code of an FLTK key (Fl::event_key()); 0 for keys without
// one here (only the common keys are mapped).
uint32_t VirtualKeyFromFltkKey(int key);

// The key data of a key or character message from an X key code: one stroke, the scan
// code (X's evdev key code less 8, the set-1 code; the keys whose set-1 code has an 0xE0
// prefix carry the extended-key bit), Alt held (bit 29), the key already down (bit 30).
// Key codes outside the table leave the scan code 0.
uint32_t KeyDataFromX11Keycode(unsigned keycode, bool alt, bool repeat);

// UTF-8 text (Fl::event_text()) as UTF-16 units; malformed bytes become U+FFFD.
std::u16string Utf16FromUtf8(const char* text, size_t length);

}  // namespace desktop::detail
