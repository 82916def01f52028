#include "engine/graphics/gfx_shape_arabic.h"

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_font.h"
#include "engine/port/port_text_transform.h"

// Rows 8 to 44 are the letters' forms from the Presentation Forms-B block; the
// Persian letters take theirs from Forms-A. The ligature rows come first so that
// lam-alef and the word Allah win over their single letters. Only rows whose first
// unit lies in U+0600..U+06FF are ever looked up; the rest are kept with the table.
const ArabicFormEntry kArabicForms[ARABIC_FORM_ROWS + 1] = {
    // 0 to 4: ligatures
    {4, {0x0627, 0x0644, 0x0644, 0x0647}, 0xFDF2, 0, 0, 0},  // Allah
    {2, {0x0644, 0x0622, 0, 0}, 0xFEF5, 0, 0, 0xFEF6},       // lam with alef madda
    {2, {0x0644, 0x0623, 0, 0}, 0xFEF7, 0, 0, 0xFEF8},       // lam with alef hamza above
    {2, {0x0644, 0x0625, 0, 0}, 0xFEF9, 0, 0, 0xFEFA},       // lam with alef hamza below
    {2, {0x0644, 0x0627, 0, 0}, 0xFEFB, 0, 0, 0xFEFC},       // lam with alef
    // 5 to 7: punctuation
    {1, {0x060C, 0, 0, 0}, 0x060C, 0, 0, 0},  // comma
    {1, {0x061B, 0, 0, 0}, 0x061B, 0, 0, 0},  // semicolon
    {1, {0x061F, 0, 0, 0}, 0x061F, 0, 0, 0},  // question mark
    // 8 to 33: hamza to ghain
    {1, {0x0621, 0, 0, 0}, 0xFE80, 0, 0, 0},            // hamza
    {1, {0x0622, 0, 0, 0}, 0xFE81, 0, 0, 0xFE82},       // alef with madda above
    {1, {0x0623, 0, 0, 0}, 0xFE83, 0, 0, 0xFE84},       // alef with hamza above
    {1, {0x0624, 0, 0, 0}, 0xFE85, 0, 0, 0xFE86},       // waw with hamza above
    {1, {0x0625, 0, 0, 0}, 0xFE87, 0, 0, 0xFE88},       // alef with hamza below
    {1, {0x0626, 0, 0, 0}, 0xFE89, 0xFE8B, 0xFE8C, 0xFE8A},  // yeh with hamza above
    {1, {0x0627, 0, 0, 0}, 0xFE8D, 0, 0, 0xFE8E},            // alef
    {1, {0x0628, 0, 0, 0}, 0xFE8F, 0xFE91, 0xFE92, 0xFE90},  // beh
    {1, {0x0629, 0, 0, 0}, 0xFE93, 0, 0, 0xFE94},            // teh marbuta
    {1, {0x062A, 0, 0, 0}, 0xFE95, 0xFE97, 0xFE98, 0xFE96},  // teh
    {1, {0x062B, 0, 0, 0}, 0xFE99, 0xFE9B, 0xFE9C, 0xFE9A},  // theh
    {1, {0x062C, 0, 0, 0}, 0xFE9D, 0xFE9F, 0xFEA0, 0xFE9E},  // jeem
    {1, {0x062D, 0, 0, 0}, 0xFEA1, 0xFEA3, 0xFEA4, 0xFEA2},  // hah
    {1, {0x062E, 0, 0, 0}, 0xFEA5, 0xFEA7, 0xFEA8, 0xFEA6},  // khah
    {1, {0x062F, 0, 0, 0}, 0xFEA9, 0, 0, 0xFEAA},            // dal
    {1, {0x0630, 0, 0, 0}, 0xFEAB, 0, 0, 0xFEAC},            // thal
    {1, {0x0631, 0, 0, 0}, 0xFEAD, 0, 0, 0xFEAE},            // reh
    {1, {0x0632, 0, 0, 0}, 0xFEAF, 0, 0, 0xFEB0},            // zain
    {1, {0x0633, 0, 0, 0}, 0xFEB1, 0xFEB3, 0xFEB4, 0xFEB2},  // seen
    {1, {0x0634, 0, 0, 0}, 0xFEB5, 0xFEB7, 0xFEB8, 0xFEB6},  // sheen
    {1, {0x0635, 0, 0, 0}, 0xFEB9, 0xFEBB, 0xFEBC, 0xFEBA},  // sad
    {1, {0x0636, 0, 0, 0}, 0xFEBD, 0xFEBF, 0xFEC0, 0xFEBE},  // dad
    {1, {0x0637, 0, 0, 0}, 0xFEC1, 0xFEC3, 0xFEC4, 0xFEC2},  // tah
    {1, {0x0638, 0, 0, 0}, 0xFEC5, 0xFEC7, 0xFEC8, 0xFEC6},  // zah
    {1, {0x0639, 0, 0, 0}, 0xFEC9, 0xFECB, 0xFECC, 0xFECA},  // ain
    {1, {0x063A, 0, 0, 0}, 0xFECD, 0xFECF, 0xFED0, 0xFECE},  // ghain
    // 34 to 44: tatweel to yeh; tatweel has no presentation form and stands for itself
    {1, {0x0640, 0, 0, 0}, 0x0640, 0x0640, 0x0640, 0x0640},  // tatweel
    {1, {0x0641, 0, 0, 0}, 0xFED1, 0xFED3, 0xFED4, 0xFED2},  // feh
    {1, {0x0642, 0, 0, 0}, 0xFED5, 0xFED7, 0xFED8, 0xFED6},  // qaf
    {1, {0x0643, 0, 0, 0}, 0xFED9, 0xFEDB, 0xFEDC, 0xFEDA},  // kaf
    {1, {0x0644, 0, 0, 0}, 0xFEDD, 0xFEDF, 0xFEE0, 0xFEDE},  // lam
    {1, {0x0645, 0, 0, 0}, 0xFEE1, 0xFEE3, 0xFEE4, 0xFEE2},  // meem
    {1, {0x0646, 0, 0, 0}, 0xFEE5, 0xFEE7, 0xFEE8, 0xFEE6},  // noon
    {1, {0x0647, 0, 0, 0}, 0xFEE9, 0xFEEB, 0xFEEC, 0xFEEA},  // heh
    {1, {0x0648, 0, 0, 0}, 0xFEED, 0, 0, 0xFEEE},            // waw
    {1, {0x0649, 0, 0, 0}, 0xFEEF, 0, 0, 0xFEF0},            // alef maksura
    {1, {0x064A, 0, 0, 0}, 0xFEF1, 0xFEF3, 0xFEF4, 0xFEF2},  // yeh
    // 45 to 54: Arabic-Indic digits
    {1, {0x0660, 0, 0, 0}, 0x0660, 0, 0, 0},
    {1, {0x0661, 0, 0, 0}, 0x0661, 0, 0, 0},
    {1, {0x0662, 0, 0, 0}, 0x0662, 0, 0, 0},
    {1, {0x0663, 0, 0, 0}, 0x0663, 0, 0, 0},
    {1, {0x0664, 0, 0, 0}, 0x0664, 0, 0, 0},
    {1, {0x0665, 0, 0, 0}, 0x0665, 0, 0, 0},
    {1, {0x0666, 0, 0, 0}, 0x0666, 0, 0, 0},
    {1, {0x0667, 0, 0, 0}, 0x0667, 0, 0, 0},
    {1, {0x0668, 0, 0, 0}, 0x0668, 0, 0, 0},
    {1, {0x0669, 0, 0, 0}, 0x0669, 0, 0, 0},
    // 55 to 67: extended letters; peh, tcheh, keheh and gaf join through Forms-A,
    // jeh has its final form in the font's private area, Farsi yeh borrows yeh's
    // initial and medial forms and alef maksura's final form.
    {1, {0x0679, 0, 0, 0}, 0x0679, 0, 0, 0},                 // tteh
    {1, {0x067E, 0, 0, 0}, 0x067E, 0xFB58, 0xFB59, 0xFB57},  // peh
    {1, {0x0686, 0, 0, 0}, 0x0686, 0xFB7C, 0xFB7D, 0xFB7B},  // tcheh
    {1, {0x0688, 0, 0, 0}, 0x0688, 0, 0, 0},                 // ddal
    {1, {0x0691, 0, 0, 0}, 0x0691, 0, 0, 0},                 // rreh
    {1, {0x0698, 0, 0, 0}, 0x0698, 0, 0, 0xE02D},            // jeh
    {1, {0x06A9, 0, 0, 0}, 0x06A9, 0xFB90, 0xFB91, 0xFB8F},  // keheh
    {1, {0x06AF, 0, 0, 0}, 0x06AF, 0xFB94, 0xFB95, 0xFB93},  // gaf
    {1, {0x06BA, 0, 0, 0}, 0x06BA, 0, 0, 0},                 // noon ghunna
    {1, {0x06BE, 0, 0, 0}, 0x06BE, 0, 0, 0},                 // heh doachashmee
    {1, {0x06C1, 0, 0, 0}, 0x06C1, 0, 0, 0},                 // heh goal
    {1, {0x06CC, 0, 0, 0}, 0x06CC, 0xFEF3, 0xFEF4, 0xFEF0},  // Farsi yeh
    {1, {0x06D2, 0, 0, 0}, 0x06D2, 0, 0, 0},                 // yeh barree
    // 68 to 71: joiners and direction marks
    {1, {0x200C, 0, 0, 0}, 0x200C, 0, 0, 0},
    {1, {0x200D, 0, 0, 0}, 0x200D, 0, 0, 0},
    {1, {0x200E, 0, 0, 0}, 0x200E, 0, 0, 0},
    {1, {0x200F, 0, 0, 0}, 0x200F, 0, 0, 0},
    // 72 to 77: presentation ligatures given directly
    {1, {0xFC5E, 0, 0, 0}, 0xFC5E, 0, 0, 0},
    {1, {0xFC5F, 0, 0, 0}, 0xFC5F, 0, 0, 0},
    {1, {0xFC60, 0, 0, 0}, 0xFC60, 0, 0, 0},
    {1, {0xFC61, 0, 0, 0}, 0xFC61, 0, 0, 0},
    {1, {0xFC62, 0, 0, 0}, 0xFC62, 0, 0, 0},
    {1, {0xFDF2, 0, 0, 0}, 0xFDF2, 0, 0, 0},
    // 78 to 81: isolated lam-alef ligatures given directly
    {1, {0xFEF5, 0, 0, 0}, 0xFEF5, 0, 0, 0xFEF6},
    {1, {0xFEF7, 0, 0, 0}, 0xFEF7, 0, 0, 0xFEF8},
    {1, {0xFEF9, 0, 0, 0}, 0xFEF9, 0, 0, 0xFEFA},
    {1, {0xFEFB, 0, 0, 0}, 0xFEFB, 0, 0, 0xFEFC},
    // end
    {0, {0, 0, 0, 0}, 0, 0, 0, 0},
};

