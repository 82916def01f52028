#include "engine/parts/value_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

namespace {

// Widths and precisions saturate here: output is cut at the capacity anyway.
constexpr uint64_t kFieldMax = 0x7FFFFFFF;
// A double's exact decimal expansion has at most 1074 digits after the point and 767
// significant digits; beyond these precisions every further digit is a zero, which is
// written as padding instead of being produced.
constexpr uint32_t kFixedDigitsMax = 1100;
constexpr uint32_t kScientificDigitsMax = 800;
// Room for the longest fixed text: 309 integer digits, the point and kFixedDigitsMax.
constexpr size_t kRealBufferSize = 1536;

struct FormatSpec {
  size_t convStart = 0;  // the '%' of the conversion
  size_t convEnd = 0;    // just past the conversion character
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  bool hasWidth = false;
  uint64_t width = 0;
  bool hasPrecision = false;
  uint64_t precision = 0;
  char16_t length = 0;  // 0, 'h' or 'l'
  char16_t conv = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool InFamily(char16_t c, ValueTextFamily family) {
  switch (family) {
    case VALUE_TEXT_INTEGER:
      return c == u'd' || c == u'i' || c == u'u' || c == u'x' || c == u'X' || c == u'o';
    case VALUE_TEXT_REAL:
      return c == u'f' || c == u'F' || c == u'e' || c == u'E' || c == u'g' || c == u'G';
  }
  return false;
}

// Decimal digits from format[*at] onward, saturating at kFieldMax.
uint64_t ReadField(const char16_t* format, size_t* at) {
  uint64_t value = 0;
  while (IsDigit(format[*at])) {
    value = value * 10 + static_cast<uint64_t>(format[*at] - u'0');
    if (value > kFieldMax) value = kFieldMax;
    ++*at;
  }
  return value;
}

// Parses one conversion starting at format[at] == '%' (not "%%").
bool ParseConversion(const char16_t* format, size_t at, ValueTextFamily family,
                     FormatSpec* spec) {
  spec->convStart = at;
  ++at;
  for (;; ++at) {
    const char16_t c = format[at];
    if (c == u'-') {
      spec->left = true;
    } else if (c == u'+') {
      spec->plus = true;
    } else if (c == u' ') {
      spec->space = true;
    } else if (c == u'#') {
      spec->alt = true;
    } else if (c == u'0') {
      spec->zero = true;
    } else {
      break;
    }
  }
  if (IsDigit(format[at])) {
    spec->hasWidth = true;
    spec->width = ReadField(format, &at);
  }
  if (format[at] == u'.') {
    ++at;
    spec->hasPrecision = true;
    spec->precision = ReadField(format, &at);
  }
  if (format[at] == u'h' || format[at] == u'l') {
    spec->length = format[at];
    ++at;
    // 'h' has no meaning for reals; "hh" and "ll" are refused by the family test below.
    if (spec->length == u'h' && family == VALUE_TEXT_REAL) return false;
  }
  if (!InFamily(format[at], family)) return false;
  spec->conv = format[at];
  spec->convEnd = at + 1;
  return true;
}

bool ParseFormat(const char16_t* format, ValueTextFamily family, FormatSpec* spec) {
  if (format == nullptr) return false;
  if (family != VALUE_TEXT_INTEGER && family != VALUE_TEXT_REAL) return false;
  bool found = false;
  size_t at = 0;
  while (format[at] != 0) {
    if (format[at] != u'%') {
      ++at;
    } else if (format[at + 1] == u'%') {
      at += 2;
    } else {
      if (found) return false;
      if (!ParseConversion(format, at, family, spec)) return false;
      found = true;
      at = spec->convEnd;
    }
  }
  return found;
}

// Output bounded by the capacity: every write past it is dropped, padding is counted
// rather than looped, so huge widths cost nothing beyond the capacity.
class Sink {
 public:
  Sink(char16_t* out, uint32_t capacity)
      : out_(out), capacity_(capacity > 0x7FFFFFFFu ? 0x7FFFFFFFu : capacity) {}

  bool Full() const { return count_ == capacity_; }

