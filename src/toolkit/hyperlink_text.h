#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/regex.h"
#include "engine/core/component.h"
#include "engine/ui/events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/text.h"

namespace krodu {

// One link of a hyperlink text: where its label's quads sit in the mesh and the
// rectangles it covers there.
struct HyperlinkInfo {
  int startIndex = 0;  // first vertex of the label
  int endIndex = 0;    // last vertex of the label
  std::string name;    // the link target
  // One per line the label runs over, in the text's local space.
  std::vector<engine::Rect> boxes;
};

// Raised with the target of the link that was tapped.
class HrefClickEvent : public engine::UIEvent<const std::string&> {};

// A text whose <a href=target>label</a> mark-up is drawn as a blue label; a tap on a
// label raises onHrefClick with the target. The mark-up stays in `text`: only the drawn
// text is rewritten.
class HyperlinkText : public engine::Text, public engine::IPointerClickHandler {
  KRODU_OBJECT(HyperlinkText, engine::Text)

 public:
  std::string m_OutputText;
  std::vector<HyperlinkInfo> m_HrefInfos;  // in order of appearance
  engine::Ref<HrefClickEvent> m_OnHrefClick = std::make_shared<HrefClickEvent>();

  const engine::Ref<HrefClickEvent>& onHrefClick() const { return m_OnHrefClick; }
  // Never leaves the component without an event: null stands for an empty one.
  void set_onHrefClick(engine::Ref<HrefClickEvent> event);

  // Marks the mesh for rebuilding and rewrites the drawn text from `text`.
  void SetVerticesDirty() override;
  // The first label box holding the pointer raises the event with its target. A
  // listener's error ends the handling and reaches the event system.
  void OnPointerClick(engine::PointerEventData& eventData) override;
  // The source with each link replaced by its coloured label; fills m_HrefInfos with
  // vertex indexes of four per UTF-16 unit of the result.
  virtual std::string GetOutputText(std::string_view source);

  // The link mark-up, compiled on first use and shared by every instance.
  static const Regex& s_HrefRegex();

 protected:
  void OnPopulateMesh(engine::VertexHelper& vh) override;
  bool meshStale() const override;

 private:
  void Rewrite();

  // Shared by every rewrite (main thread only), so its storage is kept between them.
  static std::string s_TextBuilder;
  // What the drawn text was rewritten from and the settings of the last mesh: the base
  // text's own staleness check compares against the drawn text, which differs here.
  std::string rewrittenFrom_;
  bool rewritten_ = false;
  engine::TextGenerationSettings meshSettings_;
};

// HyperlinkText and its click event, under the names the scripts use.
void BindHyperlinkText();

}  // namespace krodu