bool IsArabicMark(char16_t unit) {
  return (unit >= 0x0610 && unit <= 0x061A) || (unit >= 0x064B && unit <= 0x065E) ||
         unit == 0x0670 || (unit >= 0x06D6 && unit <= 0x06DC) ||
         (unit >= 0x06DF && unit <= 0x06ED && unit != 0x06E9);
}

char16_t MirrorBracket(char16_t unit) {
  switch (unit) {
    case u'(': return u')';
    case u')': return u'(';
    case u'<': return u'>';
    case u'>': return u'<';
    case u'[': return u']';
    case u']': return u'[';
    case u'{': return u'}';
    case u'}': return u'{';
    default: return unit;
  }
}

namespace {

constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kCarriageReturn = 0x000D;
constexpr char16_t kSpace = 0x0020;
constexpr char16_t kPeriod = 0x002E;

enum UnitClass : uint8_t {
  CLASS_STRONG_RTL,
  CLASS_SPACE,
  CLASS_NEUTRAL,
  CLASS_LTR,
};

enum ShapeStateId : uint8_t {
  STATE_LINE_START = 0,
  STATE_LTR = 1,            // left-to-right run from B
  STATE_RTL = 2,            // right-to-left run from B
  STATE_NEUTRALS = 3,       // only neutrals, from B
  STATE_LTR_NEUTRALS = 4,   // left-to-right run from A, neutrals from B
  STATE_LTR_SPACE = 6,      // left-to-right run from A, one space at B
};

bool IsArabicBlock(char16_t unit) { return unit >= 0x0600 && unit <= 0x06FF; }

UnitClass ClassOf(char16_t unit) {
  if (IsArabicBlock(unit)) {
    return CLASS_STRONG_RTL;
  }
  switch (unit) {
    case u'(': case u')': case u'<': case u'>': case u'[': case u']': case u'{': case u'}':
      return CLASS_STRONG_RTL;
    case kSpace:
      return CLASS_SPACE;
    case u'!': case u'"': case u'#': case u'$': case u'%': case u'&': case u'\'':
    case u'*': case u'+': case u',': case u'-': case u'/': case u':': case u';':
    case u'=': case u'?': case u'\\': case u'^': case u'_': case u'`': case u'|':
    case u'~':
      return CLASS_NEUTRAL;
    default:
      return CLASS_LTR;
  }
}

// The matched row (null: nothing matched), the marks behind it and the index of the
// last unit consumed.
struct ArabicLookupRecord {
  const ArabicFormEntry* entry = nullptr;
  char16_t marks[ARABIC_MAX_MARKS] = {};
  int32_t markCount = 0;
  int32_t last = 0;
};

struct ShapeState {
  const char16_t* source = nullptr;
  int32_t sourceLength = 0;
  char16_t* destination = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  char16_t line[ARABIC_LINE_BUFFER_UNITS] = {};
  int32_t lineCount = 0;
  int32_t runStart = 0;      // A
  int32_t pendingStart = 0;  // B
  ShapeStateId state = STATE_LINE_START;
};

// Moves the line buffer to the destination; what does not fit is dropped.
void SpillLine(ShapeState& st) {
  for (int32_t k = 0; k < st.lineCount; ++k) {
    if (st.count < st.capacity) {
      st.destination[st.count++] = st.line[k];
    }
  }
  st.lineCount = 0;
}

// The buffer is only ever appended to, so a full buffer can go to the destination
// early: a line of any length comes out as if the buffer had no limit.
void LineAppend(ShapeState& st, char16_t unit) {
  if (st.lineCount == ARABIC_LINE_BUFFER_UNITS) {
    SpillLine(st);
  }
  st.line[st.lineCount++] = unit;
}

void DestinationAppend(ShapeState& st, char16_t unit) {
  if (st.count < st.capacity) {
    st.destination[st.count++] = unit;
  }
}

// The first row matching at k whose units all lie at or before `end`, with the marks
// behind it up to `end`. Marks beyond the record's room stay in the text.
void ArabicLookup(const char16_t* source, int32_t k, int32_t end, ArabicLookupRecord& rec) {
  rec = ArabicLookupRecord{};
  for (const ArabicFormEntry* e = kArabicForms; e->sequence[0] != 0; ++e) {
    const int32_t n = static_cast<int32_t>(e->length);
    if (n < 1 || n > 4 || k + n - 1 > end) {
      continue;
    }
    bool match = true;
    for (int32_t m = 0; m < n && match; ++m) {
      match = source[k + m] == e->sequence[m];
    }
    if (!match) {
      continue;
    }
    rec.entry = e;
    int32_t p = k + n;
    while (p <= end && rec.markCount < ARABIC_MAX_MARKS && IsArabicMark(source[p])) {
      rec.marks[rec.markCount++] = source[p];
      ++p;
    }
    rec.last = p - 1;
    return;
  }
}

void EmitReversed(ShapeState& st, int32_t x, int32_t y) {
  if (x > y) {
    return;
  }
  int32_t first = x;
  if (st.source[first] == kPeriod) {
    LineAppend(st, kPeriod);
    ++first;
    while (first <= y && st.source[first] == kSpace) {
      LineAppend(st, kSpace);
      ++first;
    }
  }
  for (int32_t m = y; m >= first; --m) {
    LineAppend(st, st.source[m]);
  }
}

void EmitShaped(ShapeState& st, int32_t x, int32_t y) {
  const char16_t* src = st.source;
  bool joined = false;  // the previous letter joins to this one
  ArabicLookupRecord rec;
  ArabicLookupRecord ahead;
  for (int32_t k = x; k <= y; ++k) {
    const char16_t unit = src[k];
    if (!IsArabicBlock(unit)) {
      LineAppend(st, MirrorBracket(unit));
      joined = false;
      continue;
    }
    ArabicLookup(src, k, y, rec);
    if (rec.entry == nullptr) {
      LineAppend(st, unit);
      joined = false;
      continue;
    }
    k = rec.last;

    bool nextJoins = false;
    if (k < y && IsArabicBlock(src[k + 1])) {
      ArabicLookup(src, k + 1, y, ahead);
      nextJoins = ahead.entry != nullptr && ahead.entry->finalForm != 0;
    }

    const ArabicFormEntry& e = *rec.entry;
    char16_t form = e.isolatedForm;
    if (!joined) {
      if (e.initialForm != 0 && nextJoins) {
        form = e.initialForm;
        joined = true;
      }
    } else if (e.medialForm != 0 && nextJoins) {
      form = e.medialForm;
    } else {
      // The previous letter only joined because this one has a final form.
      form = e.finalForm != 0 ? e.finalForm : e.isolatedForm;
      joined = false;
    }
    LineAppend(st, form);
    for (int32_t m = 0; m < rec.markCount; ++m) {
      LineAppend(st, rec.marks[m]);
    }
  }
}

void ArabicFlushLine(ShapeState& st, int32_t i) {
  const int32_t a = st.runStart;
  const int32_t b = st.pendingStart;
  switch (st.state) {
    case STATE_LTR:
      if (st.source[i - 1] == kPeriod && b <= i - 2) {
        EmitReversed(st, b, i - 2);
        LineAppend(st, kPeriod);
      } else {
        EmitReversed(st, b, i - 1);
      }
      break;
    case STATE_RTL:
      EmitShaped(st, b, i - 1);
      break;
    case STATE_NEUTRALS:
      EmitReversed(st, b, i - 1);
      break;
    case STATE_LTR_NEUTRALS:
      EmitReversed(st, a, i - 1);
      break;
    case STATE_LTR_SPACE:
      if (a != b) {
        EmitReversed(st, a, b - 1);
      }
      EmitShaped(st, b, i - 1);
      break;
    case STATE_LINE_START:
      break;
  }
  st.state = STATE_LINE_START;
  SpillLine(st);
  if (st.count < st.capacity) {
    st.destination[st.count] = 0;
  }
}

void StartRun(ShapeState& st, int32_t i, ShapeStateId next) {
  st.runStart = i;
  st.pendingStart = i;
  st.state = next;
}

// A left-to-right run with neutrals or a space behind it meets a right-to-left
// character: the run goes out and the neutrals open the right-to-left run.
void CloseLtrBeforeRtl(ShapeState& st) {
  if (st.runStart != st.pendingStart) {
    EmitReversed(st, st.runStart, st.pendingStart - 1);
    st.runStart = st.pendingStart;
  }
  st.state = STATE_RTL;
}

void ArabicOnStrong(ShapeState& st, int32_t i) {
  switch (st.state) {
    case STATE_LINE_START:
      StartRun(st, i, STATE_RTL);
      break;
    case STATE_LTR:
      EmitReversed(st, st.pendingStart, i - 1);
      StartRun(st, i, STATE_RTL);
      break;
    case STATE_RTL:
      break;
    case STATE_NEUTRALS:
      st.state = STATE_RTL;
      break;
    case STATE_LTR_NEUTRALS:
    case STATE_LTR_SPACE:
      CloseLtrBeforeRtl(st);
      break;
  }
}

void ArabicOnSpace(ShapeState& st, int32_t i) {
  switch (st.state) {
    case STATE_LINE_START:
      StartRun(st, i, STATE_RTL);
      break;
    case STATE_LTR:
      st.runStart = st.pendingStart;
      st.pendingStart = i;
      st.state = STATE_LTR_SPACE;
      break;
    case STATE_RTL:
      break;
    case STATE_NEUTRALS:
      st.state = STATE_RTL;
      break;
    case STATE_LTR_NEUTRALS:
    case STATE_LTR_SPACE:
      CloseLtrBeforeRtl(st);
      break;
  }
}

void ArabicOnNeutral(ShapeState& st, int32_t i) {
  switch (st.state) {
    case STATE_LINE_START:
      StartRun(st, i, STATE_NEUTRALS);
      break;
    case STATE_LTR:
      st.runStart = st.pendingStart;
      st.pendingStart = i;
      st.state = STATE_LTR_NEUTRALS;
      break;
    case STATE_RTL:
    case STATE_NEUTRALS:
    case STATE_LTR_NEUTRALS:
      break;
    case STATE_LTR_SPACE:
      CloseLtrBeforeRtl(st);
      break;
  }
}

void ArabicOnLtr(ShapeState& st, int32_t i) {
  switch (st.state) {
    case STATE_LINE_START:
      StartRun(st, i, STATE_LTR);
      break;
    case STATE_LTR:
      break;
    case STATE_RTL:
    case STATE_NEUTRALS:
      EmitShaped(st, st.pendingStart, i - 1);
      StartRun(st, i, STATE_LTR);
      break;
    case STATE_LTR_NEUTRALS:
    case STATE_LTR_SPACE:
      st.pendingStart = st.runStart;
      st.state = STATE_LTR;
      break;
  }
}

// Two units for CR LF and LF CR, one for LF; a lone CR is not a break.
int32_t BreakLength(char16_t current, char16_t next) {
  if (current == kLineFeed) {
    return next == kCarriageReturn ? 2 : 1;
  }
  if (current == kCarriageReturn && next == kLineFeed) {
    return 2;
  }
  return 0;
}

}  // namespace