  void Put(char16_t c) {
    if (count_ < capacity_) out_[count_++] = c;
  }
  void Repeat(char16_t c, uint64_t n) {
    const uint64_t room = capacity_ - count_;
    if (n > room) n = room;
    for (uint64_t i = 0; i < n; ++i) out_[count_++] = c;
  }
  void Ascii(const char* text, size_t length) {
    for (size_t i = 0; i < length && count_ < capacity_; ++i) {
      out_[count_++] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
  }
  // Literal text of format[begin, end), "%%" as one '%'.
  void Literal(const char16_t* format, size_t begin, size_t end) {
    for (size_t i = begin; i < end && !Full(); ++i) {
      Put(format[i]);
      if (format[i] == u'%') ++i;
    }
  }
  int32_t Finish() {
    out_[count_] = 0;
    return static_cast<int32_t>(count_);
  }

 private:
  char16_t* out_;
  uint32_t capacity_;
  uint32_t count_ = 0;
};

// One converted number as the pieces C lays out: sign or prefix, zeros asked for by the
// precision, the digits, zeros beyond the produced digits, and an exponent.
struct NumberText {
  char prefix[3] = {};
  size_t prefixLength = 0;
  uint64_t leadZeros = 0;
  const char* body = nullptr;
  size_t bodyLength = 0;
  uint64_t trailZeros = 0;
  const char* tail = nullptr;
  size_t tailLength = 0;
  bool zeroPadAllowed = true;
};

void EmitNumber(Sink& sink, const FormatSpec& spec, const NumberText& number) {
  const uint64_t length = number.prefixLength + number.leadZeros + number.bodyLength +
                          number.trailZeros + number.tailLength;
  const uint64_t pad = spec.width > length ? spec.width - length : 0;
  const bool zeroPad = spec.zero && !spec.left && number.zeroPadAllowed;
  if (!spec.left && !zeroPad) sink.Repeat(u' ', pad);
  sink.Ascii(number.prefix, number.prefixLength);
  if (zeroPad) sink.Repeat(u'0', pad);
  sink.Repeat(u'0', number.leadZeros);
  sink.Ascii(number.body, number.bodyLength);
  sink.Repeat(u'0', number.trailZeros);
  sink.Ascii(number.tail, number.tailLength);
  if (spec.left) sink.Repeat(u' ', pad);
}

void SignPrefix(const FormatSpec& spec, bool negative, NumberText* number) {
  if (negative) {
    number->prefix[number->prefixLength++] = '-';
  } else if (spec.plus) {
    number->prefix[number->prefixLength++] = '+';
  } else if (spec.space) {
    number->prefix[number->prefixLength++] = ' ';
  }
}

void FormatInteger(Sink& sink, const FormatSpec& spec, uint32_t bits) {
  NumberText number;
  uint32_t magnitude = 0;
  const bool isSigned = spec.conv == u'd' || spec.conv == u'i';
  if (isSigned) {
    const int32_t value = spec.length == u'h' ? static_cast<int16_t>(bits)
                                              : static_cast<int32_t>(bits);
    magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    SignPrefix(spec, value < 0, &number);
  } else {
    magnitude = spec.length == u'h' ? static_cast<uint16_t>(bits) : bits;
  }
  const uint32_t base = spec.conv == u'o' ? 8 : (spec.conv == u'x' || spec.conv == u'X') ? 16 : 10;
  const char* digitSet = spec.conv == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[16];
  size_t count = 0;
  // Precision 0 writes no digit for a zero value.
  for (uint32_t rest = magnitude; rest != 0 || (count == 0 && !(spec.hasPrecision && spec.precision == 0));
       rest /= base) {
    digits[sizeof digits - 1 - count++] = digitSet[rest % base];
  }
  const uint64_t precision = spec.hasPrecision ? spec.precision : 1;
  number.leadZeros = precision > count ? precision - count : 0;
  if (spec.alt && spec.conv == u'o' && number.leadZeros == 0 &&
      (count == 0 || digits[sizeof digits - count] != '0')) {
    number.leadZeros = 1;
  }
  if (spec.alt && base == 16 && magnitude != 0) {
    number.prefix[number.prefixLength++] = '0';
    number.prefix[number.prefixLength++] = static_cast<char>(spec.conv);
  }
  number.body = digits + sizeof digits - count;
  number.bodyLength = count;
  number.zeroPadAllowed = !spec.hasPrecision;
  EmitNumber(sink, spec, number);
}

// Fixed notation of magnitude with `precision` digits after the point into buffer.
void FixedText(double magnitude, uint64_t precision, bool alt, char* buffer,
               NumberText* number) {
  const uint64_t produced = precision > kFixedDigitsMax ? kFixedDigitsMax : precision;
  const auto result = std::to_chars(buffer, buffer + kRealBufferSize - 2, magnitude,
                                    std::chars_format::fixed, static_cast<int>(produced));
  size_t length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - buffer) : 0;
  if (alt && precision == 0) buffer[length++] = '.';
  number->body = buffer;
  number->bodyLength = length;
  number->trailZeros = precision - produced;
  number->tail = nullptr;
  number->tailLength = 0;
}

// Scientific notation; the body is the mantissa, the tail "e+XX".
void ScientificText(double magnitude, uint64_t precision, bool alt, char* buffer,
                    NumberText* number) {
  const uint64_t produced = precision > kScientificDigitsMax ? kScientificDigitsMax : precision;
  const auto result = std::to_chars(buffer, buffer + kRealBufferSize - 2, magnitude,
                                    std::chars_format::scientific, static_cast<int>(produced));
  size_t length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - buffer) : 0;
  size_t exponentAt = 0;
  while (exponentAt < length && buffer[exponentAt] != 'e') ++exponentAt;
  if (alt && precision == 0) {
    for (size_t i = length; i > exponentAt; --i) buffer[i] = buffer[i - 1];
    buffer[exponentAt++] = '.';
    ++length;
  }
  number->body = buffer;
  number->bodyLength = exponentAt;
  number->trailZeros = precision - produced;
  number->tail = buffer + exponentAt;
  number->tailLength = length - exponentAt;
}

// The decimal exponent C's %e would show with the given precision (after rounding).
int32_t ScientificExponent(double magnitude, uint64_t precision) {
  if (magnitude == 0) return 0;
  char buffer[kScientificDigitsMax + 16];
  const uint64_t produced = precision > kScientificDigitsMax ? kScientificDigitsMax : precision;
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                    std::chars_format::scientific, static_cast<int>(produced));
  const char* at = result.ptr;
  while (at > buffer && at[-1] != 'e') --at;
  int32_t exponent = 0;
  const bool negative = *at == '-';
  for (++at; at < result.ptr; ++at) exponent = exponent * 10 + (*at - '0');
  return negative ? -exponent : exponent;
}

