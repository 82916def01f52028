// Fonts through fontconfig (which faces are installed, which file a family is) and
// FreeType (outlines, metrics, monochrome or grey rasterising).
#include "desktop/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include "common/log.h"

namespace desktop {

// An open face plus what FontOpen worked out for it. s_fonts owns every one, and a caller's
// pointer is used only while Find still locates it there.
struct Font {
  FT_Face face = nullptr;
  FontInfo info;
  // Each render above 1 bpp resizes this to width times height bytes, one byte per pixel, before
  // packing it into the caller's buffer.
  std::vector<uint8_t> grey;  // scratch raster for the grey levels
};

namespace {

// Set by FontsInit only once both fontconfig and FreeType have started; FontList, FontOpen and the
// glyph calls refuse to work while it is false.
bool s_started = false;
// A configuration of our own: the window toolkit's text drawing shares fontconfig's
// default one and keeps fonts from it until the process ends, so ours can be freed
// without pulling theirs away (FcFini would abort while any of theirs is alive).
FcConfig* s_config = nullptr;
// Every face is created from this library; FontsTerm releases it only after each face is done.
FT_Library s_library = nullptr;
// Owns every open Font. Erasing an entry frees it, so a pointer from FontOpen is no longer valid
// after FontClose or FontsTerm.
std::vector<std::unique_ptr<Font>> s_fonts;

// Every glyph is loaded the same way, so measuring, monochrome and grey rendering
// agree on the advance.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO;

// A face at or above this weight is bold; below it a bold request is synthesised.
constexpr int32_t kBoldWeight = 600;

// Decodes NUL-terminated UTF-8 one lead byte at a time and folds in its continuation bytes. A
// missing continuation yields U+FFFD and leaves that byte for the next round, so the terminator is
// never stepped over. Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is
// 0xF600, giving 0xD83D then 0xDE00.
std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    char32_t c = *s;
    int extra = 0;
    if (c >= 0xF0 && c <= 0xF4) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC2 && c < 0xE0) {
      c &= 0x1F;
      extra = 1;
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    ++s;
    for (int i = 0; i < extra; ++i) {
      if ((*s & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*s & 0x3F);
      ++s;
    }
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c < 0xD800 || (c > 0xDFFF && c < 0x10000)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(u'\xFFFD');
    }
  }
  return out;
}

// Joins a high surrogate with the low one after it into one code point; an unpaired surrogate is
// written as U+FFFD (EF BF BD).
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The n-th string value of a pattern object, or null when the pattern has fewer values. The text
// belongs to the pattern, so it must be copied before the pattern is destroyed.
const char* PatternString(FcPattern* pattern, const char* object, int n = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || value == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<const char*>(value);
}

