/*
 * Lays out a text label and turns the result into mesh quads. The current fields and rectangle are
 * gathered into one settings value that both the mesh build and the staleness check use, so a
 * plain field write is noticed by comparison. Preferred sizes run through a second generator,
 * which leaves the mesh's layout untouched.
 */
#include "engine/ui/text.h"

#include "engine/ui/kind_traits.h"
#include "engine/ui/rect_transform.h"

namespace engine {

Ref<SdfFontAsset> SdfTextSettings::defaultFontAsset;

KRODU_DEFINE_TYPE(Text, "Engine.Text", ui_traits::Drawn())
KRODU_DEFINE_TYPE(SdfTextUI, "Engine.SdfTextUI", ui_traits::Drawn())

TextGenerationSettings Text::GetGenerationSettings(const Vector2& extents) const {
  TextGenerationSettings s;
  s.fontFamily = IsAlive(font) ? font->name() : std::string();
  s.fontSize = fontSize;
  s.fontStyle = fontStyle;
  s.lineSpacing = lineSpacing;
  s.richText = supportRichText;
  s.color = color;
  s.textAnchor = alignment;
  s.horizontalOverflow = horizontalOverflow;
  s.verticalOverflow = verticalOverflow;
  s.generationExtents = extents;
  RectTransform* rt = rectTransform();
  s.pivot = rt ? rt->pivot : Vector2{0.5f, 0.5f};
  Canvas* c = canvas();
  s.scaleFactor = c ? c->rootCanvas()->scaleFactor : 1;
  return s;
}

void Text::OnPopulateMesh(VertexHelper& vh) {
  RectTransform* rt = rectTransform();
  // Keep copies of exactly what this mesh is built from; meshStale() compares the live values
  // against them.
  builtText_ = text;
  builtSettings_ = GetGenerationSettings(rt ? rt->rect().size() : Vector2{});
  generator_.Populate(builtText_, builtSettings_);
  const auto& verts = generator_.verts();
  for (std::size_t i = 0; i + 3 < verts.size(); i += 4) vh.AddUIVertexQuad(&verts[i]);
}

bool Text::meshStale() const {
  RectTransform* rt = rectTransform();
  return text != builtText_ ||
         GetGenerationSettings(rt ? rt->rect().size() : Vector2{}) != builtSettings_;
}

float Text::preferredWidth() {
  TextGenerationSettings s = GetGenerationSettings({});
  // With wrapping off, the zero extents cannot break lines, so the result is the unwrapped width.
  s.horizontalOverflow = HorizontalWrapMode::Overflow;
  s.verticalOverflow = VerticalWrapMode::Overflow;
  layout_.Populate(text, s);
  return layout_.preferredSize().x;
}

float Text::preferredHeight() {
  RectTransform* rt = rectTransform();
  // The real width and the label's own wrap mode stay in force, since wrapping decides how many
  // lines there are.
  TextGenerationSettings s = GetGenerationSettings({rt ? rt->rect().width : 0, 0});
  s.verticalOverflow = VerticalWrapMode::Overflow;
  layout_.Populate(text, s);
  return layout_.preferredSize().y;
}

}  // namespace engine
