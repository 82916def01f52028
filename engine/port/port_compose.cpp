#include "engine/port/port_compose.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/port/port_display.h"

// Channel arithmetic and the two compositors. PortBlendPixel lives with the blending
// slots.

int8_t PortMaskShift(uint32_t mask) {
  if (mask == 0) return 0;
  return static_cast<int8_t>(std::bit_width(mask) - 8);
}

ChannelInfo PortMaskInfo(uint32_t mask) {
  ChannelInfo info;
  info.shift = PortMaskShift(mask);
  const uint32_t normalised = info.shift >= 0 ? mask >> info.shift : mask << -info.shift;
  const uint32_t low = normalised & 0xFFu;
  info.lowBit = low == 0 ? 0x100u : (low & (~low + 1u));
  info.fill = info.lowBit - 1u;
  return info;
}

uint32_t PortChannelExpand(uint32_t value, uint32_t mask, int8_t shift, uint32_t lowBit,
                           uint32_t fill) {
  if (shift >= 32 || shift <= -32) return 0;  // no mask gives such a shift
  uint32_t channel = value & mask;
  channel = shift >= 0 ? channel >> shift : channel << -shift;
  if ((channel & lowBit) != 0) channel |= fill;
  return channel;
}

uint32_t PortChannelPack(uint32_t channel, uint32_t mask, int8_t shift) {
  if (shift >= 32 || shift <= -32) return 0;
  return (shift >= 0 ? channel << shift : channel >> -shift) & mask;
}

uint32_t PortPixelConvert(uint32_t value, uint32_t srcRed, uint32_t srcGreen, uint32_t srcBlue,
                          uint32_t dstRed, uint32_t dstGreen, uint32_t dstBlue) {
  const uint32_t src[3] = {srcRed, srcGreen, srcBlue};
  const uint32_t dst[3] = {dstRed, dstGreen, dstBlue};
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const ChannelInfo s = PortMaskInfo(src[c]);
    const uint32_t channel = PortChannelExpand(value, src[c], s.shift, s.lowBit, s.fill);
    out |= PortChannelPack(channel, dst[c], PortMaskShift(dst[c]));
  }
  return out;
}

namespace {

// A channel described once: expand is ((v & mask) >> right) << left, plus the fill
// bits when the low bit is set; pack moves the other way.
struct Chan {
  uint32_t mask = 0;
  uint32_t right = 0;
  uint32_t left = 0;
  uint32_t lowBit = 0x100;
  uint32_t fill = 0;
};

struct Fmt {
  Chan c[3];
  uint32_t all = 0;  // the three masks together
};

Fmt Describe(uint32_t red, uint32_t green, uint32_t blue) {
  Fmt f;
  const uint32_t masks[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    const ChannelInfo info = PortMaskInfo(masks[i]);
    Chan& c = f.c[i];
    c.mask = masks[i];
    c.right = info.shift >= 0 ? static_cast<uint32_t>(info.shift) : 0u;
    c.left = info.shift < 0 ? static_cast<uint32_t>(-info.shift) : 0u;
    c.lowBit = info.lowBit;
    c.fill = info.fill;
    f.all |= masks[i];
  }
  return f;
}

// Without a branch: pixel data is as good as random to a branch predictor.
constexpr uint32_t Expand(uint32_t v, const Chan& c) {
  const uint32_t ch = ((v & c.mask) >> c.right) << c.left;
  return ch | (c.fill * static_cast<uint32_t>((ch & c.lowBit) != 0));
}

inline uint32_t Pack(uint32_t ch, const Chan& c) { return ((ch << c.right) >> c.left) & c.mask; }

// Expanding and packing with the same masks gives back v AND the masks when no
// channel loses bits to normalisation (masks of at most 8 bits).
bool SameLossless(const Fmt& a, const Fmt& b) {
  for (int i = 0; i < 3; ++i) {
    const Chan& c = a.c[i];
    if (c.mask != b.c[i].mask) return false;
    if (((c.mask >> c.right) << c.right) != c.mask) return false;
  }
  return true;
}

// Each channel exactly one byte of a 24-bit pixel: blending works byte by byte.
bool ByteChannels(const Fmt& f) {
  uint32_t seen = 0;
  for (const Chan& c : f.c) {
    if (c.mask != 0xFFu && c.mask != 0xFF00u && c.mask != 0xFF0000u) return false;
    seen |= c.mask;
  }
  return seen == 0xFFFFFFu;
}

template <int B>
inline uint32_t Read(const uint8_t* p) {
  if constexpr (B == 1) {
    return p[0];
  } else if constexpr (B == 2) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
  } else {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  }
}

template <int B>
inline void Write(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  if constexpr (B >= 2) p[1] = static_cast<uint8_t>(v >> 8);
  if constexpr (B >= 3) p[2] = static_cast<uint8_t>(v >> 16);
}

enum class Kind {
  kCopyRaw,       // the layer value unchanged
  kCopyConv,      // converted: palette entry, or expanded and packed
  kKeyPlane,      // colour key only, mixed with the alpha plane (0..255)
  kTranslucent,   // by alpha plane or percentage (0..100)
  kPaletteAlpha,  // alpha drawing: by the palette entry's top byte
};

struct Plan {
  Kind kind = Kind::kCopyRaw;
  bool keyed = false;
  uint32_t key = 0;
  bool layer0 = false;
  bool palette = false;
  bool hasPlane = false;
  uint32_t percent = 0;
  uint32_t copyMask = 0xFFFFFFu;  // what a plain copy keeps of the layer value
  Fmt src;
  const Surface* surface = nullptr;
  const uint32_t* pal = nullptr;
  uint32_t palConv[256] = {};   // entries in the screen format
  uint8_t palExp[256][3] = {};  // entries expanded with the palette masks
};

struct Area {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;  // exclusive
  int32_t y1 = 0;
};

struct Screen {
  uint8_t* pixels = nullptr;
  uint32_t stride = 0;
  int bytes = 0;
  Fmt fmt;
};

// out = (dst * (Full - a) + src * a) / Full per channel, packed in the screen format.
// Full is a constant so that the divisions become multiplications.
template <uint32_t Full>
inline uint32_t Mix(const Fmt& df, uint32_t d, uint32_t s0, uint32_t s1, uint32_t s2,
                    uint32_t a) {
  return Pack((Expand(d, df.c[0]) * (Full - a) + s0 * a) / Full, df.c[0]) |
         Pack((Expand(d, df.c[1]) * (Full - a) + s1 * a) / Full, df.c[1]) |
         Pack((Expand(d, df.c[2]) * (Full - a) + s2 * a) / Full, df.c[2]);
}

// Per-pixel composition of one layer row, used wherever no specialised loop applies.
// The plan's values are copied into locals: the pixel stores could alias them.
template <int SB, int LB>
void RowGeneric(const Plan& p, const Screen& scr, uint8_t* dst, const uint8_t* src,
                const uint8_t* plane, int32_t n) {
  const Fmt df = scr.fmt;
  const Fmt sf = p.src;
  const Kind kind = p.kind;
  const bool keyed = p.keyed;
  const bool layer0 = p.layer0;
  const bool palette = p.palette;
  const bool hasPlane = p.hasPlane;
  const uint32_t key = p.key;
  const uint32_t percent = p.percent;
  for (int32_t i = 0; i < n; ++i, dst += SB, src += LB) {
    const uint32_t s = Read<LB>(src);
    if (keyed && s == key) {
      if (layer0) Write<SB>(dst, 0);
      continue;
    }
    uint32_t out = 0;
    if (kind == Kind::kCopyRaw) {
      out = s;
    } else if (kind == Kind::kCopyConv) {
      out = palette ? p.palConv[s & 0xFFu]
                    : Pack(Expand(s, sf.c[0]), df.c[0]) | Pack(Expand(s, sf.c[1]), df.c[1]) |
                          Pack(Expand(s, sf.c[2]), df.c[2]);
    } else {
      uint32_t s0, s1, s2;
      if (palette) {
        const uint8_t* e = p.palExp[s & 0xFFu];
        s0 = e[0];
        s1 = e[1];
        s2 = e[2];
      } else {
        s0 = Expand(s, sf.c[0]);
        s1 = Expand(s, sf.c[1]);
        s2 = Expand(s, sf.c[2]);
      }
      const uint32_t d = Read<SB>(dst);
      if (kind == Kind::kTranslucent) {
        out = Mix<100>(df, d, s0, s1, s2, hasPlane ? plane[i] * 100u / 255u : percent);
      } else {
        const uint32_t a = kind == Kind::kKeyPlane ? plane[i] : p.pal[s & 0xFFu] >> 24;
        out = Mix<255>(df, d, s0, s1, s2, a);
      }
    }
    Write<SB>(dst, out);
  }
}

