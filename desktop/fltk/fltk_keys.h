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

// UTF-8 text (Fl::event_text()) as UTF-16 units; malformed bytes become U+FFFD.
std::u16string Utf16FromUtf8(const char* text, size_t length);

}  // namespace desktop::detail