// Family names compare as fontconfig compares them: blanks and ASCII case do not count.
bool SameFamily(const char* a, const char* b) {
  // Skips blanks, steps past one character unless it is the terminator, and returns it lowered, so
  // "A B c" and "abc" compare equal.
  auto next = [](const char*& s) {
    while (*s == ' ') ++s;
    const char c = *s;
    if (c != 0) ++s;
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (;;) {
    const char ca = next(a);
    const char cb = next(b);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// True when one of the pattern's family names is the family.
bool HasFamily(FcPattern* pattern, const std::string& family) {
  // Tries every family value of the pattern in turn, since the requested name need not be the
  // first one listed.
  for (int n = 0;; ++n) {
    const char* name = PatternString(pattern, FC_FAMILY, n);
    if (name == nullptr) {
      return false;
    }
    if (SameFamily(name, family.c_str())) {
      return true;
    }
  }
}

// One listed face in UTF-8. The face index inside the file keeps two faces of one file apart when
// sorting.
struct Listed {
  std::string family;
  std::string fullName;
  std::string file;
  int index = 0;
};

// Every installed outline font; also every family name each one answers to.
std::vector<Listed> ListOutlineFonts(std::set<std::string>* allFamilies) {
  std::vector<Listed> fonts;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetCreate();
  if (pattern == nullptr || objects == nullptr) {
    LOG_ERROR("DESKTOP", "FontList: out of memory (pattern=%p objects=%p)",
              static_cast<void*>(pattern), static_cast<void*>(objects));
  } else {
    // Only outline faces are listed, the same restriction FontOpen puts on its match.
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcObjectSetAdd(objects, FC_FAMILY);
    FcObjectSetAdd(objects, FC_FULLNAME);
    FcObjectSetAdd(objects, FC_FILE);
    FcObjectSetAdd(objects, FC_INDEX);
    FcFontSet* set = FcFontList(s_config, pattern, objects);
    if (set == nullptr) {
      LOG_ERROR("DESKTOP", "FontList: FcFontList()=null");
    } else {
      for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        const char* family = PatternString(font, FC_FAMILY);
        if (family == nullptr) {
          continue;
        }
        const char* fullName = PatternString(font, FC_FULLNAME);
        const char* file = PatternString(font, FC_FILE);
        int index = 0;
        // A face without an index keeps 0, the first face in its file.
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        // A face without a full name is listed under its family; a missing file becomes "" and
        // only affects the sort order.
        fonts.push_back({family, fullName != nullptr ? fullName : family,
                         file != nullptr ? file : "", index});
        // Every family name of the face goes into the set, not just the first, so an alias whose
        // target is a secondary name still counts as installed.
        for (int n = 0; (family = PatternString(font, FC_FAMILY, n)) != nullptr; ++n) {
          allFamilies->insert(family);
        }
      }
      FcFontSetDestroy(set);
    }
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  // fontconfig's own order follows its cache; sort so face numbers do not change
  // from run to run.
  std::sort(fonts.begin(), fonts.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.family, a.fullName, a.file, a.index) <
           std::tie(b.family, b.fullName, b.file, b.index);
  });
  return fonts;
}

// Exact, case-sensitive comparison against each alias name in table order.
const FontAlias* FindAlias(const std::u16string& name) {
  for (const FontAlias& alias : FontAliases()) {
    if (name == alias.name) {
      return &alias;
    }
  }
  return nullptr;
}

// The face's ascent and descent in font units: the OS/2 table's Windows values, the
// ones the platform's own cell height is made of; else the horizontal header's.
bool CellInFontUnits(FT_Face face, int64_t* ascent, int64_t* descent) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // Falls back to the horizontal header's ascender and descender, then to the bounding box. The
  // descent is returned as a positive number in each case.
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascent = os2->usWinAscent;
    *descent = os2->usWinDescent;
    return true;
  }
  if (face->ascender - face->descender > 0) {
    *ascent = face->ascender;
    *descent = -face->descender;
    return true;
  }
  if (face->bbox.yMax - face->bbox.yMin > 0) {
    *ascent = face->bbox.yMax;
    *descent = -face->bbox.yMin;
    return true;
  }
  return false;
}

// The face's weight on the 100..900 scale.
int32_t FaceWeight(FT_Face face) {
  // usWeightClass is already on the 100..900 scale. Without it only the bold style flag is known,
  // giving 700 or 400.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass != 0) {
    return os2->usWeightClass;
  }
  return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? FONT_WEIGHT_BOLD : FONT_WEIGHT_NORMAL;
}

// A linear search of s_fonts. It is the only check that a caller's pointer is still open, so a
// stale or foreign pointer is caught before it is used.
Font* Find(const Font* font) {
  for (const auto& open : s_fonts) {
    if (open.get() == font) {
      return open.get();
    }
  }
  return nullptr;
}

// Loads a character's outline with the synthesised styles applied. The advance in
// whole pixels, or -1 (logged).
int32_t LoadGlyph(Font* font, char32_t ch, const char* caller) {
  // kLoadFlags skip embedded bitmaps, so the slot always holds an outline for the embolden,
  // oblique and raster steps to work on.
  FT_Error error = FT_Load_Char(font->face, ch, kLoadFlags);
  if (error != 0) {
    LOG_ERROR("DESKTOP", "%s: FT_Load_Char(U+%04X)=%d, file=%s", caller,
              static_cast<unsigned>(ch), error, font->info.file.c_str());
    return -1;
  }
  FT_GlyphSlot slot = font->face->glyph;
  if (font->info.syntheticBold) {
    // Emboldening widens the advance too, so it runs before the advance is read below.
    FT_GlyphSlot_Embolden(slot);
  }
  if (font->info.syntheticItalic) {
    FT_GlyphSlot_Oblique(slot);
  }
  // advance.x is 26.6 fixed point, and adding 32 before the shift rounds to the nearest pixel. For
  // example, 600 (9.375 px) gives 9 and 608 (9.5 px) gives 10; negative results clamp to 0.
  return static_cast<int32_t>(std::max<FT_Pos>(0, (slot->advance.x + 32) >> 6));
}

