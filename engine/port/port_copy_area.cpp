#include "engine/port/port_copy_area.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/log.h"
#include "engine/port/port_compose.h"

// The area copy reads only the clamped copy rectangle and writes only the clipped
// destination rectangle; every path checks its source coordinate against the clamped
// rectangle before touching the source pixels or the mark map.

namespace {

// sin 0..90 degrees times 10000, each rounded half up to five decimals and then to four.
constexpr int16_t kSinTable[91] = {
    0,    175,  349,  523,  698,  872,  1045, 1219, 1392, 1564, 1737, 1908, 2079, 2250, 2419, 2588,
    2756, 2924, 3090, 3256, 3420, 3584, 3746, 3907, 4067, 4226, 4384, 4540, 4695, 4848, 5000, 5150,
    5299, 5446, 5592, 5736, 5878, 6018, 6157, 6293, 6428, 6561, 6691, 6820, 6947, 7071, 7193, 7314,
    7431, 7547, 7660, 7772, 7880, 7986, 8090, 8192, 8290, 8387, 8481, 8572, 8660, 8746, 8830, 8910,
    8988, 9063, 9136, 9205, 9272, 9336, 9397, 9455, 9511, 9563, 9613, 9659, 9703, 9744, 9782, 9816,
    9848, 9877, 9903, 9926, 9945, 9962, 9976, 9986, 9994, 9999, 10000};

constexpr int32_t kMaxRotation = 5760;
constexpr int32_t kMaxTilt = 90;
constexpr uint32_t kFullCoverage = 100;  // the run scan below adds 128 - 100

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Rounds toward minus infinity; divisor > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

int32_t Reduce(int32_t degrees) {
  int32_t a = degrees % 360;
  return a < 0 ? a + 360 : a;
}

// Refusals repeat every frame of an animation: log one when the reason changes.
enum Refusal : int32_t {
  kNone = 0,
  kNullContext,
  kPixelSize,
  kLean,
  kShear,
  kRotation,
  kPivot,
};
int32_t s_lastRefusal = kNone;

// True when the refusal differs from the last one logged.
bool NewRefusal(int32_t reason) {
  if (reason == s_lastRefusal) return false;
  s_lastRefusal = reason;
  return true;
}

void Refuse(int32_t reason, const char* what, int64_t value) {
  if (NewRefusal(reason)) {
    LOG_ERROR("PORT", "PortCopyArea: %s %lld", what, static_cast<long long>(value));
  }
}

// Inclusive rectangle in 32-bit coordinates; empty when right < left or bottom < top.
struct Box {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;
  bool Empty() const { return right < left || bottom < top; }
  bool Contains(int32_t x, int32_t y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

Box Intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Pixels the record lets us address: the buffer holds rowStride bytes per row, and a
// mark map markRowLength bytes per row.
int32_t UsableColumns(const Surface& s, bool withMarks) {
  const uint32_t bytes = s.bitsPerPixel / 8u;
  int64_t cols = std::min<int64_t>(s.width, bytes == 0 ? 0 : s.rowStride / bytes);
  if (withMarks && s.markMap != nullptr) cols = std::min<int64_t>(cols, s.markRowLength);
  return static_cast<int32_t>(cols);
}

bool DrawnPixelSize(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24; }

// Everything one call needs, worked out once.
struct Call {
  const Surface* src = nullptr;
  Surface* dst = nullptr;
  uint32_t srcBytes = 0;
  uint32_t dstBytes = 0;
  Box clip;  // inside the destination's usable pixels
  Box copy;  // the copy rectangle clamped to the source's usable pixels
  bool empty = true;

  uint8_t mode = COPY_AREA_BLEND;
  bool keyOn = false;
  uint32_t key = 0;
  uint32_t srcMask[3] = {};
  uint32_t dstMask[3] = {};
  ChannelInfo srcInfo[3];
  ChannelInfo dstInfo[3];
  uint32_t dstMax[3] = {};  // each destination channel's largest 8-bit value (mode 27)
  bool wrote = false;

  uint32_t Combine(uint32_t s, uint32_t d, uint32_t coverage) const;
  void Pixel(int32_t sx, int32_t sy, int32_t dx, int32_t dy);
};

uint32_t Call::Combine(uint32_t s, uint32_t d, uint32_t coverage) const {
  switch (mode) {
    case COPY_AREA_BLEND:
      // Marks never exceed 100; a larger value counts as full coverage.
      if (coverage >= kFullCoverage) return s;
      break;
    case COPY_AREA_KEEP:
      return d;
    case COPY_AREA_AND:
      return d & s;
    case COPY_AREA_XOR:
      return d ^ s;
    case COPY_AREA_NOT:
      return ~s;
    case COPY_AREA_AND_NOT:
      return d & ~s;
    case COPY_AREA_XOR_NOT:
      return d ^ ~s;
    case COPY_AREA_OR:
      return d | s;
    case COPY_AREA_OR_NOT:
      return d | ~s;
    case COPY_AREA_MIN:
    case COPY_AREA_MAX:
    case COPY_AREA_ADD:
    case COPY_AREA_ADD_SAT:
    case COPY_AREA_SUB:
    case COPY_AREA_SUB_SAT:
      break;
    default:
      return s;
  }
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    const ChannelInfo& si = srcInfo[i];
    const ChannelInfo& di = dstInfo[i];
    const uint32_t sc = PortChannelExpand(s, srcMask[i], si.shift, si.lowBit, si.fill);
    const uint32_t dc = PortChannelExpand(d, dstMask[i], di.shift, di.lowBit, di.fill);
    uint32_t r = 0;
    switch (mode) {
      case COPY_AREA_BLEND:
        r = (sc * coverage + dc * (kFullCoverage - coverage)) / kFullCoverage;
        break;
      case COPY_AREA_MIN:
        r = std::min(sc, dc);
        break;
      case COPY_AREA_MAX:
        r = std::max(sc, dc);
        break;
      case COPY_AREA_ADD:
        r = dc + sc;  // the carry falls outside the mask when packed
        break;
      case COPY_AREA_ADD_SAT:
        r = std::min(dc + sc, dstMax[i]);
        break;
      case COPY_AREA_SUB:
        r = dc >= sc ? dc - sc : dc + 256u - sc;
        break;
      default:  // COPY_AREA_SUB_SAT
        r = dc >= sc ? dc - sc : 0u;
        break;
    }
    out |= PortChannelPack(r, dstMask[i], di.shift);
  }
  return out;
}

// Callers pass a source pixel inside copy and a destination pixel inside clip.
void Call::Pixel(int32_t sx, int32_t sy, int32_t dx, int32_t dy) {
  const uint8_t* sp =
      src->pixels + static_cast<size_t>(sy) * src->rowStride + static_cast<size_t>(sx) * srcBytes;
  const uint32_t s = PortPixelRead(sp, src->bitsPerPixel);
  if (keyOn && s == key) return;
  uint32_t coverage = kFullCoverage;
  if (src->markMap != nullptr) {
    coverage =
        src->markMap[static_cast<size_t>(sy) * src->markRowLength + static_cast<size_t>(sx)] &
        0x7Fu;  // bit 7 is a further mark of the text drawing, not coverage
    if (coverage == 0) return;
  }
  if (mode == COPY_AREA_KEEP) return;
  uint8_t* dp =
      dst->pixels + static_cast<size_t>(dy) * dst->rowStride + static_cast<size_t>(dx) * dstBytes;
  const uint32_t d = PortPixelRead(dp, dst->bitsPerPixel);
  PortPixelWrite(dp, dst->bitsPerPixel, Combine(s, d, coverage));
  wrote = true;
}

void Describe(const uint32_t (&masks)[3], uint32_t (&outMasks)[3], ChannelInfo (&info)[3]) {
  for (int i = 0; i < 3; ++i) {
    outMasks[i] = masks[i];
    info[i] = PortMaskInfo(masks[i]);
  }
}

// Validation and the per-call set-up. False: refused (logged). True with empty set:
// there is nothing to draw.
bool Prepare(DrawTarget* source, const CopyAreaSource& a, DrawTarget* destination,
             const CopyAreaTarget& t, Call& call) {
  if (source == nullptr || destination == nullptr || source->targetSurface == nullptr ||
      destination->targetSurface == nullptr) {
    if (NewRefusal(kNullContext)) {
      LOG_ERROR("PORT", "PortCopyArea: null context or surface: source=%p destination=%p",
                static_cast<void*>(source), static_cast<void*>(destination));
    }
    return false;
  }
  const Surface* src = source->targetSurface;
  Surface* dst = destination->targetSurface;
  if (!DrawnPixelSize(src->bitsPerPixel) || !DrawnPixelSize(dst->bitsPerPixel)) {
    Refuse(kPixelSize, "pixel size not drawn, bits",
           DrawnPixelSize(src->bitsPerPixel) ? dst->bitsPerPixel : src->bitsPerPixel);
    return false;
  }
  call.src = src;
  call.dst = dst;
  call.srcBytes = src->bitsPerPixel / 8u;
  call.dstBytes = dst->bitsPerPixel / 8u;
  call.mode = static_cast<uint8_t>(t.combineMode & 0xFFu);
  call.keyOn = a.keyOn != 0;
  call.key = a.keyValue;

  const uint32_t srcMasks[3] = {src->redMask, src->greenMask, src->blueMask};
  const uint32_t dstMasks[3] = {dst->redMask, dst->greenMask, dst->blueMask};
  Describe(srcMasks, call.srcMask, call.srcInfo);
  Describe(dstMasks, call.dstMask, call.dstInfo);
  for (int i = 0; i < 3; ++i) {
    const int8_t shift = call.dstInfo[i].shift;
    const uint32_t normalised = shift >= 0 ? dstMasks[i] >> shift : dstMasks[i] << -shift;
    call.dstMax[i] = normalised & 0xFFu;
  }

  call.empty = true;
  if (a.imageWidth < 1 || a.imageHeight < 1 || a.copyWidth < 1 || a.copyHeight < 1 || t.width < 1 ||
      t.height < 1 || src->pixels == nullptr || dst->pixels == nullptr) {
    return true;
  }
  const Box dstUsable{0, 0, UsableColumns(*dst, false) - 1,
                       static_cast<int32_t>(dst->height) - 1};
  call.clip = Intersect({t.clip.left, t.clip.top, t.clip.right, t.clip.bottom}, dstUsable);
  const Box srcUsable{0, 0, UsableColumns(*src, true) - 1, static_cast<int32_t>(src->height) - 1};
  call.copy = Intersect({a.copyX, a.copyY, a.copyX + a.copyWidth - 1, a.copyY + a.copyHeight - 1},
                        srcUsable);
  call.empty = call.clip.Empty() || call.copy.Empty();
  return true;
}

// The blend between two surfaces of one pixel size without a key (the composition's
// copies): a fully covered pixel is its source bytes, so runs of them are copied whole
// and only partly covered pixels take the per-pixel path. False: not such a call.
bool PlainBlendRuns(Call& call, const Box& dest, int32_t offX, int32_t offY) {
  if (call.mode != COPY_AREA_BLEND || call.keyOn || call.srcBytes != call.dstBytes ||
      call.src->pixels == call.dst->pixels) {
    return false;
  }
  const size_t bytes = call.dstBytes;
  const int32_t n = dest.right - dest.left + 1;
  const int32_t sx0 = dest.left - offX;
  for (int32_t y = dest.top; y <= dest.bottom; ++y) {
    const int32_t sy = y - offY;
    const uint8_t* sp = call.src->pixels + static_cast<size_t>(sy) * call.src->rowStride +
                        static_cast<size_t>(sx0) * bytes;
    uint8_t* dp = call.dst->pixels + static_cast<size_t>(y) * call.dst->rowStride +
                  static_cast<size_t>(dest.left) * bytes;
    if (call.src->markMap == nullptr) {
      std::memcpy(dp, sp, static_cast<size_t>(n) * bytes);
      call.wrote = true;
      continue;
    }
    const uint8_t* mp = call.src->markMap + static_cast<size_t>(sy) * call.src->markRowLength +
                        static_cast<size_t>(sx0);
    int32_t x = 0;
    while (x < n) {
      const uint32_t coverage = mp[x] & 0x7Fu;
      if (coverage >= kFullCoverage) {
        int32_t end = x + 1;
        // Many marks at a time: (m & 0x7F) + 28 sets bit 7 exactly when m covers fully.
#if defined(__SSE2__)
        while (end + 16 <= n) {
          const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mp + end));
          const __m128i top =
              _mm_add_epi8(_mm_and_si128(m, _mm_set1_epi8(0x7F)), _mm_set1_epi8(0x1C));
          if (_mm_movemask_epi8(top) != 0xFFFF) break;
          end += 16;
        }
#endif
        while (end + 8 <= n) {
          uint64_t word;
          std::memcpy(&word, mp + end, sizeof word);
          const uint64_t full = ((word & 0x7F7F7F7F7F7F7F7Full) + 0x1C1C1C1C1C1C1C1Cull) &
                                0x8080808080808080ull;
          if (full != 0x8080808080808080ull) break;
          end += 8;
        }
        while (end < n && (mp[end] & 0x7Fu) >= kFullCoverage) ++end;
        std::memcpy(dp + static_cast<size_t>(x) * bytes, sp + static_cast<size_t>(x) * bytes,
                    static_cast<size_t>(end - x) * bytes);
        call.wrote = true;
        x = end;
      } else {
        if (coverage != 0) call.Pixel(sx0 + x, sy, dest.left + x, y);
        ++x;
      }
    }
  }
  return true;
}