void FormatReal(Sink& sink, const FormatSpec& spec, double value) {
  NumberText number;
  SignPrefix(spec, std::signbit(value), &number);
  const bool upper = spec.conv == u'F' || spec.conv == u'E' || spec.conv == u'G';
  char buffer[kRealBufferSize];
  if (!std::isfinite(value)) {
    if (std::isnan(value)) {
      number.body = upper ? "NAN" : "nan";
    } else {
      number.body = upper ? "INF" : "inf";
    }
    number.bodyLength = 3;
    number.zeroPadAllowed = false;
    EmitNumber(sink, spec, number);
    return;
  }
  const double magnitude = std::fabs(value);
  const uint64_t precision = spec.hasPrecision ? spec.precision : 6;
  switch (spec.conv) {
    case u'f':
    case u'F':
      FixedText(magnitude, precision, spec.alt, buffer, &number);
      break;
    case u'e':
    case u'E':
      ScientificText(magnitude, precision, spec.alt, buffer, &number);
      break;
    default: {
      // %g: the style follows the exponent %e would show with precision P - 1.
      const uint64_t significant = precision == 0 ? 1 : precision;
      const int64_t exponent = ScientificExponent(magnitude, significant - 1);
      if (static_cast<int64_t>(significant) > exponent && exponent >= -4) {
        FixedText(magnitude, static_cast<uint64_t>(static_cast<int64_t>(significant) - 1 - exponent),
                  spec.alt, buffer, &number);
      } else {
        ScientificText(magnitude, significant - 1, spec.alt, buffer, &number);
      }
      if (!spec.alt) {
        number.trailZeros = 0;
        size_t length = number.bodyLength;
        bool hasPoint = false;
        for (size_t i = 0; i < length; ++i) hasPoint = hasPoint || number.body[i] == '.';
        if (hasPoint) {
          while (number.body[length - 1] == '0') --length;
          if (number.body[length - 1] == '.') --length;
        }
        number.bodyLength = length;
      }
      break;
    }
  }
  // The tail, when there is one, starts with the exponent's 'e' inside buffer.
  if (upper && number.tailLength > 0) buffer[number.tail - buffer] = 'E';
  EmitNumber(sink, spec, number);
}