// The argument check shared by FontMeasure and FontRender. The font must be open through this
// layer and both maximums non-negative; a maximum of 0 is allowed and gives an empty cell.
bool CheckCall(Font* font, FontGlyph* out, int32_t maxWidth, int32_t maxHeight,
               const char* caller) {
  if (!s_started || Find(font) == nullptr || out == nullptr) {
    LOG_ERROR("DESKTOP", "%s: font=%p out=%p started=%d", caller, static_cast<void*>(font),
              static_cast<void*>(out), s_started ? 1 : 0);
    return false;
  }
  if (maxWidth < 0 || maxHeight < 0) {
    LOG_ERROR("DESKTOP", "%s: maximum cell %dx%d", caller, maxWidth, maxHeight);
    return false;
  }
  return true;
}

}  // namespace

// Built once, on the first call; FontList and FontOpen both read this table.
const std::vector<FontAlias>& FontAliases() {
  static const std::vector<FontAlias> aliases = {
      {u"ＭＳ ゴシック", "IPAGothic"},
      {u"ＭＳ 明朝", "IPAMincho"},
  };
  return aliases;
}

// A repeated call does nothing. When FreeType fails, the fontconfig configuration is destroyed
// again, so a later call starts from nothing.
bool FontsInit() {
  if (s_started) {
    return true;
  }
  s_config = FcInitLoadConfigAndFonts();
  if (s_config == nullptr) {
    LOG_ERROR("DESKTOP", "FontsInit: FcInitLoadConfigAndFonts()=null");
    return false;
  }
  FT_Error error = FT_Init_FreeType(&s_library);
  if (error != 0) {
    LOG_ERROR("DESKTOP", "FontsInit: FT_Init_FreeType()=%d", error);
    s_library = nullptr;
    FcConfigDestroy(s_config);
    s_config = nullptr;
    return false;
  }
  s_started = true;
  return true;
}

void FontsTerm() {
  if (!s_started) {
    return;
  }
  // Faces are closed before the library they came from, and the configuration last.
  for (auto& font : s_fonts) {
    FT_Done_Face(font->face);
  }
  s_fonts.clear();
  FT_Done_FreeType(s_library);
  s_library = nullptr;
  FcConfigDestroy(s_config);
  s_config = nullptr;
  s_started = false;
}

bool FontsAreInitialised() { return s_started; }

namespace {

// The code points of UTF-8 text; a malformed byte stands for itself.
std::vector<FcChar32> CodePoints(const std::string& utf8) {
  std::vector<FcChar32> out;
  for (size_t i = 0; i < utf8.size();) {
    FcChar32 c = 0;
    const int n = FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(utf8.data() + i), &c,
                               static_cast<int>(utf8.size() - i));
    // FcUtf8ToUcs4 returns a non-positive count for a malformed sequence. That byte is then taken
    // as its own value and the walk moves one byte on, so the loop always advances.
    if (n <= 0) {
      c = static_cast<unsigned char>(utf8[i]);
      i += 1;
    } else {
      i += static_cast<size_t>(n);
    }
    out.push_back(c);
  }
  return out;
}

// sans-serif's match in the default configuration, with the characters asked for when
// needed is set; its family and whether its character set holds every one of them.
std::string SansMatch(FcCharSet* needed, bool ask, bool* covers) {
  *covers = false;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (pattern == nullptr) return "";
  // With the charset in the pattern, matching weighs character coverage, so a font that holds the
  // characters can outrank sans-serif's usual choice.
  if (ask) FcPatternAddCharSet(pattern, FC_CHARSET, needed);
  // A null configuration means fontconfig's current default, the one the toolkit draws with, not
  // s_config.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return "";
  std::string family;
  FcChar8* name = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
    family = reinterpret_cast<const char*>(name);
  }
  FcCharSet* has = nullptr;
  *covers = FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has != nullptr &&
            FcCharSetIsSubset(needed, has);
  FcPatternDestroy(match);
  return family;
}

}  // namespace

