// The display form of a string (host service 137): right-to-left text is shaped and
// reordered, anything else is copied. The port cannot see fonts or the shaper, which
// live above it: the graphics library registers both at start-up.
#pragma once

#include <cstdint>

struct DrawTarget;

enum PortTextDirection : uint8_t {
  PORT_TEXT_NO_FONT = 0,
  PORT_TEXT_LEFT_TO_RIGHT = 1,
  PORT_TEXT_RIGHT_TO_LEFT = 2,
};

// The direction of the context's font; the context is never null.
using PortTextDirectionFn = PortTextDirection (*)(const DrawTarget* dc);
// Writes the shaped text into out, returns the units written (see ShapeArabicText).
using PortTextShapeFn = int32_t (*)(const char16_t* source, int32_t sourceLength,
                                    char16_t* out, int32_t capacity);

// Installs the two functions; nulls remove them.
void PortSetTextShaper(PortTextDirectionFn direction, PortTextShapeFn shape);

// Service 137's signature.
using SvcTextTransformFn = void (*)(const DrawTarget* dc, const char16_t* source,
                                    int32_t sourceLength, char16_t* out, int32_t capacity);

// Writes the display form of the 0-terminated source into out, never more than
// capacity units, and always ends it with a 0 when capacity is at least 1 (a text
// that does not fit is cut). The source is read up to its 0; sourceLength is not
// used (callers pass an out buffer of length + 1 units). Nothing is written for a
// null context, source or out buffer, or a context without a font. Without a
// registered direction the text is copied; a right-to-left font without a
// registered shaper is copied too.
void PortTextTransform(const DrawTarget* dc, const char16_t* source, int32_t sourceLength,
                       char16_t* out, int32_t capacity);