using RowFn = void (*)(const Plan&, const Screen&, uint8_t*, const uint8_t*, const uint8_t*,
                       int32_t);

RowFn GenericFor(int sb, int lb) {
  static constexpr RowFn kTable[3][3] = {
      {&RowGeneric<1, 1>, &RowGeneric<1, 2>, &RowGeneric<1, 3>},
      {&RowGeneric<2, 1>, &RowGeneric<2, 2>, &RowGeneric<2, 3>},
      {&RowGeneric<3, 1>, &RowGeneric<3, 2>, &RowGeneric<3, 3>},
  };
  return kTable[sb - 1][lb - 1];
}

// The 16-bit and byte-wise loops work on GCC vectors of 16-bit lanes: eight lanes
// with SSE2, sixteen in the AVX2 copies and thirty-two in the AVX-512 ones, chosen
// at run time. Integer lanes, so every variant gives the same pixels.
typedef uint16_t Sse16 __attribute__((vector_size(16)));
typedef uint8_t Sse8 __attribute__((vector_size(8)));
typedef uint16_t Avx16 __attribute__((vector_size(32)));
typedef uint8_t Avx8 __attribute__((vector_size(16)));

#define PORT_COMPOSE_INLINE inline __attribute__((always_inline))

// The helpers below return 32-byte vectors; they are file-local and always inlined,
// so the ABI warning about vectors without AVX concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename V>
PORT_COMPOSE_INLINE V LoadV(const uint8_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
PORT_COMPOSE_INLINE void StoreV(uint8_t* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// A channel's constants as vectors, set up once per row: stores through the byte
// pointers could otherwise alias the plan and force reloads in the loop.
template <typename V>
struct ChanV {
  V mask;
  V lowBit;
  V fill;
  uint32_t right;
  uint32_t left;
};

template <typename V>
PORT_COMPOSE_INLINE ChanV<V> ChanVec(const Chan& c) {
  ChanV<V> v;
  v.mask = V{} + static_cast<uint16_t>(c.mask);
  v.lowBit = V{} + static_cast<uint16_t>(c.lowBit);
  v.fill = V{} + static_cast<uint16_t>(c.fill);
  v.right = c.right;
  v.left = c.left;
  return v;
}

template <typename V>
PORT_COMPOSE_INLINE V ExpandV(const V& v, const ChanV<V>& c) {
  const V ch = ((v & c.mask) >> c.right) << c.left;
  const V set = reinterpret_cast<V>((ch & c.lowBit) == c.lowBit);
  return ch | (set & c.fill);
}

template <typename V>
PORT_COMPOSE_INLINE V PackV(const V& ch, const ChanV<V>& c) {
  return ((ch << c.right) >> c.left) & c.mask;
}

// Colour key matches in 16-bit pixels: layer 0 turns black, the others leave the
// screen pixel. A key above 16 bits matches nothing.
template <typename V>
struct KeyV {
  bool on = false;
  bool black = false;
  V key = {};
};

template <typename V>
PORT_COMPOSE_INLINE KeyV<V> KeyVec(const Plan& p) {
  KeyV<V> k;
  k.on = p.keyed && p.key <= 0xFFFFu;
  k.black = p.layer0;
  k.key = V{} + static_cast<uint16_t>(p.key);
  return k;
}

template <typename V>
PORT_COMPOSE_INLINE V KeySelect(const KeyV<V>& k, const V& s, const V& d, const V& out) {
  if (!k.on) return out;
  const V match = reinterpret_cast<V>(s == k.key);
  const V keep = k.black ? V{} : d;
  return (out & ~match) | (keep & match);
}

// Colour-keyed copy of a 16-bit layer that needs no conversion.
template <typename V>
PORT_COMPOSE_INLINE void KeyCopy16(const Plan& p, uint8_t* dst, const uint8_t* src, int32_t n) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  const V all = V{} + static_cast<uint16_t>(p.copyMask);
  const KeyV<V> k = KeyVec<V>(p);
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const V s = LoadV<V>(src + 2 * i);
    const V d = LoadV<V>(dst + 2 * i);
    StoreV(dst + 2 * i, KeySelect(k, s, d, s & all));
  }
  for (; i < n; ++i) {
    const uint32_t s = Read<2>(src + 2 * i);
    if (s == p.key) {
      if (p.layer0) Write<2>(dst + 2 * i, 0);
    } else {
      Write<2>(dst + 2 * i, s & p.copyMask);
    }
  }
}

// Translucent by percentage, 16-bit layer in the screen's own masks.
template <typename V>
PORT_COMPOSE_INLINE void Translucent16(const Plan& p, const Screen& scr, uint8_t* dst,
                                       const uint8_t* src, int32_t n) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  const ChanV<V> r = ChanVec<V>(scr.fmt.c[0]);
  const ChanV<V> g = ChanVec<V>(scr.fmt.c[1]);
  const ChanV<V> b = ChanVec<V>(scr.fmt.c[2]);
  const KeyV<V> k = KeyVec<V>(p);
  const uint16_t a = static_cast<uint16_t>(p.percent);
  const uint16_t na = static_cast<uint16_t>(100u - p.percent);
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const V s = LoadV<V>(src + 2 * i);
    const V d = LoadV<V>(dst + 2 * i);
    const V mr = (ExpandV(d, r) * na + ExpandV(s, r) * a) / static_cast<uint16_t>(100);
    const V mg = (ExpandV(d, g) * na + ExpandV(s, g) * a) / static_cast<uint16_t>(100);
    const V mb = (ExpandV(d, b) * na + ExpandV(s, b) * a) / static_cast<uint16_t>(100);
    const V out = PackV(mr, r) | PackV(mg, g) | PackV(mb, b);
    StoreV(dst + 2 * i, KeySelect(k, s, d, out));
  }
  if (i < n) RowGeneric<2, 2>(p, scr, dst + 2 * i, src + 2 * i, nullptr, n - i);
}

// Translucent by percentage, 24-bit layer whose channels are whole bytes: the blend
// is the same for every byte of the row.
template <typename V, typename V8>
PORT_COMPOSE_INLINE void TranslucentBytes(const Plan& p, uint8_t* dst, const uint8_t* src,
                                          int32_t n) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  const uint16_t a = static_cast<uint16_t>(p.percent);
  const uint16_t na = static_cast<uint16_t>(100u - p.percent);
  const int32_t bytes = n * 3;
  int32_t i = 0;
  for (; i + kLanes <= bytes; i += kLanes) {
    const V s = __builtin_convertvector(LoadV<V8>(src + i), V);
    const V d = __builtin_convertvector(LoadV<V8>(dst + i), V);
    const V mix = (d * na + s * a) / static_cast<uint16_t>(100);
    StoreV(dst + i, __builtin_convertvector(mix, V8));
  }
  for (; i < bytes; ++i) {
    dst[i] = static_cast<uint8_t>((dst[i] * na + src[i] * a) / 100u);
  }
}

