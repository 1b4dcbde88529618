#include "toolkit/expand_circular_scroll_view.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/instantiate.h"
#include "engine/core/transform.h"
#include "engine/ui/selectable.h"

namespace krodu {

using engine::RectTransform;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;

KRODU_DEFINE_TYPE(ExpandCircularScrollView, "ExpandCircularScrollView")
KRODU_DEFINE_TYPE(ExpandTipsCircularScrollView, "ExpandTipsCircularScrollView")

namespace {

float Lines(int count, int row) {
  return std::ceil(static_cast<float>(count) / static_cast<float>(row));
}

Ref<engine::Button> ButtonOf(const Ref<SceneObject>& obj) {
  auto button = obj->GetComponent<engine::Button>();
  return button ? button : obj->AddComponent<engine::Button>();
}

// Where a UI element's pivot sits in its parent, and placing it there: its anchored
// position and its transform's own offset together.
Vector2 LocalPoint(const SceneObject& obj) {
  auto rect = obj.GetComponent<RectTransform>();
  Vector3 own = obj.transform()->localPosition();
  Vector2 p = rect ? rect->localPivotPosition() : Vector2{0, 0};
  return {p.x + own.x, p.y + own.y};
}

void SetLocalPoint(const SceneObject& obj, Vector2 point) {
  auto rect = obj.GetComponent<RectTransform>();
  if (!rect) {
    obj.transform()->set_localPosition({point.x, point.y, obj.transform()->localPosition().z});
    return;
  }
  rect->anchoredPosition += point - LocalPoint(obj);
}

}  // namespace

// --- expandable groups: set-up ---

void ExpandCircularScrollView::Init(ExpandCallback callBack) {
  Init(std::move(callBack), nullptr);
}

void ExpandCircularScrollView::Init(ExpandCallback callBack, ExpandCallback onClickCallBack,
                                    ButtonCallback onButtonClickCallBack) {
  if (onButtonClickCallBack) m_FuncOnButtonClickCallBack = std::move(onButtonClickCallBack);
  Init(std::move(callBack), std::move(onClickCallBack));
}

void ExpandCircularScrollView::Init(ExpandCallback callBack, ExpandCallback onClickCallBack) {
  const bool first = !m_isInited;
  UICircularScrollView::Init(nullptr, nullptr);
  m_FuncCallBackFunc = std::move(callBack);
  m_FuncOnClickCallBack = std::move(onClickCallBack);
  // The header template goes into its pool once, as the cell template does.
  if (!first) return;
  if (!engine::IsAlive(m_ExpandButton))
    if (auto* found = m_Content->transform()->Find("Button"))
      m_ExpandButton = engine::RefOf(found->sceneObject());
  if (!engine::IsAlive(m_ExpandButton)) return;
  auto rect = RectOf(m_ExpandButton, "header template");
  m_ExpandButtonX = rect->anchoredPosition.x;
  m_ExpandButtonY = rect->anchoredPosition.y;
  SetPoolsButtonObj(m_ExpandButton);
  m_ExpandButtonWidth = rect->rect().width;
  m_ExpandButtonHeight = rect->rect().height;
  if (auto* background = m_ExpandButton->transform()->Find("background"))
    if (auto bg = background->sceneObject()->GetComponent<RectTransform>())
      m_BackgroundOriginSize = bg->sizeDelta;
}

// --- expandable groups: pools ---

Ref<SceneObject> ExpandCircularScrollView::GetPoolsButtonObj() {
  Ref<SceneObject> button;
  if (!buttonPoolsObj.empty()) {
    button = std::move(buttonPoolsObj.back());
    buttonPoolsObj.pop_back();
  }
  auto* content = m_Content->transform();
  if (!engine::IsAlive(button)) {
    if (!engine::IsAlive(m_ExpandButton))
      throw engine::Exception("scroll list " + name() + ": there is no header template");
    button = engine::Instantiate(m_ExpandButton, content, false);
  } else if (button->transform()->parent() != content) {
    button->transform()->SetParent(content, true);
  }
  button->transform()->set_localScale({1, 1, 1});
  button->SetActive(true);
  return button;
}

void ExpandCircularScrollView::SetPoolsButtonObj(const Ref<SceneObject>& button) {
  if (!engine::IsAlive(button)) return;
  buttonPoolsObj.push_back(button);
  button->SetActive(false);
}

void ExpandCircularScrollView::ClearCell() {
  for (ExpandInfo& info : m_ExpandInfos) {
    SetPoolsButtonObj(info.button);
    info.button = nullptr;
    for (CellInfo& cell : info.cellInfos) {
      if (engine::IsAlive(cell.obj)) SetPoolsObj(cell.obj);
      cell.obj = nullptr;
    }
  }
}

// --- expandable groups: arithmetic ---

float ExpandCircularScrollView::CellLength() const {
  return m_Direction == e_Direction::Vertical ? m_CellObjectHeight : m_CellObjectWidth;
}

float ExpandCircularScrollView::HeaderLength() const {
  return m_Direction == e_Direction::Vertical ? m_ExpandButtonHeight : m_ExpandButtonWidth;
}

float ExpandCircularScrollView::RowsBefore(size_t g) const {
  // Each open group starts its own rows, so the length before a group adds up the open
  // groups' own row counts (one total row count over all their cells would let a header
  // overlap the last row of a group whose row is not full).
  float length = 0;
  for (size_t j = 0; j < g; ++j)
    if (m_ExpandInfos[j].isExpand) length += m_ExpandInfos[j].size;
  return length;
}

Vector3 ExpandCircularScrollView::HeaderPosition(size_t g, float before) const {
  float fg = static_cast<float>(g);
  float offset = HeaderLength() * fg + m_Spacing * (fg + 1) + before;
  if (m_Direction == e_Direction::Vertical) return {m_ExpandButtonX, -offset, 0};
  return {offset, m_ExpandButtonY, 0};
}

Vector3 ExpandCircularScrollView::CellPosition(size_t g, int c, float before) const {
  float r = static_cast<float>(c / m_Row), k = static_cast<float>(c % m_Row);
  float s = m_Spacing, fg = static_cast<float>(g);
  float offset = r * CellLength() + (r + 1) * s + (HeaderLength() + s) * (fg + 1) + before;
  if (m_Direction == e_Direction::Vertical) return {k * (m_CellObjectWidth + s), -offset, 0};
  return {offset, -k * (m_CellObjectHeight + s), 0};
}

float ExpandCircularScrollView::ContentLength() const {
  const Vector2& size = m_ContentRectTrans->sizeDelta;
  return m_Direction == e_Direction::Vertical ? size.y : size.x;
}

void ExpandCircularScrollView::SetContentLength(float length) {
  // The arrows read the computed length.
  Vector2& size = m_ContentRectTrans->sizeDelta;
  if (m_Direction == e_Direction::Vertical) {
    size.y = length;
    m_ContentHeight = length;
  } else {
    size.x = length;
    m_ContentWidth = length;
  }
}

// --- expandable groups: layout ---

void ExpandCircularScrollView::ListenClick(const Ref<SceneObject>& obj, bool header) {
  bool& added = m_IsAddedListener[obj->GetInstanceID()];
  if (added) return;
  added = true;
  std::weak_ptr<engine::Object> self = shared_from_this();
  std::weak_ptr<engine::Object> target = obj;
  ButtonOf(obj)->onClick.AddListener([self, target, header] {
    auto list = std::static_pointer_cast<ExpandCircularScrollView>(self.lock());
    auto o = std::static_pointer_cast<SceneObject>(target.lock());
    if (!engine::IsAlive(list.get()) || !engine::IsAlive(o.get())) return;
    if (header)
      list->OnClickExpand(o);
    else
      list->OnClickCell(o);
  });
}

void ExpandCircularScrollView::PlaceGroupCell(const Ref<SceneObject>& cell, const Vector3& pos,
                                              size_t g, int c) {
  cell->GetComponent<RectTransform>()->anchoredPosition = {pos.x, pos.y};
  cell->set_name(fmt::format("{}-{}", g, c));
  cell->SetActive(true);
  ListenClick(cell, false);
}

void ExpandCircularScrollView::FillGroupCell(const ExpandInfo& info, const Ref<SceneObject>& cell,
                                             size_t g, int c) {
  if (m_FuncCallBackFunc) m_FuncCallBackFunc(info.button, cell, static_cast<int>(g) + 1, c + 1);
}

void ExpandCircularScrollView::FillHeader(const ExpandInfo& info, size_t g) {
  if (m_FuncCallBackFunc) m_FuncCallBackFunc(info.button, nullptr, static_cast<int>(g) + 1, -1);
}

void ExpandCircularScrollView::ShowList(const std::string& numStr) {
  if (m_Row < 1)
    throw engine::Exception(fmt::format(
        "scroll list {}: m_Row is {}, a list needs at least one cell per row", name(), m_Row));
  if (!m_isInited || !engine::IsAlive(m_ContentRectTrans))
    throw engine::Exception("scroll list " + name() + ": ShowList before Init");
  if (!engine::IsAlive(m_ExpandButton))
    throw engine::Exception("scroll list " + name() + ": there is no header template");
  if (!engine::IsAlive(m_CellSceneObject))
    throw engine::Exception("scroll list " + name() + ": the cell template is gone");

  std::vector<int> counts;
  for (size_t start = 0;;) {
    size_t bar = numStr.find('|', start);
    std::string_view part = std::string_view(numStr).substr(
        start, bar == std::string::npos ? std::string::npos : bar - start);
    int count = Decimal(part);
    if (count < 0)
      throw engine::Exception(fmt::format("scroll list {}: \"{}\" in \"{}\" is not a cell count",
                                          name(), part, numStr));
    counts.push_back(count);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  if (m_IsInited) ClearCell();
  // Re-showing as many groups keeps each group's open flag.
  if (!m_IsInited || m_ExpandInfos.size() != counts.size()) {
    m_ExpandInfos.assign(counts.size(), ExpandInfo{});
    for (ExpandInfo& info : m_ExpandInfos) info.isExpand = m_IsExpand;
  }

  const float lineLength = CellLength() + m_Spacing;
  const RangeTest out = OutRange();
  float before = 0;
  for (size_t g = 0; g < counts.size(); ++g) {
    ExpandInfo& info = m_ExpandInfos[g];
    Ref<SceneObject> header = GetPoolsButtonObj();
    header->set_name(std::to_string(g));
    if (!m_IsAddedListener[header->GetInstanceID()]) {
      ListenClick(header, true);
      header->transform()->SetAsFirstSibling();
    }
    Vector3 at = HeaderPosition(g, before);
    header->GetComponent<RectTransform>()->anchoredPosition = {at.x, at.y};
    info.button = header;
    info.cellCount = counts[g];
    info.cellInfos.assign(static_cast<size_t>(counts[g]), CellInfo{});
    info.size = lineLength * Lines(counts[g], m_Row);

    if (info.isExpand) {
      for (int c = 0; c < info.cellCount; ++c) {
        CellInfo& cell = info.cellInfos[static_cast<size_t>(c)];
        cell.pos = CellPosition(g, c, before);
        if (out(AxisOf(cell.pos))) continue;
        cell.obj = GetPoolsObj();
        PlaceGroupCell(cell.obj, cell.pos, g, c);
        FillGroupCell(info, cell.obj, g, c);
      }
      before += info.size;
    }
    FillHeader(info, g);
  }

  // Every layout sizes the content from the groups as they are now (open flags kept by a
  // re-show included); header clicks then grow and shrink it.
  SetContentLength((m_Spacing + HeaderLength()) * static_cast<float>(counts.size()) + before);
  m_IsInited = true;
  UpdateArrows();
}

// --- expandable groups: opening, closing, scrolling, clicks ---

ExpandInfo& ExpandCircularScrollView::GroupOf(int index) {
  if (index < 1 || index > static_cast<int>(m_ExpandInfos.size()))
    throw engine::Exception(fmt::format("scroll list {}: group {} is outside the {} groups", name(),
                                        index, m_ExpandInfos.size()));
  return m_ExpandInfos[static_cast<size_t>(index - 1)];
}

void ExpandCircularScrollView::OnClickExpand(int index) {
  ExpandInfo& group = GroupOf(index);
  const size_t g = static_cast<size_t>(index - 1);
  group.isExpand = !group.isExpand;
  SetContentLength(ContentLength() + (group.isExpand ? group.size : -group.size));

  float before = RowsBefore(g);
  const RangeTest out = OutRange();
  for (size_t j = g; j < m_ExpandInfos.size(); ++j) {
    ExpandInfo& info = m_ExpandInfos[j];
    Vector3 at = HeaderPosition(j, before);
    if (engine::IsAlive(info.button))
      info.button->GetComponent<RectTransform>()->anchoredPosition = {at.x, at.y};
    for (int c = 0; c < static_cast<int>(info.cellInfos.size()); ++c) {
      CellInfo& cell = info.cellInfos[static_cast<size_t>(c)];
      if (info.isExpand) cell.pos = CellPosition(j, c, before);
      if (!info.isExpand || out(AxisOf(cell.pos))) {
        if (engine::IsAlive(cell.obj)) SetPoolsObj(cell.obj);
        cell.obj = nullptr;
        continue;
      }
      const bool fresh = !engine::IsAlive(cell.obj);
      if (fresh) cell.obj = GetPoolsObj();
      PlaceGroupCell(cell.obj, cell.pos, j, c);
      if (fresh) FillGroupCell(info, cell.obj, j, c);
    }
    if (info.isExpand) before += info.size;
  }
  ExpandBackground(group);
  FillHeader(group, g);
}

void ExpandCircularScrollView::OnClickExpand(const Ref<SceneObject>& header) {
  if (!engine::IsAlive(header)) throw engine::Exception("scroll list: no header was clicked");
  int group = Decimal(header->name());
  if (group < 0)
    throw engine::Exception("scroll list: the header name \"" + header->name() +
                            "\" is not a group number");
  OnClickExpand(group + 1);
  if (m_FuncOnButtonClickCallBack)
    m_FuncOnButtonClickCallBack(group + 1, m_ExpandInfos[static_cast<size_t>(group)].isExpand,
                                header);
}

void ExpandCircularScrollView::ExpandBackground(ExpandInfo& info) {
  if (!engine::IsAlive(info.button)) return;
  auto* child = info.button->transform()->Find("background");
  auto rect = child ? child->sceneObject()->GetComponent<RectTransform>() : nullptr;
  if (!rect) return;
  Vector2 origin = m_BackgroundOriginSize;
  if (!info.isExpand)
    rect->sizeDelta = origin;
  else if (m_Direction == e_Direction::Vertical)
    rect->sizeDelta =
        info.size > 3.0f ? Vector2{origin.x, info.size + origin.y + m_BackgroundMargin} : origin;
  else
    rect->sizeDelta = {info.size + origin.x + m_BackgroundMargin, origin.y};
}

void ExpandCircularScrollView::ScrollViewListener(Vector2 /*value*/) {
  const RangeTest out = OutRange();
  for (size_t g = 0; g < m_ExpandInfos.size(); ++g) {
    ExpandInfo& info = m_ExpandInfos[g];
    if (!info.isExpand) continue;
    for (int c = 0; c < static_cast<int>(info.cellInfos.size()); ++c) {
      CellInfo& cell = info.cellInfos[static_cast<size_t>(c)];
      if (out(AxisOf(cell.pos))) {
        if (engine::IsAlive(cell.obj)) SetPoolsObj(cell.obj);
        cell.obj = nullptr;
      } else if (!engine::IsAlive(cell.obj)) {
        cell.obj = GetPoolsObj();
        PlaceGroupCell(cell.obj, cell.pos, g, c);
        FillGroupCell(info, cell.obj, g, c);
      }
    }
  }
}

void ExpandCircularScrollView::OnClickCell(const Ref<SceneObject>& cell) {
  if (!engine::IsAlive(cell)) throw engine::Exception("scroll list: no cell was clicked");
  const std::string& n = cell->name();
  size_t dash = n.find('-');
  int group = dash == std::string::npos ? -1 : Decimal(std::string_view(n).substr(0, dash));
  int index = dash == std::string::npos ? -1 : Decimal(std::string_view(n).substr(dash + 1));
  if (group < 0 || index < 0)
    throw engine::Exception("scroll list: the cell name \"" + n + "\" is not group-index");
  ExpandInfo& info = GroupOf(group + 1);
  if (m_FuncOnClickCallBack) m_FuncOnClickCallBack(info.button, cell, group + 1, index + 1);
}

// --- tips panel ---

void ExpandTipsCircularScrollView::Init(CellCallback callBack, CellCallback onClickCallBack) {
  UICircularScrollView::Init(std::move(callBack), std::move(onClickCallBack));
  if (!engine::IsAlive(m_ExpandTips))
    throw engine::Exception("tips list " + name() + ": there is no m_ExpandTips panel");
  m_ExpandTips->SetActive(false);
  auto tips = RectOf(m_ExpandTips, "tips panel");
  tips->pivot = {0, 1};
  tips->anchorMin = tips->anchorMax = {0, 1};
  tips->anchoredPosition = {0, 0};
  tips->sizeDelta.x = m_ContentWidth;
  m_ExpandTipsHeight = tips->rect().height;
  if (engine::IsAlive(m_Arrow)) {
    auto arrow = RectOf(m_Arrow, "tips arrow");
    arrow->pivot = {0.5f, 0.5f};
    arrow->anchorMin = arrow->anchorMax = {0, 0.5f};
  }
}

Ref<SceneObject> ExpandTipsCircularScrollView::GetPoolsObj() {
  Ref<SceneObject> cell = UICircularScrollView::GetPoolsObj();
  bool& added = isAddedListener[cell->GetInstanceID()];
  if (!added) {
    added = true;
    std::weak_ptr<engine::Object> self = shared_from_this();
    std::weak_ptr<engine::Object> target = cell;
    ButtonOf(cell)->onClick.AddListener([self, target] {
      auto list = std::static_pointer_cast<ExpandTipsCircularScrollView>(self.lock());
      auto o = std::static_pointer_cast<SceneObject>(target.lock());
      if (engine::IsAlive(list.get()) && engine::IsAlive(o.get())) list->OnClickCell(o);
    });
  }
  return cell;
}

void ExpandTipsCircularScrollView::ShowList(int num) {
  UICircularScrollView::ShowList(num);
  lastClickCellName.clear();
  m_IsExpand = false;
  // The click moves rows away from the places the base layout keeps in its records.
  m_IsClearList = true;
  UIUtils::SetActive(m_ExpandTips, false);
}

void ExpandTipsCircularScrollView::OnClickCell(const Ref<SceneObject>& cell) {
  if (!engine::IsAlive(cell)) throw engine::Exception("tips list: no cell was clicked");
  if (!m_IsInited) throw engine::Exception("tips list " + name() + ": click before ShowList");
  const int index = IndexOfName(*cell);
  if (index >= static_cast<int>(m_CellInfos.size()))
    throw engine::Exception(fmt::format("tips list {}: cell {} is outside the list of {}", name(),
                                        index, m_CellInfos.size()));
  // Read before the cells move: the clicked object may go back to the pool and be reused.
  const float clickedX = LocalPoint(*cell).x;
  const std::string clickedName = cell->name();

  if (lastClickCellName.empty() || lastClickCellName == clickedName)
    m_IsExpand = !m_IsExpand;
  else
    m_IsExpand = true;
  lastClickCellName = clickedName;
  const int q = index / m_Row + 1;

  const float s = m_Spacing, H = m_CellObjectHeight, W = m_CellObjectWidth;
  const float T = m_TipsSpacing, E = m_ExpandTipsHeight;
  m_ExpandTips->SetActive(m_IsExpand);
  SetLocalPoint(*m_ExpandTips, {0, -(T + (s + H) * static_cast<float>(q))});

  const float extra = m_IsExpand ? E + 2 * T - s : 0;
  float lastBottom = 0;
  m_MinIndex = -1;
  const RangeTest out = OutRange();
  for (int i = 0; i < static_cast<int>(m_CellInfos.size()); ++i) {
    CellInfo& info = m_CellInfos[static_cast<size_t>(i)];
    float r = static_cast<float>(i / m_Row), k = static_cast<float>(i % m_Row);
    float y = -(r * H + (r + 1) * s + (i / m_Row >= q ? extra : 0));
    info.pos = {k * (W + s), y, 0};
    lastBottom = std::max(lastBottom, H - y);
    if (out(y)) {
      if (engine::IsAlive(info.obj)) SetPoolsObj(info.obj);
      info.obj = nullptr;
      continue;
    }
    const bool fresh = !engine::IsAlive(info.obj);
    if (fresh) info.obj = GetPoolsObj();
    info.obj->GetComponent<RectTransform>()->anchoredPosition = {info.pos.x, info.pos.y};
    if (m_MinIndex < 0) m_MinIndex = i;
    m_MaxIndex = i;
    if (fresh) {
      info.obj->set_name(std::to_string(i));
      FillCell(info.obj);
    }
  }

  // The rows below an open panel move down by more than the panel adds, so the content
  // reaches at least to the bottom of the last row.
  float h = m_ContentHeight;
  if (m_IsExpand) h = std::max(h + E + T, lastBottom);
  m_ContentRectTrans->sizeDelta = {m_ContentWidth, std::max(h, m_PlaneHeight)};

  if (engine::IsAlive(m_Arrow))
    m_Arrow->GetComponent<RectTransform>()->anchoredPosition.x = clickedX + W * 0.5f;
  if (m_FuncOnClickCallBack) m_FuncOnClickCallBack(cell, index + 1);
}

}  // namespace krodu