void Plain(Call& call, const CopyAreaSource& a, const CopyAreaTarget& t) {
  const int32_t offX = t.x - a.imageX;  // destination minus source
  const int32_t offY = t.y - a.imageY;
  const Box dest = Intersect({call.copy.left + offX, call.copy.top + offY, call.copy.right + offX,
                                call.copy.bottom + offY},
                             call.clip);
  if (dest.Empty() || PlainBlendRuns(call, dest, offX, offY)) return;
  for (int32_t y = dest.top; y <= dest.bottom; ++y) {
    for (int32_t x = dest.left; x <= dest.right; ++x) {
      call.Pixel(x - offX, y - offY, x, y);
    }
  }
}

// Source column (or row) for destination column i of the stretched picture is
// floor(i * from / to), walked with a remainder instead of a division per pixel.
struct Step {
  int64_t first = 0;  // source offset of the first destination column
  int64_t rem = 0;    // i * from - first * to, 0 <= rem < to
  int64_t whole = 0;  // from / to
  int64_t part = 0;   // from % to
  int64_t to = 1;
};

Step StepFrom(int64_t i, int64_t from, int64_t to) {
  Step s;
  s.first = FloorDiv(i * from, to);
  s.rem = i * from - s.first * to;
  s.whole = from / to;
  s.part = from % to;
  s.to = to;
  return s;
}

