#include "engine/ui/text_generator.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "engine/core/error.h"

namespace engine {

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";

bool SameFamily(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// fontconfig's best match for a family and style; nothing when it has no fonts at all.
std::optional<ResolvedFont> Match(std::string_view family, FontStyle style) {
  if (!FcInit()) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  bool bold = style == FontStyle::Bold || style == FontStyle::BoldAndItalic;
  bool italic = style == FontStyle::Italic || style == FontStyle::BoldAndItalic;
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<ResolvedFont> out;
  FcChar8* file = nullptr;
  FcChar8* matchedFamily = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch)
    out = ResolvedFont{reinterpret_cast<const char*>(matchedFamily),
                       reinterpret_cast<const char*>(file), false};
  FcPatternDestroy(match);
  return out;
}

ResolvedFont Resolve(std::string_view family, FontStyle style) {
  if (!family.empty())
    if (auto found = Match(family, style); found && SameFamily(found->family, family))
      return *found;
  // fontconfig substitutes some font for any name; ours is one fixed family instead, so
  // that a missing font lays out the same everywhere.
  auto fallback = Match(kFallbackFamily, style);
  if (!fallback) throw Exception("no font is available for UI text");
  fallback->fallback = !family.empty();
  return *fallback;
}

struct Glyph {
  float advance = 0;
  float bearingX = 0;
  float bearingY = 0;
  float width = 0;
  float height = 0;
};
struct LineMetrics {
  float ascender = 0;
  float descender = 0;  // negative, below the baseline
  float height = 0;
};

// The faces and glyph metrics met so far. Faces stay open for the program's life.
class FontCache {
 public:
  static FontCache& Get() {
    static FontCache cache;
    return cache;
  }
  ~FontCache() {
    for (auto& [file, face] : faces_) FT_Done_Face(face);
    if (library_) FT_Done_FreeType(library_);
    FcFini();  // fontconfig keeps its configuration until told to let go
  }

  const ResolvedFont& Font(const std::string& family, FontStyle style) {
    auto key = std::make_pair(family, style);
    auto it = resolved_.find(key);
    if (it == resolved_.end()) it = resolved_.emplace(key, Resolve(family, style)).first;
    return it->second;
  }

  LineMetrics Line(const std::string& file, int pixelSize) {
    FT_Face face = Sized(file, pixelSize);
    const FT_Size_Metrics& m = face->size->metrics;
    return {m.ascender / 64.0f, m.descender / 64.0f, m.height / 64.0f};
  }

  const Glyph& GlyphOf(const std::string& file, int pixelSize, char32_t code) {
    auto key = std::make_tuple(file, pixelSize, code);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    FT_Face face = Sized(file, pixelSize);
    Glyph g;
    if (FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0) {
      const FT_Glyph_Metrics& m = face->glyph->metrics;
      g = {face->glyph->advance.x / 64.0f, m.horiBearingX / 64.0f, m.horiBearingY / 64.0f,
           m.width / 64.0f, m.height / 64.0f};
    }
    return glyphs_.emplace(key, g).first->second;
  }

 private:
  FT_Face Sized(const std::string& file, int pixelSize) {
    if (!library_ && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      throw Exception("FreeType does not start");
    }
    auto it = faces_.find(file);
    if (it == faces_.end()) {
      FT_Face face = nullptr;
      if (FT_New_Face(library_, file.c_str(), 0, &face) != 0)
        throw Exception(fmt::format("the font file {} does not open", file));
      it = faces_.emplace(file, face).first;
    }
    FT_Face face = it->second;
    if (face->size->metrics.y_ppem != pixelSize)
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, pixelSize)));
    return face;
  }

  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
  std::map<std::pair<std::string, FontStyle>, ResolvedFont> resolved_;
  std::map<std::tuple<std::string, int, char32_t>, Glyph> glyphs_;
};

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Named colours of the colour tag.
std::optional<Color> NamedColor(std::string_view name) {
  static const std::pair<const char*, Color> kNames[] = {
      {"black", {0, 0, 0, 1}},         {"blue", {0, 0, 1, 1}},         {"green", {0, 0.5f, 0, 1}},
      {"red", {1, 0, 0, 1}},           {"white", {1, 1, 1, 1}},        {"yellow", {1, 1, 0, 1}},
      {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"cyan", {0, 1, 1, 1}},         {"magenta", {1, 0, 1, 1}},
      {"orange", {1, 0.647f, 0, 1}},   {"purple", {0.5f, 0, 0.5f, 1}}, {"lime", {0, 1, 0, 1}},
  };
  for (auto& [n, c] : kNames)
    if (SameFamily(n, name)) return c;
  return std::nullopt;
}