// All-ASCII text, empty text included, returns "" without touching fontconfig.
std::string FontFamilyCovering(const std::string& utf8) {
  const std::vector<FcChar32> points = CodePoints(utf8);
  if (std::all_of(points.begin(), points.end(), [](FcChar32 c) { return c < 0x80; })) {
    return "";
  }
  // FcInit loads the default configuration when needed, which is why this works without FontsInit.
  if (!FcInit()) return "";
  FcCharSet* needed = FcCharSetCreate();
  if (needed == nullptr) return "";
  for (const FcChar32 c : points) {
    // Control characters below 0x20 are left out, so tabs or line breaks cannot make every font
    // fail the subset test.
    if (c >= 0x20) FcCharSetAddChar(needed, c);
  }
  bool covers = false;
  std::string family;
  // The first match leaves the characters out of the pattern. If plain sans-serif already covers
  // them, the answer stays "". Only otherwise is the charset added, and the covering match's
  // family is returned, or "" when even that match misses some.
  SansMatch(needed, false, &covers);
  if (!covers) {
    family = SansMatch(needed, true, &covers);
    if (!covers) family.clear();
  }
  FcCharSetDestroy(needed);
  return family;
}

std::vector<FontListEntry> FontList() {
  std::vector<FontListEntry> list;
  if (!s_started) {
    LOG_ERROR("DESKTOP", "FontList: fonts not started");
    return list;
  }
  std::set<std::string> families;
  for (const Listed& font : ListOutlineFonts(&families)) {
    list.push_back({Utf8ToUtf16(font.family.c_str()), Utf8ToUtf16(font.fullName.c_str())});
  }
  for (const FontAlias& alias : FontAliases()) {
    // An alias is listed only when its target is among the family names of some installed face;
    // the alias text serves as both family and full name.
    if (families.count(alias.family) != 0) {
      list.push_back({alias.name, alias.name});
    }
  }
  return list;
}