// Input limited to the conversion's width; a peek past the width or the text's end is 0.
class Input {
 public:
  Input(const char16_t* text, uint64_t limit) : text_(text), limit_(limit) {}
  // Only called for k where text[0, k) are known to be non-zero.
  char16_t Peek(size_t k = 0) const { return k < limit_ ? text_[k] : 0; }
  void Take(size_t n = 1) {
    text_ += n;
    limit_ -= n;
  }

 private:
  const char16_t* text_;
  uint64_t limit_;
};

int DigitValue(char16_t c, uint32_t base) {
  int value = 99;
  if (c >= u'0' && c <= u'9') {
    value = c - u'0';
  } else if (c >= u'a' && c <= u'f') {
    value = c - u'a' + 10;
  } else if (c >= u'A' && c <= u'F') {
    value = c - u'A' + 10;
  }
  return value < static_cast<int>(base) ? value : -1;
}

// Skips the literal text before the conversion against the text, C's way: white space in
// the format skips any white space, "%%" skips white space then matches '%', anything
// else matches itself.
bool MatchLiterals(const char16_t* format, size_t end, const char16_t** text) {
  const char16_t* at = *text;
  for (size_t i = 0; i < end; ++i) {
    const char16_t c = format[i];
    if (IsSpace(c)) {
      while (IsSpace(*at)) ++at;
      continue;
    }
    if (c == u'%') {
      ++i;
      while (IsSpace(*at)) ++at;
    }
    if (*at != c) return false;
    ++at;
  }
  *text = at;
  return true;
}

// Positions the input at the conversion: literals matched, white space skipped, the
// width applied (flags and precision describe output and are ignored here).
bool StartInput(const char16_t* text, const char16_t* format, const FormatSpec& spec,
                Input* input) {
  if (!MatchLiterals(format, spec.convStart, &text)) return false;
  while (IsSpace(*text)) ++text;
  *input = Input(text, spec.hasWidth ? spec.width : std::numeric_limits<uint64_t>::max());
  return true;
}

// strtol's reading with a saturating magnitude; base 0 detects it from the prefix.
bool ReadIntegerText(Input& input, uint32_t base, bool* negative, uint64_t* magnitude) {
  *negative = false;
  if (input.Peek() == u'-' || input.Peek() == u'+') {
    *negative = input.Peek() == u'-';
    input.Take();
  }
  if ((base == 16 || base == 0) && input.Peek() == u'0' &&
      (input.Peek(1) == u'x' || input.Peek(1) == u'X') && DigitValue(input.Peek(2), 16) >= 0) {
    input.Take(2);
    base = 16;
  } else if (base == 0) {
    base = input.Peek() == u'0' ? 8 : 10;
  }
  bool any = false;
  *magnitude = 0;
  for (int digit = DigitValue(input.Peek(), base); digit >= 0;
       digit = DigitValue(input.Peek(), base)) {
    any = true;
    *magnitude = *magnitude * base + static_cast<uint64_t>(digit);
    if (*magnitude > (uint64_t{1} << 40)) *magnitude = uint64_t{1} << 40;
    input.Take();
  }
  return any;
}

bool AsciiEqualFold(char16_t c, char lower) {
  return c == static_cast<char16_t>(lower) || c == static_cast<char16_t>(lower - 'a' + 'A');
}

// Collects the longest prefix strtod takes (without sign and "0x") as ASCII.
enum class RealKind { None, Decimal, Hex, Infinity, NaN };

