#include "toolkit/hyperlink_text.h"

#include <algorithm>
#include <utility>

#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text_generator.h"

namespace krodu {

using engine::Rect;
using engine::Vector2;

KRODU_DEFINE_TYPE(HyperlinkText, "HyperlinkText",
                  {.singleInstance = true,
                   .required = {&engine::RectTransform::StaticType,
                                &engine::CanvasRenderer::StaticType}})

std::string HyperlinkText::s_TextBuilder;

namespace {

// The target may hold anything but ">", a line break or a backslash; the label is the
// shortest run (line breaks included) up to the first "</a>".
constexpr std::string_view kHrefPattern = R"re(<a href=([^>\n\\]+)>(.*?)(</a>))re";
constexpr std::string_view kHrefOpen = "<a href=";
constexpr std::string_view kHrefClose = "</a>";

// Counted as the text generator counts its quads, so link indexes meet the mesh.
int Utf16Length(std::string_view utf8) {
  return static_cast<int>(engine::ToUtf16(utf8).size());
}

void Encapsulate(Rect& box, const engine::Vector3& p) {
  box = Rect::MinMaxRect(std::min(box.xMin(), p.x), std::min(box.yMin(), p.y),
                         std::max(box.xMax(), p.x), std::max(box.yMax(), p.y));
}

}  // namespace

const Regex& HyperlinkText::s_HrefRegex() {
  static const Regex regex(kHrefPattern, Regex::kDotAll);
  return regex;
}

void HyperlinkText::set_onHrefClick(engine::Ref<HrefClickEvent> event) {
  m_OnHrefClick = event ? std::move(event) : std::make_shared<HrefClickEvent>();
}

void HyperlinkText::SetVerticesDirty() {
  Text::SetVerticesDirty();
  Rewrite();
}

void HyperlinkText::Rewrite() {
  m_OutputText = GetOutputText(text);
  rewrittenFrom_ = text;
  rewritten_ = true;
}

std::string HyperlinkText::GetOutputText(std::string_view source) {
  s_TextBuilder.clear();
  m_HrefInfos.clear();
  int length = 0;  // the builder's length in UTF-16 units
  auto append = [&length](std::string_view piece) {
    s_TextBuilder.append(piece);
    length += Utf16Length(piece);
  };
  std::size_t end = 0;
  s_HrefRegex().ForEachMatch(source, [&](std::string_view match) {
    const auto start = static_cast<std::size_t>(match.data() - source.data());
    // The groups follow from the match itself: the target cannot hold ">", so it ends at
    // the first one, and the label ends where the closing tag starts.
    const std::size_t targetEnd = match.find('>', kHrefOpen.size());
    const std::string_view target = match.substr(kHrefOpen.size(), targetEnd - kHrefOpen.size());
    const std::string_view label =
        match.substr(targetEnd + 1, match.size() - kHrefClose.size() - (targetEnd + 1));
    append(source.substr(end, start - end));
    append("<color=blue>");
    HyperlinkInfo info;
    info.startIndex = length * 4;
    info.endIndex = (length + Utf16Length(label)) * 4 - 1;
    info.name = std::string(target);
    m_HrefInfos.push_back(std::move(info));
    append(label);
    append("</color>");
    end = start + match.size();
  });
  append(source.substr(end));
  return s_TextBuilder;
}

void HyperlinkText::OnPopulateMesh(engine::VertexHelper& vh) {
  // `text` may have been assigned without a dirty mark: the rewrite follows it here.
  if (!rewritten_ || rewrittenFrom_ != text) Rewrite();

  // The base text draws `text`: lend it the rewrite and put the mark-up back even when
  // the layout fails.
  struct Restore {
    std::string& field;
    std::string saved;
    ~Restore() { field = std::move(saved); }
  } restore{text, std::exchange(text, m_OutputText)};
  Text::OnPopulateMesh(vh);
  engine::RectTransform* rt = rectTransform();
  meshSettings_ = GetGenerationSettings(rt ? rt->rect().size() : Vector2{});

  const std::vector<engine::UIVertex>& verts = vh.verts();
  const int count = vh.currentVertCount();
  for (HyperlinkInfo& info : m_HrefInfos) {
    info.boxes.clear();
    if (info.startIndex >= count) continue;
    const engine::Vector3& first = verts[static_cast<std::size_t>(info.startIndex)].position;
    Rect box{first.x, first.y, 0, 0};
    for (int i = info.startIndex; i < info.endIndex && i < count; ++i) {
      const engine::Vector3& p = verts[static_cast<std::size_t>(i)].position;
      if (p.x < box.xMin()) {
        // Left of where the box starts: the label went on on a new line.
        info.boxes.push_back(box);
        box = Rect{p.x, p.y, 0, 0};
      } else {
        Encapsulate(box, p);
      }
    }
    info.boxes.push_back(box);
  }
}

bool HyperlinkText::meshStale() const {
  // Not the base's check: it compares `text` against the drawn text, which here is the
  // rewrite, and would rebuild on every look.
  engine::RectTransform* rt = rectTransform();
  return !rewritten_ || text != rewrittenFrom_ ||
         GetGenerationSettings(rt ? rt->rect().size() : Vector2{}) != meshSettings_;
}

void HyperlinkText::OnPointerClick(engine::PointerEventData& eventData) {
  engine::RectTransform* rt = rectTransform();
  if (!rt) return;
  Vector2 local;
  // A failed conversion leaves the origin, which is tested like any other point.
  engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(
      *rt, eventData.position, eventData.pressEventCamera(), local);
  for (const HyperlinkInfo& info : m_HrefInfos)
    for (const Rect& box : info.boxes)
      if (box.Contains(local)) {
        // Copies: a listener may change the text (and so the links) or the event.
        const engine::Ref<HrefClickEvent> event = m_OnHrefClick;
        const std::string target = info.name;
        event->Invoke(target);
        return;
      }
}

}  // namespace krodu