// The common 16-bit screen formats described at compile time, so that their loops
// shift and mask by constants.
enum Shape { kShapeAny = 0, kShape565 = 1, kShape555 = 2 };

constexpr Fmt kFmt565 = {{{0xF800u, 8, 0, 0x08u, 0x07u},
                          {0x07E0u, 3, 0, 0x04u, 0x03u},
                          {0x001Fu, 0, 3, 0x08u, 0x07u}},
                         0xFFFFu};
constexpr Fmt kFmt555 = {{{0x7C00u, 7, 0, 0x08u, 0x07u},
                          {0x03E0u, 2, 0, 0x08u, 0x07u},
                          {0x001Fu, 0, 3, 0x08u, 0x07u}},
                         0x7FFFu};

bool SameFmt(const Fmt& a, const Fmt& b) {
  for (int i = 0; i < 3; ++i) {
    const Chan& x = a.c[i];
    const Chan& y = b.c[i];
    if (x.mask != y.mask || x.right != y.right || x.left != y.left || x.lowBit != y.lowBit ||
        x.fill != y.fill) {
      return false;
    }
  }
  return a.all == b.all;
}

Shape ShapeOf(const Fmt& f) {
  if (SameFmt(f, kFmt565)) return kShape565;
  if (SameFmt(f, kFmt555)) return kShape555;
  return kShapeAny;
}

template <int S>
PORT_COMPOSE_INLINE Fmt ShapeFmt(const Fmt& runtime) {
  if constexpr (S == kShape565) {
    return kFmt565;
  } else if constexpr (S == kShape555) {
    return kFmt555;
  } else {
    return runtime;
  }
}

#if defined(__x86_64__) && !defined(__clang__)
// The 16-bit shapes' channels expanded by table: a word permute (AVX-512) reads one
// expanded channel a lane and looks only at the index's low bits, so the channel
// needs no masking. Five-bit channels share one table; RGB565's green has 64 entries.
struct ExpandTables {
  alignas(64) uint16_t five[32] = {};
  alignas(64) uint16_t six[64] = {};
};

constexpr ExpandTables MakeExpandTables() {
  ExpandTables t;
  for (uint32_t c = 0; c < 32; ++c) t.five[c] = static_cast<uint16_t>(Expand(c, kFmt565.c[2]));
  for (uint32_t c = 0; c < 64; ++c) {
    t.six[c] = static_cast<uint16_t>(Expand(c << 5, kFmt565.c[1]));
  }
  return t;
}

constexpr ExpandTables kExpandTables = MakeExpandTables();
static_assert(kExpandTables.five[1] == 0x0F && kExpandTables.six[1] == 0x07);

template <typename V>
struct ExpandLut {
  V five;
  V sixLo;
  V sixHi;
};

template <typename V>
PORT_COMPOSE_INLINE ExpandLut<V> ExpandLutOf() {
  const auto* five = reinterpret_cast<const uint8_t*>(kExpandTables.five);
  const auto* six = reinterpret_cast<const uint8_t*>(kExpandTables.six);
  return {LoadV<V>(five), LoadV<V>(six), LoadV<V>(six + sizeof(V))};
}

// The three expanded channels of v in shape S.
template <typename V, int S>
PORT_COMPOSE_INLINE void ExpandByLut(const ExpandLut<V>& t, const V& v, V& r, V& g, V& b) {
  if constexpr (S == kShape565) {
    r = __builtin_shuffle(t.five, v >> 11);
    g = __builtin_shuffle(t.sixLo, t.sixHi, v >> 5);
  } else {
    r = __builtin_shuffle(t.five, v >> 10);
    g = __builtin_shuffle(t.five, v >> 5);
  }
  b = __builtin_shuffle(t.five, v);
}
#define PORT_COMPOSE_LUT 1
#endif

// A block of alpha-plane bytes: all 0, all 255, nothing but 0 and 255 (edges of
// drawn shapes, key pixels), or mixed. All but mixed blocks skip the arithmetic,
// whose result they know: the screen pixel at 0, the layer pixel at 255.
enum class Block { kMixed, kClear, kOpaque, kBinary };

template <int N>
PORT_COMPOSE_INLINE Block PlaneBlock(const uint8_t* plane) {
  static_assert(N % 8 == 0);
  uint64_t any = 0;
  uint64_t every = ~uint64_t{0};
  for (int j = 0; j < N; j += 8) {
    uint64_t w;
    std::memcpy(&w, plane + j, 8);
    any |= w;
    every &= w;
  }
  if (any == 0) return Block::kClear;
  if (every == ~uint64_t{0}) return Block::kOpaque;
  // A byte is 0 or 255 when each of its bits equals the next one up.
  uint64_t uneven = 0;
  for (int j = 0; j < N; j += 8) {
    uint64_t w;
    std::memcpy(&w, plane + j, 8);
    uneven |= (w ^ (w >> 1)) & 0x7F7F7F7F7F7F7F7Full;
  }
  return uneven == 0 ? Block::kBinary : Block::kMixed;
}

// Blending by the alpha plane, 16-bit layer in the screen's own masks: translucent
// (a = plane * 100 / 255 out of 100) or colour key only (the plane byte out of 255).
// A plane byte of 0 gives the screen pixel within the masks and 255 the layer pixel
// within the masks, exactly as the arithmetic does.
template <typename V, typename V8, bool Translucent, int S>
PORT_COMPOSE_INLINE void Plane16(const Plan& p, const Screen& scr, uint8_t* dst,
                                 const uint8_t* src, const uint8_t* plane, int32_t n) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  constexpr uint16_t kFull = Translucent ? 100 : 255;
  const Fmt f = ShapeFmt<S>(scr.fmt);
  const ChanV<V> r = ChanVec<V>(f.c[0]);
  const ChanV<V> g = ChanVec<V>(f.c[1]);
  const ChanV<V> b = ChanVec<V>(f.c[2]);
  const KeyV<V> k = KeyVec<V>(p);
  const V all = V{} + static_cast<uint16_t>(f.all);
  // A clear block changes nothing unless it drops bits outside the masks or blackens
  // key pixels of layer 0.
  const bool clearIsSkip = f.all == 0xFFFFu && !(k.on && k.black);
#if defined(PORT_COMPOSE_LUT)
  // Only the 32-lane rows have the word permute, and a 32-word table fits one vector.
  constexpr bool kLut = kLanes == 32 && S != kShapeAny;
  ExpandLut<V> lut{};
  if constexpr (kLut) lut = ExpandLutOf<V>();
#endif
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const Block block = PlaneBlock<kLanes>(plane + i);
    if (block == Block::kClear && clearIsSkip) continue;
    const V s = LoadV<V>(src + 2 * i);
    const V d = LoadV<V>(dst + 2 * i);
    V out;
    if (block == Block::kClear) {
      out = d & all;
    } else if (block == Block::kOpaque) {
      out = s & all;
    } else if (block == Block::kBinary) {
      const V a = __builtin_convertvector(LoadV<V8>(plane + i), V);
      const V take = a | (a << 8);
      out = ((s & take) | (d & ~take)) & all;
    } else {
      V a = __builtin_convertvector(LoadV<V8>(plane + i), V);
      if constexpr (Translucent) a = a * static_cast<uint16_t>(100) / static_cast<uint16_t>(255);
      const V na = kFull - a;
      V dr, dg, db, sr, sg, sb;
#if defined(PORT_COMPOSE_LUT)
      if constexpr (kLut) {
        ExpandByLut<V, S>(lut, d, dr, dg, db);
        ExpandByLut<V, S>(lut, s, sr, sg, sb);
      } else
#endif
      {
        dr = ExpandV(d, r);
        dg = ExpandV(d, g);
        db = ExpandV(d, b);
        sr = ExpandV(s, r);
        sg = ExpandV(s, g);
        sb = ExpandV(s, b);
      }
      const V mr = (dr * na + sr * a) / kFull;
      const V mg = (dg * na + sg * a) / kFull;
      const V mb = (db * na + sb * a) / kFull;
      out = PackV(mr, r) | PackV(mg, g) | PackV(mb, b);
    }
    StoreV(dst + 2 * i, KeySelect(k, s, d, out));
  }
  if (i < n) RowGeneric<2, 2>(p, scr, dst + 2 * i, src + 2 * i, plane + i, n - i);
}