std::optional<Color> ParseColor(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  if (v.empty()) return std::nullopt;
  if (v.front() != '#') return NamedColor(v);
  v.remove_prefix(1);
  if (v.size() != 6 && v.size() != 8) return std::nullopt;
  float parts[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < v.size() / 2; ++i) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(v.data() + i * 2, v.data() + i * 2 + 2, value, 16);
    if (ec != std::errc() || end != v.data() + i * 2 + 2) return std::nullopt;
    parts[i] = value / 255.0f;
  }
  return Color{parts[0], parts[1], parts[2], parts[3]};
}

// What one UTF-16 unit is for the layout.
struct Unit {
  char32_t code = 0;  // 0: draws nothing (mark-up, the second half of a pair)
  bool markup = false;
  bool newline = false;
  bool space = false;
  int size = 0;
  FontStyle style = FontStyle::Normal;
  Color color;
  float advance = 0;
};

struct Style {
  std::vector<Color> colors;
  std::vector<int> sizes;
  int bold = 0;
  int italic = 0;
};

// The length of a recognised tag at `i` (0 when there is none) and what it does.
size_t ParseTag(const std::u16string& t, size_t i, Style& style) {
  size_t close = t.find(u'>', i);
  if (close == std::u16string::npos) return 0;
  std::string body;
  for (size_t k = i + 1; k < close; ++k) {
    if (t[k] > 0x7f) return 0;
    body.push_back(static_cast<char>(t[k]));
  }
  std::string_view b = body;
  size_t length = close - i + 1;
  if (b == "b") return ++style.bold, length;
  if (b == "i") return ++style.italic, length;
  if (b == "/b") return style.bold > 0 ? (--style.bold, length) : 0;
  if (b == "/i") return style.italic > 0 ? (--style.italic, length) : 0;
  if (b == "/color") return style.colors.empty() ? 0 : (style.colors.pop_back(), length);
  if (b == "/size") return style.sizes.empty() ? 0 : (style.sizes.pop_back(), length);
  if (b.starts_with("color=")) {
    auto c = ParseColor(b.substr(6));
    if (!c) return 0;
    style.colors.push_back(*c);
    return length;
  }
  if (b.starts_with("size=")) {
    int size = 0;
    auto v = b.substr(5);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), size);
    if (ec != std::errc() || end != v.data() + v.size() || size <= 0) return 0;
    style.sizes.push_back(size);
    return length;
  }
  return 0;
}

FontStyle Combine(FontStyle base, const Style& s) {
  bool bold = base == FontStyle::Bold || base == FontStyle::BoldAndItalic || s.bold > 0;
  bool italic = base == FontStyle::Italic || base == FontStyle::BoldAndItalic || s.italic > 0;
  return bold && italic ? FontStyle::BoldAndItalic
         : bold         ? FontStyle::Bold
         : italic       ? FontStyle::Italic
                        : FontStyle::Normal;
}

}  // namespace

