#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"

namespace engine {

// One vertex of a UI mesh.
struct UIVertex {
  Vector3 position{};
  Color color{1, 1, 1, 1};
  Vector2 uv0{};
};

enum class TextAnchor {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};
enum class HorizontalWrapMode { Wrap = 0, Overflow = 1 };
enum class VerticalWrapMode { Truncate = 0, Overflow = 1 };
enum class FontStyle { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };

// Everything a text's layout depends on besides the text itself.
struct TextGenerationSettings {
  std::string fontFamily;  // "" or a family fontconfig does not know: the fallback font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1;
  bool richText = true;
  Color color{1, 1, 1, 1};
  TextAnchor textAnchor = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  Vector2 generationExtents{};  // the rectangle's size
  Vector2 pivot{0.5f, 0.5f};    // where the rectangle's origin sits in it
  float scaleFactor = 1;

  bool operator==(const TextGenerationSettings&) const = default;
};

// Where one UTF-16 unit of the text was placed.
struct UICharInfo {
  Vector2 cursorPos{};  // the pen on the baseline before it
  float charWidth = 0;  // its advance
};
struct UILineInfo {
  int startCharIdx = 0;
  float height = 0;
  float topY = 0;
};

// The font file fontconfig picks for a family, with the fallback when it has none.
struct ResolvedFont {
  std::string family;  // the family actually used
  std::string file;
  bool fallback = false;  // the named family was missing
};
ResolvedFont ResolveFont(std::string_view family);

// The text as UTF-16 units, the units the generator places one quad for.
std::u16string ToUtf16(std::string_view utf8);

// Lays a text out with real glyph metrics (FreeType over the font fontconfig resolves):
// four vertices (top-left, top-right, bottom-right, bottom-left) for every UTF-16 unit,
// mark-up, spaces, line breaks and the second unit of a surrogate pair included; those
// that draw nothing get a quad of zero size at the pen. Positions are in the rectangle's
// space (its pivot at the origin), y up.
class TextGenerator {
 public:
  // Generates again only when the text or the settings changed since the last call.
  bool Populate(std::string_view text, const TextGenerationSettings& settings);

  const std::vector<UIVertex>& verts() const { return verts_; }
  const std::vector<UICharInfo>& characters() const { return characters_; }
  const std::vector<UILineInfo>& lines() const { return lines_; }
  int vertexCount() const { return static_cast<int>(verts_.size()); }
  int characterCount() const { return static_cast<int>(characters_.size()); }
  int lineCount() const { return static_cast<int>(lines_.size()); }
  // The laid-out text's size, before alignment in the rectangle.
  Vector2 preferredSize() const { return preferred_; }
  const ResolvedFont& font() const { return font_; }
  void Invalidate() { valid_ = false; }

 private:
  bool valid_ = false;
  std::string lastText_;
  TextGenerationSettings lastSettings_;
  std::vector<UIVertex> verts_;
  std::vector<UICharInfo> characters_;
  std::vector<UILineInfo> lines_;
  Vector2 preferred_{};
  ResolvedFont font_;
};

}  // namespace engine