void RowKeyCopy16(const Plan& p, const Screen&, uint8_t* dst, const uint8_t* src, const uint8_t*,
                  int32_t n) {
  KeyCopy16<Sse16>(p, dst, src, n);
}

void RowTranslucent16(const Plan& p, const Screen& scr, uint8_t* dst, const uint8_t* src,
                      const uint8_t*, int32_t n) {
  Translucent16<Sse16>(p, scr, dst, src, n);
}

void RowTranslucentBytes(const Plan& p, const Screen&, uint8_t* dst, const uint8_t* src,
                         const uint8_t*, int32_t n) {
  TranslucentBytes<Sse16, Sse8>(p, dst, src, n);
}

template <bool Translucent, int S>
void RowPlane16(const Plan& p, const Screen& scr, uint8_t* dst, const uint8_t* src,
                const uint8_t* plane, int32_t n) {
  Plane16<Sse16, Sse8, Translucent, S>(p, scr, dst, src, plane, n);
}

// Blending by the alpha plane, 24-bit layer whose channels are whole bytes. A factor
// of 0 leaves the screen pixel and a full one gives the layer pixel, both exactly, as
// the arithmetic would.
template <bool Translucent>
void PlaneBytesPixels(const Plan& p, uint8_t* dst, const uint8_t* src, const uint8_t* plane,
                      int32_t n) {
  constexpr uint32_t kFull = Translucent ? 100 : 255;
  const bool keyed = p.keyed;
  const bool layer0 = p.layer0;
  const uint32_t key = p.key;
  for (int32_t i = 0; i < n; ++i, dst += 3, src += 3) {
    if (keyed && Read<3>(src) == key) {
      if (layer0) Write<3>(dst, 0);
      continue;
    }
    const uint32_t a = Translucent ? plane[i] * 100u / 255u : plane[i];
    if (a == 0) continue;
    if (a == kFull) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      dst[c] = static_cast<uint8_t>((dst[c] * (kFull - a) + src[c] * a) / kFull);
    }
  }
}

template <bool Translucent>
void RowPlaneBytes(const Plan& p, const Screen&, uint8_t* dst, const uint8_t* src,
                   const uint8_t* plane, int32_t n) {
  PlaneBytesPixels<Translucent>(p, dst, src, plane, n);
}

void KeyCopy24Pixels(const Plan& p, uint8_t* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i, dst += 3, src += 3) {
    const uint32_t s = Read<3>(src);
    if (s == p.key) {
      if (p.layer0) Write<3>(dst, 0);
    } else {
      Write<3>(dst, s & p.copyMask);
    }
  }
}

#if defined(__SSE2__)
// Sixteen 24-bit pixels (48 bytes) compared with the key at once.
constexpr uint64_t kPixelBits = 0x249249249249ull;  // bit 3i for pixel i

struct Key24 {
  __m128i k[3];
};

PORT_COMPOSE_INLINE Key24 Key24Of(uint32_t key) {
  alignas(16) uint8_t pattern[48];
  for (int b = 0; b < 48; ++b) pattern[b] = static_cast<uint8_t>(key >> (8 * (b % 3)));
  Key24 k;
  for (int j = 0; j < 3; ++j) {
    k.k[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * j));
  }
  return k;
}

// Bit 3i set when pixel i equals the key.
PORT_COMPOSE_INLINE uint64_t KeyMatch24(const uint8_t* s, const Key24& k) {
  uint64_t eq = 0;
  for (int j = 0; j < 3; ++j) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j));
    eq |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, k.k[j]))))
          << (16 * j);
  }
  return eq & (eq >> 1) & (eq >> 2) & kPixelBits;
}