ResolvedFont ResolveFont(std::string_view family) {
  std::lock_guard lock(CacheMutex());
  return FontCache::Get().Font(std::string(family), FontStyle::Normal);
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xfffd;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;  // a stray byte stands for one replacement character
    } else {
      cp = n == 1 ? c : c & (0x7f >> n);
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) ok = false;
        cp = (cp << 6) | (cc & 0x3f);
      }
      if (!ok) {
        cp = 0xfffd;
        n = 1;
      }
      i += n;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool TextGenerator::Populate(std::string_view text, const TextGenerationSettings& settings) {
  if (valid_ && text == lastText_ && settings == lastSettings_) return true;
  verts_.clear();
  characters_.clear();
  lines_.clear();
  preferred_ = {};

  std::lock_guard lock(CacheMutex());
  FontCache& cache = FontCache::Get();
  font_ = cache.Font(settings.fontFamily, settings.fontStyle);
  const float scale = settings.scaleFactor > 0 ? settings.scaleFactor : 1;
  auto pixels = [&](int size) { return std::max(1, static_cast<int>(std::lround(size * scale))); };

  // 1. Units with their style and advance.
  const std::u16string t = ToUtf16(text);
  std::vector<Unit> units(t.size());
  Style style;
  for (size_t i = 0; i < t.size();) {
    if (settings.richText && t[i] == u'<')
      if (size_t length = ParseTag(t, i, style)) {
        for (size_t k = i; k < i + length; ++k) units[k].markup = true;
        i += length;
        continue;
      }
    Unit& u = units[i];
    u.size = style.sizes.empty() ? settings.fontSize : style.sizes.back();
    u.style = Combine(settings.fontStyle, style);
    u.color = style.colors.empty() ? settings.color : style.colors.back();
    char16_t c = t[i];
    size_t step = 1;
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < t.size() && t[i + 1] >= 0xdc00 && t[i + 1] < 0xe000) {
      u.code = 0x10000 + ((static_cast<char32_t>(c) - 0xd800) << 10) + (t[i + 1] - 0xdc00);
      units[i + 1].size = u.size;
      units[i + 1].style = u.style;
      units[i + 1].color = u.color;
      step = 2;
    } else {
      u.code = c;
    }
    u.newline = c == u'\n';
    u.space = c == u' ' || c == u'\t';
    if (u.newline) {
      u.code = 0;
    } else {
      const ResolvedFont& f = cache.Font(settings.fontFamily, u.style);
      u.advance = cache.GlyphOf(f.file, pixels(u.size), u.code).advance / scale;
    }
    i += step;
  }

  // 2. Lines: at line breaks, and at the last space before the width runs out when wrapping.
  const float width = settings.generationExtents.x;
  const bool wrap = settings.horizontalOverflow == HorizontalWrapMode::Wrap && width > 0;
  std::vector<size_t> starts{0};
  {
    float x = 0;
    long lastSpace = -1;
    for (size_t i = 0; i < units.size(); ++i) {
      const Unit& u = units[i];
      if (u.newline) {
        starts.push_back(i + 1);
        x = 0;
        lastSpace = -1;
        continue;
      }
      if (wrap && !u.space && u.advance > 0 && x > 0 && x + u.advance > width) {
        size_t next = lastSpace >= static_cast<long>(starts.back()) ? lastSpace + 1 : i;
        starts.push_back(next);
        x = 0;
        for (size_t k = next; k < i; ++k) x += units[k].advance;
        lastSpace = -1;
      }
      if (u.space) lastSpace = static_cast<long>(i);
      x += u.advance;
    }
  }

  // 3. Each line's width (without trailing spaces) and height.
  struct Line {
    size_t begin, end;
    float width = 0, height = 0, ascender = 0;
  };
  std::vector<Line> lines;
  float total = 0;
  for (size_t l = 0; l < starts.size(); ++l) {
    Line line{starts[l], l + 1 < starts.size() ? starts[l + 1] : units.size()};
    int largest = 0;
    float x = 0;
    for (size_t k = line.begin; k < line.end; ++k) {
      const Unit& u = units[k];
      if (u.markup || u.newline) continue;
      largest = std::max(largest, u.size);
      x += u.advance;
      if (!u.space) line.width = x;
    }
    if (largest == 0) largest = settings.fontSize;
    LineMetrics m = cache.Line(font_.file, pixels(largest));
    line.height = m.height / scale * settings.lineSpacing;
    line.ascender = m.ascender / scale;
    total += line.height;
    preferred_.x = std::max(preferred_.x, line.width);
    lines.push_back(line);
  }
  preferred_.y = total;

  // 4. Placement in the rectangle.
  const Vector2 extents = settings.generationExtents;
  const float xMin = -settings.pivot.x * extents.x;
  const float yMax = (1 - settings.pivot.y) * extents.y;
  const float yMin = yMax - extents.y;
  const int anchor = static_cast<int>(settings.textAnchor);
  const int column = anchor % 3, row = anchor / 3;
  float top = row == 0 ? yMax : row == 1 ? yMax - (extents.y - total) / 2 : yMin + total;
  const bool truncate = settings.verticalOverflow == VerticalWrapMode::Truncate && extents.y > 0;

  characters_.resize(units.size());
  verts_.reserve(units.size() * 4);
  for (const Line& line : lines) {
    const float bottom = top - line.height;
    if (truncate && bottom < yMin - 0.001f) break;  // the rest does not fit
    lines_.push_back({static_cast<int>(line.begin), line.height, top});
    const float baseline = top - line.ascender;
    float pen = xMin + (column == 0   ? 0
                        : column == 1 ? (extents.x - line.width) / 2
                                      : extents.x - line.width);
    for (size_t k = line.begin; k < line.end; ++k) {
      const Unit& u = units[k];
      characters_[k] = {{pen, baseline}, u.advance};
      Rect quad{pen, baseline, 0, 0};
      if (u.code && !u.space) {
        const ResolvedFont& f = cache.Font(settings.fontFamily, u.style);
        const Glyph& g = cache.GlyphOf(f.file, pixels(u.size), u.code);
        quad = {pen + g.bearingX / scale, baseline + (g.bearingY - g.height) / scale,
                g.width / scale, g.height / scale};
      }
      const Color color = u.markup ? settings.color : u.color;
      verts_.push_back({{quad.xMin(), quad.yMax(), 0}, color, {0, 1}});
      verts_.push_back({{quad.xMax(), quad.yMax(), 0}, color, {1, 1}});
      verts_.push_back({{quad.xMax(), quad.yMin(), 0}, color, {1, 0}});
      verts_.push_back({{quad.xMin(), quad.yMin(), 0}, color, {0, 0}});
      pen += u.advance;
    }
    top = bottom;
  }
  characters_.resize(verts_.size() / 4);

  lastText_ = std::string(text);
  lastSettings_ = settings;
  valid_ = true;
  return true;
}

}  // namespace engine
