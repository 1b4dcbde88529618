#pragma once

#include <string>

#include "engine/render/font.h"
#include "engine/ui/graphic.h"
#include "engine/ui/sdf_font_asset.h"
#include "engine/ui/text_generator.h"

namespace engine {

// A text label: one quad per UTF-16 unit of its text, laid out by its generator.
class Text : public Graphic {
  KRODU_OBJECT(Text, Graphic)

 public:
  std::string text;
  Ref<Font> font;  // its name is the family; none or an unknown one: the fallback font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1;
  bool supportRichText = true;
  TextAnchor alignment = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;

  // The settings this text lays out with in a rectangle of that size.
  TextGenerationSettings GetGenerationSettings(const Vector2& extents) const;
  // The generator of its last mesh; it may also run on other texts and settings.
  TextGenerator& cachedTextGenerator() { return generator_; }
  float preferredWidth();
  float preferredHeight();

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
  bool meshStale() const override;

 private:
  TextGenerator generator_;
  TextGenerator layout_;  // for preferred sizes, free of the rectangle's width
  std::string builtText_;
  TextGenerationSettings builtSettings_;
};

// The settings of the signed-distance-field text system.
struct SdfTextSettings {
  // The font of text that names none; may be none.
  static Ref<SdfFontAsset> defaultFontAsset;
};

// A text label drawn from a signed-distance-field font.
class SdfTextUI final : public Graphic {
  KRODU_OBJECT(SdfTextUI, Graphic)

 public:
  std::string text;
};

}  // namespace engine