RealKind CollectReal(Input& input, bool* negative, std::string* item) {
  *negative = false;
  if (input.Peek() == u'-' || input.Peek() == u'+') {
    *negative = input.Peek() == u'-';
    input.Take();
  }
  if (AsciiEqualFold(input.Peek(), 'i')) {
    if (!AsciiEqualFold(input.Peek(1), 'n') || !AsciiEqualFold(input.Peek(2), 'f')) {
      return RealKind::None;
    }
    input.Take(3);
    // A started "infinity" that stops short (text or width) is no number, as in C.
    static const char kRest[] = "inity";
    size_t k = 0;
    while (k < 5 && AsciiEqualFold(input.Peek(k), kRest[k])) ++k;
    if (k != 0 && k != 5) return RealKind::None;
    input.Take(k);
    return RealKind::Infinity;
  }
  if (AsciiEqualFold(input.Peek(), 'n')) {
    if (!AsciiEqualFold(input.Peek(1), 'a') || !AsciiEqualFold(input.Peek(2), 'n')) {
      return RealKind::None;
    }
    input.Take(3);
    if (input.Peek() == u'(') {
      size_t k = 1;
      for (char16_t c = input.Peek(k); c == u'_' || IsDigit(c) || (c >= u'a' && c <= u'z') ||
                                       (c >= u'A' && c <= u'Z');
           c = input.Peek(k)) {
        ++k;
      }
      if (input.Peek(k) == u')') input.Take(k + 1);
    }
    return RealKind::NaN;
  }
  uint32_t base = 10;
  if (input.Peek() == u'0' && (input.Peek(1) == u'x' || input.Peek(1) == u'X')) {
    // "0x" commits to a hexadecimal number; without its digits nothing is converted.
    input.Take(2);
    base = 16;
  }
  bool any = false;
  for (; DigitValue(input.Peek(), base) >= 0; input.Take()) {
    item->push_back(static_cast<char>(input.Peek()));
    any = true;
  }
  if (input.Peek() == u'.' && (any || DigitValue(input.Peek(1), base) >= 0)) {
    item->push_back('.');
    input.Take();
    for (; DigitValue(input.Peek(), base) >= 0; input.Take()) {
      item->push_back(static_cast<char>(input.Peek()));
      any = true;
    }
  }
  if (!any) return RealKind::None;
  const char mark = base == 16 ? 'p' : 'e';
  if (AsciiEqualFold(input.Peek(), mark)) {
    const size_t signs = input.Peek(1) == u'-' || input.Peek(1) == u'+' ? 1 : 0;
    if (IsDigit(input.Peek(1 + signs))) {
      item->push_back(mark);
      if (signs != 0) item->push_back(static_cast<char>(input.Peek(1)));
      input.Take(1 + signs);
      for (; IsDigit(input.Peek()); input.Take()) item->push_back(static_cast<char>(input.Peek()));
    }
  }
  return base == 16 ? RealKind::Hex : RealKind::Decimal;
}

// True when an out-of-range item overflowed (rather than underflowed): its rough
// magnitude in digits of its base, plus its exponent, is positive.
bool ItemOverflows(const std::string& item, bool hex) {
  int64_t scale = 0;
  bool seen = false;
  bool afterPoint = false;
  size_t at = 0;
  const char mark = hex ? 'p' : 'e';
  for (; at < item.size() && item[at] != mark; ++at) {
    const char c = item[at];
    if (c == '.') {
      afterPoint = true;
    } else if (!seen && c == '0') {
      if (afterPoint) --scale;
    } else {
      seen = true;
      if (!afterPoint) ++scale;
    }
  }
  if (hex) scale *= 4;
  int64_t exponent = 0;
  bool negative = false;
  if (at < item.size()) {
    ++at;
    if (at < item.size() && (item[at] == '-' || item[at] == '+')) negative = item[at++] == '-';
    for (; at < item.size(); ++at) {
      exponent = exponent * 10 + (item[at] - '0');
      if (exponent > 1000000000) exponent = 1000000000;
    }
  }
  return scale + (negative ? -exponent : exponent) > 0;
}