#if !defined(__clang__)
// Plane bytes spread over the three bytes of their pixels.
constexpr Avx8 kSpread[3] = {
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
    {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
    {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15},
};
#endif

// The plane bytes of the pixels of byte block c (0 to 2) of sixteen pixels. clang has
// only the constant-index shuffle.
PORT_COMPOSE_INLINE Avx8 SpreadFactors(const Avx8& f, int c) {
#if defined(__clang__)
  switch (c) {
    case 0:
      return __builtin_shufflevector(f, f, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    case 1:
      return __builtin_shufflevector(f, f, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    default:
      return __builtin_shufflevector(f, f, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14,
                                     15, 15, 15);
  }
#else
  return __builtin_shuffle(f, kSpread[c]);
#endif
}

// Plane bytes as translucency factors out of 100, sixteen at once.
template <typename V, typename V8>
PORT_COMPOSE_INLINE Avx8 PercentFactors(const Avx8& plane) {
  constexpr int kLanes = sizeof(V) / 2;
  Avx8 out;
  for (int h = 0; h < 16; h += kLanes) {
    V8 part;
    std::memcpy(&part, reinterpret_cast<const uint8_t*>(&plane) + h, sizeof part);
    const V a = __builtin_convertvector(part, V) * static_cast<uint16_t>(100) /
                static_cast<uint16_t>(255);
    const V8 narrow = __builtin_convertvector(a, V8);
    std::memcpy(reinterpret_cast<uint8_t*>(&out) + h, &narrow, sizeof narrow);
  }
  return out;
}

// Sixteen bytes blended, each by its own factor (already out of 100 when translucent).
template <typename V, typename V8, bool Translucent>
PORT_COMPOSE_INLINE void BlendBytes16(uint8_t* d, const uint8_t* s, const Avx8& factors) {
  constexpr int kLanes = sizeof(V) / 2;
  constexpr uint16_t kFull = Translucent ? 100 : 255;
  for (int h = 0; h < 16; h += kLanes) {
    V8 part;
    std::memcpy(&part, reinterpret_cast<const uint8_t*>(&factors) + h, sizeof part);
    const V a = __builtin_convertvector(part, V);
    const V dv = __builtin_convertvector(LoadV<V8>(d + h), V);
    const V sv = __builtin_convertvector(LoadV<V8>(s + h), V);
    const V mix = (dv * (kFull - a) + sv * a) / kFull;
    StoreV(d + h, __builtin_convertvector(mix, V8));
  }
}

// Plane bytes spread over their pixels' three bytes with scalar stores, for the SSE2
// loop: without SSSE3 a byte shuffle becomes a long sequence of word moves. Each
// 4-byte store overlaps the next, so the buffer has room for one byte more.
PORT_COMPOSE_INLINE void SpreadScalar(const uint8_t* f, uint8_t (&out)[52]) {
  for (int i = 0; i < 16; ++i) {
    const uint32_t v = f[i] * 0x010101u;
    std::memcpy(out + 3 * i, &v, 4);
  }
}

// Sixteen pixels blended by their plane bytes (key pixels already given 0).
template <typename V, typename V8, bool Translucent>
PORT_COMPOSE_INLINE void BlendPixels16(uint8_t* d, const uint8_t* s, const uint8_t* pl) {
  Avx8 factors = LoadV<Avx8>(pl);
  if constexpr (Translucent) factors = PercentFactors<V, V8>(factors);
  if constexpr (sizeof(V) == 16) {
    alignas(16) uint8_t spread[52];
    SpreadScalar(reinterpret_cast<const uint8_t*>(&factors), spread);
    for (int c = 0; c < 3; ++c) {
      BlendBytes16<V, V8, Translucent>(d + 16 * c, s + 16 * c, LoadV<Avx8>(spread + 16 * c));
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      BlendBytes16<V, V8, Translucent>(d + 16 * c, s + 16 * c, SpreadFactors(factors, c));
    }
  }
}

// Sixteen pixels by plane bytes of 0 and 255 only: a byte select.
template <typename V>
PORT_COMPOSE_INLINE void SelectPixels16(uint8_t* d, const uint8_t* s, const uint8_t* pl) {
  const Avx8 take = LoadV<Avx8>(pl);
  alignas(16) uint8_t spread[52];
  if constexpr (sizeof(V) == 16) SpreadScalar(pl, spread);
  for (int c = 0; c < 3; ++c) {
    Avx8 m;
    if constexpr (sizeof(V) == 16) {
      m = LoadV<Avx8>(spread + 16 * c);
    } else {
      m = SpreadFactors(take, c);
    }
    const Avx8 sv = LoadV<Avx8>(s + 16 * c);
    const Avx8 dv = LoadV<Avx8>(d + 16 * c);
    StoreV(d + 16 * c, (sv & m) | (dv & ~m));
  }
}

// Bits 3i of a key match (i below 16) gathered into bit i.
constexpr uint32_t PixelBitsOf(uint64_t match) {
  uint64_t x = match & kPixelBits;
  x = (x | (x >> 2)) & 0x0C30C30C30C3ull;  // pairs: bits 6k, 6k + 1
  x = (x | (x >> 4)) & 0x00F00F00F00Full;  // fours: bits 12k to 12k + 3
  x = (x | (x >> 8)) & 0x0000FF0000FFull;  // eights: bits 24k to 24k + 7
  return static_cast<uint32_t>((x | (x >> 16)) & 0xFFFFu);
}
static_assert(PixelBitsOf(kPixelBits) == 0xFFFFu && PixelBitsOf(1ull << 45) == 0x8000u &&
              PixelBitsOf(0x1249ull) == 0x1Fu && PixelBitsOf(0xDB6DB6DB6DB6ull) == 0);

// Eight bits spread over eight bytes: byte j is 0xFF when bit j is set.
constexpr uint64_t BytesOf(uint32_t bits) {
  const uint64_t t = ((bits & 0xFFu) * 0x0101010101010101ull) & 0x8040201008040201ull;
  // No byte of t exceeds 0x80, so adding 0x7F sets its top bit exactly when it is not 0.
  return (((t + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7) * 0xFFu;
}
static_assert(BytesOf(0x81) == 0xFF000000000000FFull && BytesOf(0) == 0 &&
              BytesOf(0xFF) == ~uint64_t{0});

// Sixteen pixels of a block that holds key pixels (bit 3i of match for pixel i): a key
// pixel keeps the screen pixel, as a factor of 0 does; on layer 0 it turns black
// afterwards.
template <typename V, typename V8, bool Translucent>
PORT_COMPOSE_INLINE void KeyedPixels16(uint8_t* d, const uint8_t* s, const uint8_t* pl,
                                       uint64_t match, bool layer0) {
  if (match == kPixelBits) {
    if (layer0) std::memset(d, 0, 48);
    return;
  }
  alignas(16) uint8_t keyed[16];
  const uint32_t pixels = PixelBitsOf(match);
  uint64_t half[2];
  std::memcpy(half, pl, 16);
  half[0] &= ~BytesOf(pixels);
  half[1] &= ~BytesOf(pixels >> 8);
  std::memcpy(keyed, half, 16);
  const Block block = PlaneBlock<16>(keyed);
  if (block == Block::kOpaque) {
    std::memcpy(d, s, 48);
  } else if (block == Block::kBinary) {
    SelectPixels16<V>(d, s, keyed);
  } else if (block == Block::kMixed) {
    BlendPixels16<V, V8, Translucent>(d, s, keyed);
  }
  if (layer0) {
    for (uint64_t m = match; m != 0; m &= m - 1) {
      const int at = std::countr_zero(m);
      d[at] = 0;
      d[at + 1] = 0;
      d[at + 2] = 0;
    }
  }
}

// Sixteen pixels whose plane block and key match are known.
template <typename V, typename V8, bool Translucent>
PORT_COMPOSE_INLINE void Pixels16(uint8_t* d, const uint8_t* s, const uint8_t* pl, Block block,
                                  uint64_t match, bool layer0) {
  if (match != 0) {
    KeyedPixels16<V, V8, Translucent>(d, s, pl, match, layer0);
  } else if (block == Block::kOpaque) {
    std::memcpy(d, s, 48);
  } else if (block == Block::kBinary) {
    SelectPixels16<V>(d, s, pl);
  } else if (block == Block::kMixed) {
    BlendPixels16<V, V8, Translucent>(d, s, pl);
  }
}

// The same sixteen pixels at a time: clear plane blocks are skipped, opaque ones
// copied, mixed ones blended as bytes. The plane is looked at before the key: a
// clear block leaves the screen whatever the key says, unless layer 0 blackens its
// key pixels.
template <typename V, typename V8, bool Translucent>
PORT_COMPOSE_INLINE void PlaneBytes(const Plan& p, uint8_t* dst, const uint8_t* src,
                                    const uint8_t* plane, int32_t n) {
  const bool keyOn = p.keyed && p.key <= 0xFFFFFFu;
  const bool layer0 = p.layer0;
  const bool clearIsSkip = !(keyOn && layer0);
  const Key24 k = Key24Of(p.key);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint8_t* d = dst + 3 * i;
    const uint8_t* s = src + 3 * i;
    const uint8_t* pl = plane + i;
    const Block block = PlaneBlock<16>(pl);
    if (block == Block::kClear && clearIsSkip) continue;
    const uint64_t match = keyOn ? KeyMatch24(s, k) : 0;
    Pixels16<V, V8, Translucent>(d, s, pl, block, match, layer0);
  }
  PlaneBytesPixels<Translucent>(p, dst + 3 * i, src + 3 * i, plane + i, n - i);
}

template <bool Translucent>
void RowPlaneBytesVec(const Plan& p, const Screen&, uint8_t* dst, const uint8_t* src,
                      const uint8_t* plane, int32_t n) {
  PlaneBytes<Sse16, Sse8, Translucent>(p, dst, src, plane, n);
}
#endif

#if defined(__x86_64__)
#define PORT_COMPOSE_AVX2 1

__attribute__((target("avx2"))) void RowKeyCopy16Avx2(const Plan& p, const Screen&, uint8_t* dst,
                                                      const uint8_t* src, const uint8_t*,
                                                      int32_t n) {
  KeyCopy16<Avx16>(p, dst, src, n);
}

__attribute__((target("avx2"))) void RowTranslucent16Avx2(const Plan& p, const Screen& scr,
                                                          uint8_t* dst, const uint8_t* src,
                                                          const uint8_t*, int32_t n) {
  Translucent16<Avx16>(p, scr, dst, src, n);
}

__attribute__((target("avx2"))) void RowTranslucentBytesAvx2(const Plan& p, const Screen&,
                                                             uint8_t* dst, const uint8_t* src,
                                                             const uint8_t*, int32_t n) {
  TranslucentBytes<Avx16, Avx8>(p, dst, src, n);
}

template <bool Translucent, int S>
__attribute__((target("avx2"))) void RowPlane16Avx2(const Plan& p, const Screen& scr,
                                                    uint8_t* dst, const uint8_t* src,
                                                    const uint8_t* plane, int32_t n) {
  Plane16<Avx16, Avx8, Translucent, S>(p, scr, dst, src, plane, n);
}

template <bool Translucent>
__attribute__((target("avx2"))) void RowPlaneBytesAvx2(const Plan& p, const Screen&,
                                                       uint8_t* dst, const uint8_t* src,
                                                       const uint8_t* plane, int32_t n) {
  PlaneBytes<Avx16, Avx8, Translucent>(p, dst, src, plane, n);
}

bool CpuHasAvx2() {
  __builtin_cpu_init();  // may run before libgcc's own initialiser
  return __builtin_cpu_supports("avx2");
}
#endif

#if defined(PORT_COMPOSE_AVX2) && defined(PORT_COMPOSE_LUT)
// 512-bit rows: 32 lanes of 16 bits. They need GCC's variable shuffle, so a clang
// build stops at AVX2.
#define PORT_COMPOSE_AVX512 1
#define PORT_COMPOSE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

typedef uint16_t Zmm16 __attribute__((vector_size(64)));
typedef uint8_t Zmm8 __attribute__((vector_size(32)));

// Word j of spread block c holds the factor of byte 32c + j of 32 pixels.
struct SpreadTables {
  alignas(64) uint16_t index[3][32] = {};
};

constexpr SpreadTables MakeSpreadTables() {
  SpreadTables t;
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 32; ++j) t.index[c][j] = static_cast<uint16_t>((32 * c + j) / 3);
  }
  return t;
}

constexpr SpreadTables kSpreadTables = MakeSpreadTables();

// Thirty-two pixels (96 bytes) blended by their plane bytes, key pixels already 0.
template <bool Translucent>
PORT_COMPOSE_INLINE void BlendPixels32(uint8_t* d, const uint8_t* s, const uint8_t* pl) {
  constexpr uint16_t kFull = Translucent ? 100 : 255;
  Zmm16 f = __builtin_convertvector(LoadV<Zmm8>(pl), Zmm16);
  if constexpr (Translucent) f = f * static_cast<uint16_t>(100) / static_cast<uint16_t>(255);
  for (int c = 0; c < 3; ++c) {
    const Zmm16 index =
        LoadV<Zmm16>(reinterpret_cast<const uint8_t*>(kSpreadTables.index[c]));
    const Zmm16 a = __builtin_shuffle(f, index);
    const Zmm16 dv = __builtin_convertvector(LoadV<Zmm8>(d + 32 * c), Zmm16);
    const Zmm16 sv = __builtin_convertvector(LoadV<Zmm8>(s + 32 * c), Zmm16);
    const Zmm16 mix = (dv * (kFull - a) + sv * a) / kFull;
    StoreV(d + 32 * c, __builtin_convertvector(mix, Zmm8));
  }
}

// Thirty-two 24-bit pixels (96 bytes) compared with the key in two compares into
// mask registers: bit 3i of low for pixel i, of high for pixel 16 + i.
struct Key96 {
  __m512i first;
  __m256i rest;
};

PORT_COMPOSE_TARGET_AVX512 PORT_COMPOSE_INLINE Key96 Key96Of(uint32_t key) {
  alignas(64) uint8_t pattern[96];
  for (int b = 0; b < 96; ++b) pattern[b] = static_cast<uint8_t>(key >> (8 * (b % 3)));
  return {_mm512_load_si512(pattern), _mm256_load_si256(reinterpret_cast<__m256i*>(pattern + 64))};
}

PORT_COMPOSE_TARGET_AVX512 PORT_COMPOSE_INLINE void KeyMatch96(const uint8_t* s, const Key96& k,
                                                               uint64_t& low, uint64_t& high) {
  const uint64_t a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(s), k.first);
  const uint64_t b = _mm256_cmpeq_epi8_mask(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64)), k.rest);
  const uint64_t m0 = a & 0xFFFFFFFFFFFFull;
  const uint64_t m1 = (a >> 48) | (b << 16);
  low = m0 & (m0 >> 1) & (m0 >> 2) & kPixelBits;
  high = m1 & (m1 >> 1) & (m1 >> 2) & kPixelBits;
}