Font* FontOpen(const std::u16string& family, uint16_t cellHeight, uint16_t weight, bool italic) {
  const std::string name = Utf16ToUtf8(family);
  if (!s_started || cellHeight == 0 || family.empty()) {
    LOG_ERROR("DESKTOP", "FontOpen: family=\"%s\" height=%u started=%d", name.c_str(), cellHeight,
              s_started ? 1 : 0);
    return nullptr;
  }
  const FontAlias* alias = FindAlias(family);
  // An alias is swapped for its installed family before matching; the rest of the function works
  // only with target.
  const std::string target = alias != nullptr ? alias->family : name;

  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) {
    LOG_ERROR("DESKTOP", "FontOpen: FcPatternCreate()=null, family=\"%s\"", name.c_str());
    return nullptr;
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(target.c_str()));
  // FcWeightFromOpenType maps the 100..900 request onto fontconfig's own weight scale.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcConfigSubstitute(s_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(s_config, pattern, &result);
  FcPatternDestroy(pattern);
  // fontconfig always answers with some font; a family it had to replace is unknown.
  if (match == nullptr || !HasFamily(match, target)) {
    LOG_ERROR("DESKTOP", "FontOpen: family \"%s\" is not installed", target.c_str());
    if (match != nullptr) FcPatternDestroy(match);
    return nullptr;
  }
  const char* file = PatternString(match, FC_FILE);
  int index = 0;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);

  auto font = std::make_unique<Font>();
  font->info.file = file != nullptr ? file : "";
  // The file name was already copied into info.file, because the string from PatternString goes
  // away with match.
  FcPatternDestroy(match);

  FT_Error error = FT_New_Face(s_library, font->info.file.c_str(), index, &font->face);
  if (error != 0) {
    LOG_ERROR("DESKTOP", "FontOpen: FT_New_Face(%s, %d)=%d", font->info.file.c_str(), index,
              error);
    // The unique_ptr frees the half-built Font on each early return; only success moves it into
    // s_fonts.
    return nullptr;
  }
  int64_t ascent = 0;
  int64_t descent = 0;
  if (!FT_IS_SCALABLE(font->face) || !CellInFontUnits(font->face, &ascent, &descent)) {
    LOG_ERROR("DESKTOP", "FontOpen: %s has no outline cell", font->info.file.c_str());
    FT_Done_Face(font->face);
    return nullptr;
  }
  // The pixel size at which ascent plus descent is the cell height.
  const int64_t cell = ascent + descent;
  // The 26.6 size is cellHeight*64*unitsPerEm/(ascent+descent), rounded. A 16-pixel cell on a
  // 2048-unit face with a 2400-unit cell gives (2097152+1200)/2400 = 874, about 13.66 px. The size
  // is at least 1, so it is never zero.
  const int64_t size26 =
      std::max<int64_t>(1, (int64_t{cellHeight} * 64 * font->face->units_per_EM + cell / 2) / cell);
  // At 72 dpi one point is one pixel, so the 26.6 value is the pixel size.
  error = FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(size26), 72, 72);
  if (error != 0) {
    LOG_ERROR("DESKTOP", "FontOpen: FT_Set_Char_Size(%lld/64)=%d, file=%s",
              static_cast<long long>(size26), error, font->info.file.c_str());
    FT_Done_Face(font->face);
    return nullptr;
  }
  font->info.cellHeight = cellHeight;
  // The ascent is scaled to the cell and rounded to the nearest pixel. With h=16, ascent 1900 and
  // cell 2400: (60800+2400)/4800 = 13, so the descent is 3 and the two always add up to the cell
  // height.
  font->info.ascent = static_cast<int32_t>((2 * int64_t{cellHeight} * ascent + cell) / (2 * cell));
  font->info.descent = cellHeight - font->info.ascent;
  // The face's own weight and slant decide: fontconfig's answer already carries the
  // requested ones when its configuration synthesises them.
  font->info.syntheticBold = weight >= kBoldWeight && FaceWeight(font->face) < kBoldWeight;
  font->info.syntheticItalic = italic && (font->face->style_flags & FT_STYLE_FLAG_ITALIC) == 0;
  s_fonts.push_back(std::move(font));
  // The pointer stays valid until FontClose or FontsTerm; because s_fonts holds unique_ptrs,
  // vector growth never moves the Font itself.
  return s_fonts.back().get();
}

void FontClose(Font* font) {
  if (font == nullptr) {
    return;
  }
  // Only a pointer this layer handed out and still holds is closed; an unknown one is logged and
  // left alone.
  auto it = std::find_if(s_fonts.begin(), s_fonts.end(),
                         [font](const std::unique_ptr<Font>& open) { return open.get() == font; });
  if (it == s_fonts.end()) {
    LOG_ERROR("DESKTOP", "FontClose: font=%p is not open", static_cast<void*>(font));
    return;
  }
  FT_Done_Face((*it)->face);
  s_fonts.erase(it);
}

FontInfo FontGetInfo(const Font* font) {
  // A closed or unknown pointer yields a default FontInfo instead of being read.
  const Font* open = Find(font);
  if (open == nullptr) {
    LOG_ERROR("DESKTOP", "FontGetInfo: font=%p is not open", static_cast<const void*>(font));
    return {};
  }
  return open->info;
}

bool FontMeasure(Font* font, char32_t ch, int32_t maxWidth, int32_t maxHeight, FontGlyph* out) {
  if (!CheckCall(font, out, maxWidth, maxHeight, "FontMeasure")) {
    return false;
  }
  const int32_t advance = LoadGlyph(font, ch, "FontMeasure");
  if (advance < 0) {
    return false;
  }
  *out = FontGlyph{};
  out->advance = advance;
  out->cellWidth = std::min(advance, maxWidth);
  out->cellHeight = std::min(font->info.cellHeight, maxHeight);
  return true;
}