void Advance(int64_t& at, int64_t& rem, const Step& s) {
  at += s.whole;
  rem += s.part;
  if (rem >= s.to) {
    ++at;
    rem -= s.to;
  }
}

void Stretched(Call& call, const CopyAreaSource& a, const CopyAreaTarget& t) {
  const int64_t iw = a.imageWidth, ih = a.imageHeight, tw = t.width, th = t.height;
  // The part of the stretched picture that shows the copy rectangle.
  const int64_t left = t.x + (call.copy.left - a.imageX) * tw / iw;
  const int64_t right = t.x + tw - 1 - ((a.imageX + iw) - (call.copy.right + 1)) * tw / iw;
  const int64_t top = t.y + (call.copy.top - a.imageY) * th / ih;
  const int64_t bottom = t.y + th - 1 - ((a.imageY + ih) - (call.copy.bottom + 1)) * th / ih;
  const Box dest =
      Intersect({Sat32(left), Sat32(top), Sat32(right), Sat32(bottom)}, call.clip);
  if (dest.Empty()) return;
  const Step cols = StepFrom(dest.left - t.x, iw, tw);
  const Step rows = StepFrom(dest.top - t.y, ih, th);
  int64_t sy = a.imageY + rows.first;
  int64_t rowRem = rows.rem;
  for (int32_t y = dest.top; y <= dest.bottom; ++y, Advance(sy, rowRem, rows)) {
    if (sy < call.copy.top || sy > call.copy.bottom) continue;
    int64_t sx = a.imageX + cols.first;
    int64_t colRem = cols.rem;
    for (int32_t x = dest.left; x <= dest.right; ++x, Advance(sx, colRem, cols)) {
      if (sx < call.copy.left || sx > call.copy.right) continue;
      call.Pixel(static_cast<int32_t>(sx), static_cast<int32_t>(sy), x, y);
    }
  }
}