// The 24-bit plane loop thirty-two pixels at a time. A block that is neither
// uniform nor mixed throughout without key pixels goes as two blocks of sixteen,
// each of which may still be skipped or copied whole.
template <bool Translucent>
PORT_COMPOSE_TARGET_AVX512 PORT_COMPOSE_INLINE void PlaneBytes32(const Plan& p, uint8_t* dst,
                                                                 const uint8_t* src,
                                                                 const uint8_t* plane,
                                                                 int32_t n) {
  const bool keyOn = p.keyed && p.key <= 0xFFFFFFu;
  const bool layer0 = p.layer0;
  const bool clearIsSkip = !(keyOn && layer0);
  const Key96 k = Key96Of(p.key);
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint8_t* d = dst + 3 * i;
    const uint8_t* s = src + 3 * i;
    const uint8_t* pl = plane + i;
    const Block block = PlaneBlock<32>(pl);
    if (block == Block::kClear && clearIsSkip) continue;
    uint64_t low = 0;
    uint64_t high = 0;
    if (keyOn) KeyMatch96(s, k, low, high);
    if ((low | high) == 0 && block == Block::kOpaque) {
      std::memcpy(d, s, 96);
    } else if ((low | high) == 0 && block == Block::kMixed) {
      BlendPixels32<Translucent>(d, s, pl);
    } else {
      Pixels16<Avx16, Avx8, Translucent>(d, s, pl, PlaneBlock<16>(pl), low, layer0);
      Pixels16<Avx16, Avx8, Translucent>(d + 48, s + 48, pl + 16, PlaneBlock<16>(pl + 16), high,
                                         layer0);
    }
  }
  PlaneBytes<Avx16, Avx8, Translucent>(p, dst + 3 * i, src + 3 * i, plane + i, n - i);
}

PORT_COMPOSE_TARGET_AVX512 void RowKeyCopy16Avx512(const Plan& p, const Screen&, uint8_t* dst,
                                                    const uint8_t* src, const uint8_t*,
                                                    int32_t n) {
  KeyCopy16<Zmm16>(p, dst, src, n);
}

PORT_COMPOSE_TARGET_AVX512 void RowTranslucent16Avx512(const Plan& p, const Screen& scr,
                                                        uint8_t* dst, const uint8_t* src,
                                                        const uint8_t*, int32_t n) {
  Translucent16<Zmm16>(p, scr, dst, src, n);
}

PORT_COMPOSE_TARGET_AVX512 void RowTranslucentBytesAvx512(const Plan& p, const Screen&,
                                                           uint8_t* dst, const uint8_t* src,
                                                           const uint8_t*, int32_t n) {
  TranslucentBytes<Zmm16, Zmm8>(p, dst, src, n);
}

template <bool Translucent, int S>
PORT_COMPOSE_TARGET_AVX512 void RowPlane16Avx512(const Plan& p, const Screen& scr,
                                                  uint8_t* dst, const uint8_t* src,
                                                  const uint8_t* plane, int32_t n) {
  Plane16<Zmm16, Zmm8, Translucent, S>(p, scr, dst, src, plane, n);
}

template <bool Translucent>
PORT_COMPOSE_TARGET_AVX512 void RowPlaneBytesAvx512(const Plan& p, const Screen&,
                                                     uint8_t* dst, const uint8_t* src,
                                                     const uint8_t* plane, int32_t n) {
  PlaneBytes32<Translucent>(p, dst, src, plane, n);
}

bool CpuHasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
#endif

// Whether this build and processor have rows of the given vector width in bits.
bool HasRowWidth(int bits) {
  switch (bits) {
    case 128: return true;
#if defined(PORT_COMPOSE_AVX2)
    case 256: return CpuHasAvx2();
#endif
#if defined(PORT_COMPOSE_AVX512)
    case 512: return CpuHasAvx512();
#endif
    default: return false;
  }
}