bool FontRender(Font* font, char32_t ch, int32_t bpp, uint8_t* buffer, size_t capacity,
                int32_t maxWidth, int32_t maxHeight, FontGlyph* out) {
  if (!CheckCall(font, out, maxWidth, maxHeight, "FontRender")) {
    return false;
  }
  if ((bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) || buffer == nullptr) {
    LOG_ERROR("DESKTOP", "FontRender: bpp=%d buffer=%p", bpp, static_cast<void*>(buffer));
    return false;
  }
  const int32_t advance = LoadGlyph(font, ch, "FontRender");
  if (advance < 0) {
    return false;
  }
  const int32_t width = std::min(advance, maxWidth);
  const int32_t height = std::min(font->info.cellHeight, maxHeight);
  const size_t rowBytes = FontRowBytes(width, bpp);
  const size_t bytes = rowBytes * static_cast<size_t>(height);
  // Capacity is checked before anything is written to buffer.
  if (bytes > capacity) {
    LOG_ERROR("DESKTOP", "FontRender: cell %dx%d at %d bpp needs %zu bytes, capacity %zu", width,
              height, bpp, bytes, capacity);
    return false;
  }
  *out = FontGlyph{};
  out->advance = advance;
  out->cellWidth = width;
  out->cellHeight = height;
  out->bpp = bpp;
  // The whole clipped cell is zeroed first, so a zero-size cell or a non-outline slot returns a
  // blank but valid bitmap.
  std::memset(buffer, 0, bytes);
  FT_GlyphSlot slot = font->face->glyph;
  if (width == 0 || height == 0 || slot->format != FT_GLYPH_FORMAT_OUTLINE) {
    return true;
  }

  // The raster's origin is its bottom-left corner: put the baseline ascent rows below
  // the cell's top. Whatever falls outside the clipped cell is not drawn.
  FT_Outline_Translate(&slot->outline, 0, static_cast<FT_Pos>(height - font->info.ascent) * 64);
  FT_Bitmap target{};
  target.rows = static_cast<unsigned>(height);
  target.width = static_cast<unsigned>(width);
  // At 1 bpp FreeType writes straight into the caller's packed, most-significant-bit-first rows.
  // Deeper levels go through the byte-per-pixel grey scratch and are packed below.
  if (bpp == 1) {
    target.pitch = static_cast<int>(rowBytes);
    target.buffer = buffer;
    target.pixel_mode = FT_PIXEL_MODE_MONO;
    target.num_grays = 2;
  } else {
    font->grey.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    target.pitch = width;
    target.buffer = font->grey.data();
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    target.num_grays = 256;
  }
  FT_Error error = FT_Outline_Get_Bitmap(s_library, &slot->outline, &target);
  if (error != 0) {
    LOG_ERROR("DESKTOP", "FontRender: FT_Outline_Get_Bitmap(U+%04X, %dx%d)=%d, file=%s",
              static_cast<unsigned>(ch), width, height, error, font->info.file.c_str());
    // Zeroed again, so a failed render never leaves partial ink.
    std::memset(buffer, 0, bytes);
    return false;
  }
  if (bpp != 1) {
    // Each 0..255 grey value is scaled to 0..2^bpp-1 with rounding. At 2 bpp, a grey of 128 gives
    // (384+127)/255 = 2.
    const uint32_t maxLevel = (1u << bpp) - 1;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = buffer + rowBytes * static_cast<size_t>(y);
      const uint8_t* grey = font->grey.data() + static_cast<size_t>(width) * static_cast<size_t>(y);
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t level = (grey[x] * maxLevel + 127) / 255;
        const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bpp);
        // Pixel x starts at bit x*bpp of the row, counted from the most significant bit. At 4 bpp,
        // x=3 is bit 12, in byte 1, shifted by 8-4-4 = 0 into the low nibble.
        row[bit / 8] |= static_cast<uint8_t>(level << (8 - bpp - static_cast<int>(bit % 8)));
      }
    }
  }
  // Computed from the final buffer, so ink that fell only outside the clipped cell does not count.
  out->ink = std::any_of(buffer, buffer + bytes, [](uint8_t b) { return b != 0; });
  return true;
}

}  // namespace desktop