int32_t ShapeArabicText(const char16_t* source, int32_t sourceLength, char16_t* destination,
                        int32_t destinationCapacity) {
  if (source == nullptr || destination == nullptr) {
    return 0;
  }
  ShapeState st;
  st.source = source;
  st.sourceLength = sourceLength > 0 ? sourceLength : 0;
  st.destination = destination;
  st.capacity = destinationCapacity > 0 ? destinationCapacity : 0;

  int32_t i = 0;
  for (; i < st.sourceLength; ++i) {
    const char16_t current = source[i];
    if (current == 0) {
      break;
    }
    const char16_t next = i + 1 < st.sourceLength ? source[i + 1] : char16_t{0};
    const int32_t breakLength = BreakLength(current, next);
    if (breakLength > 0) {
      ArabicFlushLine(st, i);
      DestinationAppend(st, current);
      if (breakLength == 2) {
        DestinationAppend(st, next);
        ++i;
      }
      continue;
    }
    switch (ClassOf(current)) {
      case CLASS_STRONG_RTL: ArabicOnStrong(st, i); break;
      case CLASS_SPACE: ArabicOnSpace(st, i); break;
      case CLASS_NEUTRAL: ArabicOnNeutral(st, i); break;
      case CLASS_LTR: ArabicOnLtr(st, i); break;
    }
  }
  ArabicFlushLine(st, i);
  return st.count;
}

// ---- the port's text transform -------------------------------------------------------

namespace {

// Every context handed to the transform is a DrawContext; right-to-left is the font
// attributes' flag set to 1, as the box text reads it.
PortTextDirection GfxFontDirection(const DrawTarget* target) {
  const auto* dc = static_cast<const DrawContext*>(target);
  if (dc->font == nullptr) {
    return PORT_TEXT_NO_FONT;
  }
  const FontAttr* attr = dc->font->attr;
  return attr != nullptr && attr->rightToLeft == 1 ? PORT_TEXT_RIGHT_TO_LEFT
                                                   : PORT_TEXT_LEFT_TO_RIGHT;
}

}  // namespace

void GfxRegisterPortHooks() { PortSetTextShaper(&GfxFontDirection, &ShapeArabicText); }