int WidestRows() {
  for (int bits : {512, 256}) {
    if (HasRowWidth(bits)) return bits;
  }
  return 128;
}

// The vector width of the rows in bits, the widest the processor has.
int s_rowWidth = WidestRows();

// Colour-keyed copy of a 24-bit layer that needs no conversion. Sixteen pixels
// (48 bytes) are compared with the key at once; blocks without a key pixel, or
// with nothing but key pixels, are copied or skipped whole.
void RowKeyCopy24(const Plan& p, const Screen&, uint8_t* dst, const uint8_t* src, const uint8_t*,
                  int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  if (p.copyMask == 0xFFFFFFu && p.key <= 0xFFFFFFu) {
    const Key24 k = Key24Of(p.key);
    for (; i + 16 <= n; i += 16) {
      const uint8_t* s = src + 3 * i;
      uint8_t* d = dst + 3 * i;
      const uint64_t match = KeyMatch24(s, k);
      if (match == 0) {
        std::memcpy(d, s, 48);
      } else if (match == kPixelBits) {
        if (p.layer0) std::memset(d, 0, 48);
      } else {
        KeyCopy24Pixels(p, d, s, 16);
      }
    }
  }
#endif
  KeyCopy24Pixels(p, dst + 3 * i, src + 3 * i, n - i);
}

// One configured layer's part of a flush: how it is drawn and the loop for its rows.
struct Pass {
  Plan plan;
  Area area;
  RowFn row = nullptr;
  bool memcopy = false;
  int lb = 0;
};

template <bool Translucent>
RowFn Plane16For(Shape shape, int width) {
#if defined(PORT_COMPOSE_AVX512)
  if (width == 512) {
    switch (shape) {
      case kShape565: return &RowPlane16Avx512<Translucent, kShape565>;
      case kShape555: return &RowPlane16Avx512<Translucent, kShape555>;
      default: return &RowPlane16Avx512<Translucent, kShapeAny>;
    }
  }
#endif
#if defined(PORT_COMPOSE_AVX2)
  if (width == 256) {
    switch (shape) {
      case kShape565: return &RowPlane16Avx2<Translucent, kShape565>;
      case kShape555: return &RowPlane16Avx2<Translucent, kShape555>;
      default: return &RowPlane16Avx2<Translucent, kShapeAny>;
    }
  }
#endif
  (void)width;
  switch (shape) {
    case kShape565: return &RowPlane16<Translucent, kShape565>;
    case kShape555: return &RowPlane16<Translucent, kShape555>;
    default: return &RowPlane16<Translucent, kShapeAny>;
  }
}

template <bool Translucent>
RowFn PlaneBytesFor(int width) {
#if defined(PORT_COMPOSE_AVX512)
  if (width == 512) return &RowPlaneBytesAvx512<Translucent>;
#endif
#if defined(PORT_COMPOSE_AVX2)
  if (width == 256) return &RowPlaneBytesAvx2<Translucent>;
#endif
  (void)width;
#if defined(__SSE2__)
  return &RowPlaneBytesVec<Translucent>;
#else
  return &RowPlaneBytes<Translucent>;
#endif
}

// Picks the layer's row loop: a specialised one when its settings allow one, else
// pixel by pixel.
void ChooseRow(Pass& pass, const Screen& scr) {
  const Plan& p = pass.plan;
  const int sb = scr.bytes;
  const int lb = pass.lb;
  const bool sameFormat = !p.palette && SameLossless(p.src, scr.fmt);
  const int width = s_rowWidth;

  RowFn row = GenericFor(sb, lb);
  bool memcopy = false;
  if (sb == lb) {
    // A plain copy: the layer value unchanged, or only losing the bits outside the
    // screen's masks (p.copyMask).
    const bool plain = p.kind == Kind::kCopyRaw || (p.kind == Kind::kCopyConv && sameFormat);
    if (plain) {
      if (p.kind == Kind::kCopyRaw && !p.keyed) {
        memcopy = true;
      } else if (sb == 2) {
        row = &RowKeyCopy16;
      } else if (sb == 3) {
        row = &RowKeyCopy24;
      }
    } else if (p.kind == Kind::kTranslucent && !p.hasPlane && sameFormat) {
      if (sb == 2 && scr.fmt.all <= 0xFFFFu) {
        row = &RowTranslucent16;
      } else if (sb == 3 && !p.keyed && ByteChannels(scr.fmt)) {
        row = &RowTranslucentBytes;
      }
    } else if ((p.kind == Kind::kTranslucent || p.kind == Kind::kKeyPlane) && p.hasPlane &&
               sameFormat) {
      const bool translucent = p.kind == Kind::kTranslucent;
      if (sb == 2 && scr.fmt.all <= 0xFFFFu) {
        const Shape shape = ShapeOf(scr.fmt);
        row = translucent ? Plane16For<true>(shape, width) : Plane16For<false>(shape, width);
      } else if (sb == 3 && ByteChannels(scr.fmt)) {
        row = translucent ? PlaneBytesFor<true>(width) : PlaneBytesFor<false>(width);
      }
    }
#if defined(PORT_COMPOSE_AVX512)
    if (width == 512) {
      if (row == &RowKeyCopy16) row = &RowKeyCopy16Avx512;
      if (row == &RowTranslucent16) row = &RowTranslucent16Avx512;
      if (row == &RowTranslucentBytes) row = &RowTranslucentBytesAvx512;
    }
#endif
#if defined(PORT_COMPOSE_AVX2)
    if (width == 256) {
      if (row == &RowKeyCopy16) row = &RowKeyCopy16Avx2;
      if (row == &RowTranslucent16) row = &RowTranslucent16Avx2;
      if (row == &RowTranslucentBytes) row = &RowTranslucentBytesAvx2;
    }
#endif
  }
  pass.row = row;
  pass.memcopy = memcopy;
}

// Draws the layer's part of screen row y.
void RunRow(const Pass& pass, const Screen& scr, int32_t y) {
  const Plan& p = pass.plan;
  const Surface* s = p.surface;
  const int sb = scr.bytes;
  const int32_t n = pass.area.x1 - pass.area.x0;
  uint8_t* dst = scr.pixels + static_cast<size_t>(y) * scr.stride +
                 static_cast<size_t>(pass.area.x0) * static_cast<size_t>(sb);
  const uint8_t* src = s->pixels + static_cast<size_t>(y) * s->rowStride +
                       static_cast<size_t>(pass.area.x0) * static_cast<size_t>(pass.lb);
  if (pass.memcopy) {
    std::memcpy(dst, src, static_cast<size_t>(n) * static_cast<size_t>(sb));
    return;
  }
  const uint8_t* plane = p.hasPlane ? PortAlphaPlanePtr(s, pass.area.x0, y) : nullptr;
  if (p.hasPlane && plane == nullptr) return;
  pass.row(p, scr, dst, src, plane, n);
}

