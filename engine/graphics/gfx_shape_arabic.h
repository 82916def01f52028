// Arabic shaping and right-to-left reordering: prepares a logical-order UTF-16
// string for drawing glyph by glyph from the right edge leftwards. Arabic letters
// become their contextual presentation forms and ligatures, runs of left-to-right
// characters are reversed so that they read in order when drawn backwards, and
// brackets inside right-to-left runs are mirrored. One embedding level with fixed
// attachment rules for spaces and neutrals; not the full bidirectional algorithm.
#pragma once

#include <cstdint>

// One row of the forms table: a sequence of one to four units and its forms.
// A 0 initial form: the sequence does not join to a following letter; a 0 final
// form: it does not join to a preceding one.
struct ArabicFormEntry {
  uint32_t length = 0;
  char16_t sequence[4] = {};
  char16_t isolatedForm = 0;
  char16_t initialForm = 0;
  char16_t medialForm = 0;
  char16_t finalForm = 0;
};

constexpr int ARABIC_FORM_ROWS = 82;
// Units one line may assemble before they go to the destination.
constexpr int ARABIC_LINE_BUFFER_UNITS = 1024;
// Marks kept with one letter; any further marks follow as unjoined units.
constexpr int ARABIC_MAX_MARKS = 10;

// The forms table, searched in order (ligatures first), then a row whose first
// sequence unit is 0.
extern const ArabicFormEntry kArabicForms[ARABIC_FORM_ROWS + 1];

// Combining marks that stay behind their letter.
bool IsArabicMark(char16_t unit);

// ( ) < > [ ] { } exchanged with their partner; every other unit unchanged.
char16_t MirrorBracket(char16_t unit);

// Shapes and reorders `sourceLength` units (a 0 unit ends the text earlier) into the
// destination, line by line; CR LF, LF CR and LF are copied and end a line. Output
// beyond the capacity is dropped; the terminating 0 is written only when there is
// room. Returns the units written without the terminator, never more than the
// source's length. A null source or destination writes nothing and returns 0.
int32_t ShapeArabicText(const char16_t* source, int32_t sourceLength, char16_t* destination,
                        int32_t destinationCapacity);

// Gives the port's text transform (host service 137) the font direction of a
// drawing context and the shaper. The programs call it once at start-up.
void GfxRegisterPortHooks();