// The transformed picture: nine points (centre, picture corners, copy corners, corners
// clockwise from top-left) carried through stretch, lean, shear and rotation, and the
// snapshots the inverse mapping needs.
struct Transform {
  CopyAreaPoint p[9];
  CopyAreaPoint stretched[9];  // after the stretch
  CopyAreaPoint leaned[9];     // after the lean
  CopyAreaPoint sheared[9];    // after the shear
  bool stretch = false;
  bool lean = false;
  bool shear = false;
  bool rotate = false;
  int32_t leanAngle = 0;
  int32_t shearAngle = 0;
  int32_t rotation = 0;  // the angle's remainder modulo 360
  CopyAreaPoint pivot;
  int32_t moveX = 0;
  int32_t moveY = 0;
  Box box;  // destination pixels to map back, inside the clip
};

CopyAreaPoint Rot(CopyAreaPoint centre, CopyAreaPoint point, int32_t angle) {
  return PortRotatePoint(centre.x, centre.y, point.x, point.y, angle);
}

void Snapshot(const CopyAreaPoint (&from)[9], CopyAreaPoint (&to)[9]) {
  std::copy(std::begin(from), std::end(from), std::begin(to));
}

bool TransformSetUp(const Call& call, const CopyAreaSource& a, const CopyAreaTarget& t,
                    Transform& tr) {
  const int32_t ix = a.imageX, iy = a.imageY, iw = a.imageWidth, ih = a.imageHeight;
  CopyAreaPoint* p = tr.p;
  p[0] = {ix + iw / 2 - 1, iy + ih / 2 - 1};
  p[1] = {ix, iy};
  p[2] = {ix + iw - 1, iy};
  p[3] = {ix + iw - 1, iy + ih - 1};
  p[4] = {ix, iy + ih - 1};
  p[5] = {call.copy.left, call.copy.top};
  p[6] = {call.copy.right, call.copy.top};
  p[7] = {call.copy.right, call.copy.bottom};
  p[8] = {call.copy.left, call.copy.bottom};

  tr.stretch = t.width != iw || t.height != ih;
  if (tr.stretch) {
    for (int i = 0; i < 9; ++i) {
      if (i != 1) p[i] = PortScalePoint(p[1], p[i], iw, ih, t.width, t.height);
    }
  }
  Snapshot(tr.p, tr.stretched);

  if (t.tiltOn != 0) {
    if (t.leanAngle < -kMaxTilt || t.leanAngle > kMaxTilt) {
      Refuse(kLean, "lean angle out of range", t.leanAngle);
      return false;
    }
    if (t.shearAngle < -kMaxTilt || t.shearAngle > kMaxTilt) {
      Refuse(kShear, "shear angle out of range", t.shearAngle);
      return false;
    }
    // Vertical edges swing about their bottom ends.
    if (t.leanAngle != 0) {
      const CopyAreaPoint* b = tr.stretched;
      const int32_t l = t.leanAngle;
      tr.lean = true;
      tr.leanAngle = l;
      p[0] = Rot({b[0].x, b[4].y}, b[0], l);
      p[1] = Rot(b[4], b[1], l);
      p[5] = Rot({b[8].x, b[4].y}, b[5], l);
      p[8] = Rot({b[8].x, b[4].y}, b[8], l);
      p[2] = Rot(b[3], b[2], l);
      p[6] = Rot({b[7].x, b[3].y}, b[6], l);
      p[7] = Rot({b[7].x, b[3].y}, b[7], l);
    }
  }
  Snapshot(tr.p, tr.leaned);

  if (t.tiltOn != 0 && t.shearAngle != 0 && t.leanAngle == 0) {
    // Horizontal edges swing about their left ends.
    const CopyAreaPoint* b = tr.leaned;
    const int32_t s = t.shearAngle;
    tr.shear = true;
    tr.shearAngle = s;
    p[0] = Rot(b[4], b[0], s);
    p[2] = Rot(b[1], b[2], s);
    p[5] = Rot({b[1].x, b[5].y}, b[5], s);
    p[6] = Rot({b[1].x, b[5].y}, b[6], s);
    p[3] = Rot(b[4], b[3], s);
    p[7] = Rot({b[4].x, b[8].y}, b[7], s);
    p[8] = Rot({b[4].x, b[8].y}, b[8], s);
  }
  Snapshot(tr.p, tr.sheared);

  if (t.rotateOn != 0 && t.rotationAngle != 0) {
    if (t.rotationAngle < -kMaxRotation || t.rotationAngle > kMaxRotation) {
      Refuse(kRotation, "rotation angle out of range", t.rotationAngle);
      return false;
    }
    // Pivots 3 and 4 are the bottom-left (p4) and bottom-right (p3) corners.
    static constexpr int kPivotPoint[5] = {0, 1, 2, 4, 3};
    if (t.pivot > COPY_AREA_PIVOT_BOTTOM_RIGHT) {
      Refuse(kPivot, "pivot out of range", t.pivot);
      return false;
    }
    tr.rotate = true;
    tr.rotation = t.rotationAngle % 360;
    tr.pivot = p[kPivotPoint[t.pivot]];
    for (CopyAreaPoint& q : tr.p) q = Rot(tr.pivot, q, tr.rotation);
  }

  tr.moveX = t.x - ix;
  tr.moveY = t.y - iy;
  int64_t left = std::numeric_limits<int64_t>::max(), top = left;
  int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
  for (int i = 5; i <= 8; ++i) {
    const int64_t x = static_cast<int64_t>(p[i].x) + tr.moveX;
    const int64_t y = static_cast<int64_t>(p[i].y) + tr.moveY;
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  for (CopyAreaPoint& q : tr.p) {
    q = {Sat32(static_cast<int64_t>(q.x) + tr.moveX),
         Sat32(static_cast<int64_t>(q.y) + tr.moveY)};
  }
  tr.box = Intersect({Sat32(left - 1), Sat32(top - 1), Sat32(right + 1), Sat32(bottom + 1)},
                     call.clip);
  return true;
}

// Destination pixel back to the source, undoing the steps in reverse order.
CopyAreaPoint MapBack(const Transform& tr, const CopyAreaSource& a, const CopyAreaTarget& t,
                      int32_t dx, int32_t dy) {
  CopyAreaPoint q{Sat32(static_cast<int64_t>(dx) - tr.moveX),
                  Sat32(static_cast<int64_t>(dy) - tr.moveY)};
  if (tr.rotate) q = Rot(tr.pivot, q, 360 - tr.rotation);
  if (tr.shear) {
    const CopyAreaPoint* s = tr.sheared;
    const CopyAreaPoint* b = tr.leaned;
    const int64_t div = static_cast<int64_t>(s[3].x) - s[4].x;
    const int64_t lift = div == 0 ? 0
                                  : (static_cast<int64_t>(q.x) - s[4].x) *
                                        (static_cast<int64_t>(s[3].y) - b[3].y) / div;
    q = Rot({b[4].x, Sat32(q.y - lift)}, q, 360 - tr.shearAngle);
  }
  if (tr.lean) {
    const CopyAreaPoint* l = tr.leaned;
    const CopyAreaPoint* b = tr.stretched;
    const int64_t div = static_cast<int64_t>(l[4].y) - l[1].y;
    const int64_t slide = div == 0 ? 0
                                   : (static_cast<int64_t>(l[1].x) - b[1].x) *
                                         (static_cast<int64_t>(l[4].y) - q.y) / div;
    q = Rot({Sat32(q.x - slide), b[4].y}, q, 360 - tr.leanAngle);
  }
  if (tr.stretch) {
    // The stretched path's mapping: undoing with PortScalePoint's extra step away from
    // the origin skips source columns (column 1 where a size is unchanged, all but the
    // first when halving).
    q.x = Sat32(a.imageX +
                FloorDiv((static_cast<int64_t>(q.x) - a.imageX) * a.imageWidth, t.width));
    q.y = Sat32(a.imageY +
                FloorDiv((static_cast<int64_t>(q.y) - a.imageY) * a.imageHeight, t.height));
  }
  return q;
}

void Transformed(Call& call, const Transform& tr, const CopyAreaSource& a,
                 const CopyAreaTarget& t) {
  for (int32_t y = tr.box.top; y <= tr.box.bottom; ++y) {
    for (int32_t x = tr.box.left; x <= tr.box.right; ++x) {
      const CopyAreaPoint s = MapBack(tr, a, t, x, y);
      if (call.copy.Contains(s.x, s.y)) call.Pixel(s.x, s.y, x, y);
    }
  }
}

}  // namespace