// Fills in how a configured layer is drawn; false when it is not drawn at all.
bool PlanLayer(Plan& p, int layer, const Surface* s, const ScreenConfig& cfg, const Screen& scr,
               bool alphaMode, bool blending, const Area& area) {
  const LayerControl* control = s->control;
  const uint32_t flags = LayerConfigFlags(control->config);
  p.surface = s;
  p.layer0 = layer == 0;
  p.keyed = (flags & LAYER_FLAG_COLOR_KEY) != 0;
  p.key = control->keyColor;
  p.palette = (flags & LAYER_FLAG_PALETTE) != 0;
  const bool translucent = (flags & LAYER_FLAG_TRANSLUCENT) != 0;
  // A percentage above 100 would blend outside the channel range.
  p.percent = std::min<uint32_t>(LayerConfigAlpha(control->config), 100u);

  if (p.palette) {
    p.pal = PortLayerPalette(static_cast<uint16_t>(layer));
    if (p.pal == nullptr) return false;
    const PixelFormat* rgb = cfg.rgb888;
    p.src = rgb != nullptr ? Describe(rgb->redMask, rgb->greenMask, rgb->blueMask)
                           : Describe(0xFF0000u, 0x00FF00u, 0x0000FFu);
  } else {
    p.src = Describe(s->redMask, s->greenMask, s->blueMask);
  }
  p.hasPlane = PortAlphaPlanePtr(s, area.x0, area.y0) != nullptr;

  if (!alphaMode) {
    if (translucent && p.percent == 0) return false;
    if (!p.keyed && !translucent) {
      p.kind = p.palette ? Kind::kCopyConv : Kind::kCopyRaw;
    } else if (translucent) {
      p.kind = Kind::kTranslucent;
    } else {
      p.kind = p.hasPlane ? Kind::kKeyPlane : Kind::kCopyConv;
    }
  } else {
    if (blending && p.palette) {
      p.kind = Kind::kPaletteAlpha;
    } else {
      p.kind = p.palette ? Kind::kCopyConv : Kind::kCopyRaw;
    }
  }
  if (p.kind != Kind::kKeyPlane && p.kind != Kind::kTranslucent) p.hasPlane = false;
  if (p.kind == Kind::kCopyConv && !p.palette) p.copyMask = scr.fmt.all;

  if (p.palette) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t conv = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t ch = Expand(p.pal[i], p.src.c[c]);
        p.palExp[i][c] = static_cast<uint8_t>(ch);
        conv |= Pack(ch, scr.fmt.c[c]);
      }
      p.palConv[i] = conv;
    }
  }
  return true;
}

uint16_t BlendingActive(const ScreenConfig* cfg) {
  if (cfg == nullptr || !cfg->alphaDraw) return 0;
  int configured = 0;
  for (uint16_t i = 0; i < PORT_LAYER_COUNT; ++i) {
    const Surface* s = PortSurfaceGet(i);
    if (s != nullptr && s->control != nullptr && s->control->configured != 0) ++configured;
  }
  return configured > 1 ? 1 : 0;
}

void Compose(int32_t x, int32_t y, int32_t width, int32_t height, bool alphaMode) {
  const PortShellHooks* hooks = PortGetShellHooks();
  if (hooks == nullptr) return;
  const ScreenBitmap* bm = hooks->screenBitmap != nullptr ? hooks->screenBitmap() : nullptr;
  const ScreenConfig* cfg = hooks->screenConfig != nullptr ? hooks->screenConfig() : nullptr;

  if (bm != nullptr && bm->pixels != nullptr && cfg != nullptr && cfg->format != nullptr &&
      bm->bitsPerPixel >= 8 && bm->bitsPerPixel % 8 == 0) {
    Screen scr;
    scr.pixels = bm->pixels;
    scr.stride = bm->stride;
    scr.bytes = static_cast<int>(bm->bitsPerPixel / 8);

    // The caller clips to the screen; clip again so that no buffer is overrun.
    const int64_t strideWidth = static_cast<int64_t>(bm->stride) / scr.bytes;
    Area area;
    area.x0 = std::max(x, 0);
    area.y0 = std::max(y, 0);
    area.x1 = static_cast<int32_t>(
        std::min<int64_t>({int64_t{x} + width, int64_t{bm->width}, strideWidth}));
    area.y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, int64_t{bm->height}));

    if (area.x0 < area.x1 && area.y0 < area.y1) {
      const size_t rowBytes =
          static_cast<size_t>(area.x1 - area.x0) * static_cast<size_t>(scr.bytes);
      auto clearRow = [&](int32_t row) {
        std::memset(scr.pixels + static_cast<size_t>(row) * scr.stride +
                        static_cast<size_t>(area.x0) * static_cast<size_t>(scr.bytes),
                    0, rowBytes);
      };

      if (scr.bytes <= 3) {
        const PixelFormat& f = *cfg->format;
        scr.fmt = Describe(f.redMask, f.greenMask, f.blueMask);
        const bool blending = alphaMode && BlendingActive(cfg) != 0;
        Pass passes[PORT_LAYER_COUNT];
        int count = 0;
        for (int layer = 0; layer < PORT_LAYER_COUNT; ++layer) {
          const Surface* s = PortSurfaceGet(static_cast<uint16_t>(layer));
          if (s == nullptr || s->control == nullptr || s->control->configured == 0 ||
              s->pixels == nullptr) {
            continue;
          }
          const int lb = s->bitsPerPixel / 8;
          if (s->bitsPerPixel % 8 != 0 || lb < 1 || lb > 3 ||
              s->rowStride < static_cast<uint32_t>(s->width) * static_cast<uint32_t>(lb)) {
            continue;
          }
          Area clipped = area;
          clipped.x1 = std::min<int32_t>(clipped.x1, s->width);
          clipped.y1 = std::min<int32_t>(clipped.y1, s->height);
          if (clipped.x0 >= clipped.x1 || clipped.y0 >= clipped.y1) continue;

          Pass& pass = passes[count];
          if (!PlanLayer(pass.plan, layer, s, *cfg, scr, alphaMode, blending, clipped)) continue;
          pass.area = clipped;
          pass.lb = lb;
          ChooseRow(pass, scr);
          ++count;
        }
        // Row by row through every layer, bottom first: each pixel still sees the
        // layers in order, and the screen row stays in the cache from its clearing to
        // the top layer. A bottom layer copied over the whole row needs no clearing.
        const Pass* bottom = count > 0 ? &passes[0] : nullptr;
        const bool bottomCovers = bottom != nullptr && bottom->memcopy &&
                                  bottom->area.x0 == area.x0 && bottom->area.x1 == area.x1;
        for (int32_t row = area.y0; row < area.y1; ++row) {
          if (!(bottomCovers && row < bottom->area.y1)) clearRow(row);
          for (int i = 0; i < count; ++i) {
            if (row < passes[i].area.y1) RunRow(passes[i], scr, row);
          }
        }
      } else {
        for (int32_t row = area.y0; row < area.y1; ++row) clearRow(row);
      }

      if (hooks->blitToWindow != nullptr) {
        hooks->blitToWindow(static_cast<int16_t>(area.x0), static_cast<int16_t>(area.y0),
                            static_cast<int16_t>(area.x1 - area.x0),
                            static_cast<int16_t>(area.y1 - area.y0));
      }
    }
  }
  if (hooks->pumpMessages != nullptr) hooks->pumpMessages();
}

}  // namespace

namespace portcompose {

// Tests and benchmarks pick the rows' vector width to cover each one; the
// declarations live with them, since nothing else may call these.
// On: the widest the processor has; off: the SSE2 rows.
void SetWideRowsForTesting(bool on) { s_rowWidth = on ? WidestRows() : 128; }

// 128, 256 or 512 bits; false, changing nothing, when this build or processor has
// no rows of that width.
bool SetRowWidthForTesting(int bits) {
  if (!HasRowWidth(bits)) return false;
  s_rowWidth = bits;
  return true;
}

int RowWidthForTesting() { return s_rowWidth; }

}  // namespace portcompose

uint16_t PortBlendingActive() {
  const PortShellHooks* hooks = PortGetShellHooks();
  return BlendingActive(hooks != nullptr && hooks->screenConfig != nullptr ? hooks->screenConfig()
                                                                            : nullptr);
}

void PortComposeFlush(int32_t x, int32_t y, int32_t width, int32_t height) {
  Compose(x, y, width, height, false);
}

void PortComposeFlushAlpha(int32_t x, int32_t y, int32_t width, int32_t height) {
  Compose(x, y, width, height, true);
}