template <typename Real>
Real ParseReal(const std::string& item, bool hex) {
  Real value = 0;
  const auto result = std::from_chars(item.data(), item.data() + item.size(), value,
                                      hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = ItemOverflows(item, hex) ? std::numeric_limits<Real>::infinity() : Real(0);
  }
  return value;
}

float NarrowToFloat(double value) {
  // Beyond the largest float plus half its last step, rounding gives infinity.
  constexpr double kLimit = 0x1.ffffffp+127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kLimit) return std::numeric_limits<float>::infinity();
  if (value <= -kLimit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The format's text around its one conversion, which convert writes; -1 for a null
// output or a format refused for the family.
template <class Convert>
int32_t FormatOne(char16_t* out, uint32_t capacity, const char16_t* format, ValueTextFamily family,
                  Convert convert) {
  FormatSpec spec;
  if (out == nullptr || !ParseFormat(format, family, &spec)) return -1;
  Sink sink(out, capacity);
  sink.Literal(format, 0, spec.convStart);
  convert(sink, spec);
  size_t end = spec.convEnd;
  while (format[end] != 0) ++end;
  sink.Literal(format, spec.convEnd, end);
  return sink.Finish();
}

}  // namespace

bool ValueTextCheckFormat(const char16_t* format, ValueTextFamily family) {
  FormatSpec spec;
  return ParseFormat(format, family, &spec);
}

int32_t ValueTextFormatInt(char16_t* out, uint32_t capacity, const char16_t* format,
                           uint32_t bits) {
  return FormatOne(out, capacity, format, VALUE_TEXT_INTEGER,
                   [bits](Sink& sink, const FormatSpec& spec) { FormatInteger(sink, spec, bits); });
}

int32_t ValueTextFormatReal(char16_t* out, uint32_t capacity, const char16_t* format,
                            double value) {
  return FormatOne(out, capacity, format, VALUE_TEXT_REAL,
                   [value](Sink& sink, const FormatSpec& spec) { FormatReal(sink, spec, value); });
}

int32_t ValueTextReadInt(const char16_t* text, const char16_t* format, int64_t* out) {
  FormatSpec spec;
  if (text == nullptr || out == nullptr || !ParseFormat(format, VALUE_TEXT_INTEGER, &spec)) {
    return -1;
  }
  Input input(text, 0);
  if (!StartInput(text, format, spec, &input)) return 0;
  const uint32_t base = spec.conv == u'i'   ? 0
                        : spec.conv == u'o' ? 8
                        : spec.conv == u'd' || spec.conv == u'u' ? 10
                                                                 : 16;
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadIntegerText(input, base, &negative, &magnitude)) return 0;
  const bool isSigned = spec.conv == u'd' || spec.conv == u'i';
  const bool narrow = spec.length == u'h';
  const int64_t low = isSigned ? (narrow ? -32768 : INT32_MIN) : 0;
  const int64_t high = isSigned ? (narrow ? 32767 : INT32_MAX) : (narrow ? 0xFFFF : UINT32_MAX);
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < low) value = low;
  if (value > high) value = high;
  *out = value;
  return 1;
}

int32_t ValueTextReadReal(const char16_t* text, const char16_t* format, float* out) {
  FormatSpec spec;
  if (text == nullptr || out == nullptr || !ParseFormat(format, VALUE_TEXT_REAL, &spec)) {
    return -1;
  }
  Input input(text, 0);
  if (!StartInput(text, format, spec, &input)) return 0;
  bool negative = false;
  std::string item;
  const RealKind kind = CollectReal(input, &negative, &item);
  float value = 0;
  switch (kind) {
    case RealKind::None:
      return 0;
    case RealKind::Infinity:
      value = std::numeric_limits<float>::infinity();
      break;
    case RealKind::NaN:
      value = std::numeric_limits<float>::quiet_NaN();
      break;
    case RealKind::Decimal:
    case RealKind::Hex: {
      const bool hex = kind == RealKind::Hex;
      // "%lf" reads a double that is then stored as f32; "%f" reads the float itself.
      value = spec.length == u'l' ? NarrowToFloat(ParseReal<double>(item, hex))
                                  : ParseReal<float>(item, hex);
      break;
    }
  }
  *out = negative ? -value : value;
  return 1;
}