int32_t PortSin(int32_t degrees) {
  const int32_t a = Reduce(degrees);
  if (a <= 90) return kSinTable[a];
  if (a < 180) return kSinTable[180 - a];
  if (a < 270) return -kSinTable[a - 180];
  return -kSinTable[360 - a];
}

int32_t PortCos(int32_t degrees) {
  const int32_t a = Reduce(degrees);
  if (a <= 90) return kSinTable[90 - a];
  if (a < 180) return -kSinTable[90 - (180 - a)];
  if (a < 270) return -kSinTable[90 - (a - 180)];
  return kSinTable[90 - (360 - a)];
}

CopyAreaPoint PortRotatePoint(int32_t centreX, int32_t centreY, int32_t x, int32_t y,
                              int32_t angle) {
  const int64_t dx = static_cast<int64_t>(x) - centreX;
  const int64_t dy = static_cast<int64_t>(y) - centreY;
  const int64_t c = PortCos(angle);
  const int64_t s = PortSin(angle);
  return {Sat32((c * dx - s * dy) / 10000 + centreX), Sat32((c * dy + s * dx) / 10000 + centreY)};
}

CopyAreaPoint PortScalePoint(CopyAreaPoint centre, CopyAreaPoint point, int32_t fromWidth,
                             int32_t fromHeight, int32_t toWidth, int32_t toHeight) {
  auto scale = [](int32_t c, int32_t v, int32_t from, int32_t to) -> int32_t {
    if (from == 0) return v;
    int64_t d = static_cast<int64_t>(v) - c;
    if (d < 0) --d;
    if (d > 0) ++d;
    return Sat32(d * to / from + c);
  };
  return {scale(centre.x, point.x, fromWidth, toWidth),
          scale(centre.y, point.y, fromHeight, toHeight)};
}

void PortCopyArea(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                  CopyAreaTarget target) {
  Call call;
  if (!Prepare(source, area, destination, target, call)) return;
  if (call.empty) {
    s_lastRefusal = kNone;
    return;
  }
  const bool sameSize = target.width == area.imageWidth && target.height == area.imageHeight;
  const bool transformed = target.rotateOn != 0 || target.tiltOn != 0;
  if (!transformed && sameSize) {
    Plain(call, area, target);
  } else if (!transformed) {
    Stretched(call, area, target);
  } else {
    Transform tr;
    if (!TransformSetUp(call, area, target, tr)) return;
    Transformed(call, tr, area, target);
  }
  s_lastRefusal = kNone;
  if (call.wrote) PortDisplaySetDrawn();
}

int32_t PortCopyAreaVariant(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                            CopyAreaTarget target) {
  Call call;
  if (!Prepare(source, area, destination, target, call)) return 0;
  if (!call.empty) {
    Transform tr;
    if (!TransformSetUp(call, area, target, tr)) return 0;
  }
  s_lastRefusal = kNone;
  return 1;
}
