#include "toolkit/circular_scroll_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "engine/core/error.h"
#include "engine/core/instantiate.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"

namespace krodu {

using engine::Rect;
using engine::RectTransform;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;

KRODU_DEFINE_TYPE(UICircularScrollView, "UICircularScrollView")
KRODU_DEFINE_TYPE(FlipPageCircularScrollView, "FlipPageCircularScrollView")

namespace {

bool SameAnchor(Vector2 a, Vector2 b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy < 1e-10f;
}

bool Anchored(const RectTransform& rect, Vector2 min, Vector2 max) {
  return SameAnchor(rect.anchorMin, min) && SameAnchor(rect.anchorMax, max);
}

// The leading edge a cell or content stretches along: the top for a vertical list, the
// left side for a horizontal one.
Vector2 LeadingMinOf(e_Direction d) {
  return d == e_Direction::Vertical ? Vector2{0, 1} : Vector2{0, 0};
}
Vector2 LeadingMaxOf(e_Direction d) {
  return d == e_Direction::Vertical ? Vector2{1, 1} : Vector2{0, 1};
}

}  // namespace

Ref<RectTransform> UICircularScrollView::RectOf(const Ref<SceneObject>& o, const char* what) {
  auto rect = engine::IsAlive(o) ? o->GetComponent<RectTransform>() : nullptr;
  if (!engine::IsAlive(rect))
    throw engine::Exception(fmt::format("scroll list: the {} has no UI rectangle", what));
  return rect;
}

void UIUtils::SetActive(const Ref<SceneObject>& obj, bool isActive) {
  if (engine::IsAlive(obj)) obj->SetActive(isActive);
}

// --- set-up ---

void UICircularScrollView::Init(CellCallback callBack) {
  Init(std::move(callBack), nullptr);
}

void UICircularScrollView::Init(CellCallback callBack, CellCallback onClickCallBack,
                                ButtonCallback onButtonClickCallBack) {
  if (onButtonClickCallBack) m_FuncOnButtonClickCallBack = std::move(onButtonClickCallBack);
  Init(std::move(callBack), std::move(onClickCallBack));
}

void UICircularScrollView::Init(CellCallback callBack, CellCallback onClickCallBack) {
  DisposeAll();
  m_FuncCallBackFunc = std::move(callBack);
  if (onClickCallBack) m_FuncOnClickCallBack = std::move(onClickCallBack);
  if (m_isInited) return;

  m_ScrollView = sceneObject()->GetComponent<engine::ScrollRect>();
  if (!engine::IsAlive(m_ScrollView))
    throw engine::Exception("scroll list " + name() + ": there is no scroll view on the object");
  if (!engine::IsAlive(m_ScrollView->content))
    throw engine::Exception("scroll list " + name() + ": the scroll view has no content");
  m_Content = engine::RefOf(m_ScrollView->content->sceneObject());
  if (!engine::IsAlive(m_CellSceneObject)) {
    auto* content = m_Content->transform();
    if (content->childCount() == 0)
      throw engine::Exception("scroll list " + name() + ": there is no cell template");
    m_CellSceneObject = engine::RefOf(content->GetChild(0)->sceneObject());
  }
  // The template is hidden in the pool and becomes the first cell shown.
  SetPoolsObj(m_CellSceneObject);

  auto cell = RectOf(m_CellSceneObject, "cell template");
  cell->pivot = {0, 1};
  CheckAnchor(*cell);
  cell->anchoredPosition = {0, 0};
  m_CellObjectHeight = cell->rect().height;
  m_CellObjectWidth = cell->rect().width;

  rectTrans = RectOf(RefOf(sceneObject()), "list");
  UpdateSize();

  m_ContentRectTrans = m_ScrollView->content;
  m_ContentHeight = m_ContentRectTrans->rect().height;
  m_ContentWidth = m_ContentRectTrans->rect().width;
  m_ContentRectTrans->pivot = {0, 1};
  CheckAnchor(*m_ContentRectTrans);

  // Listeners set up in the editor stay; those of earlier run-time set-ups go.
  m_ScrollView->onValueChanged.RemoveAllListeners();
  ListenScroll([](UICircularScrollView& self, Vector2 v) { self.ScrollViewListener(v); });
  if (m_PointingFirstArrow || m_PointingEndArrow) {
    ListenScroll([](UICircularScrollView& self, Vector2 v) { self.OnValueChangedArrow(v); });
    OnValueChangedArrow(m_ScrollView->normalizedPosition());
  }
  m_isInited = true;
}

template <class F>
void UICircularScrollView::ListenScroll(F f) {
  // The scroll view may outlive this list (components go one by one).
  std::weak_ptr<engine::Object> weak = shared_from_this();
  m_ScrollView->onValueChanged.AddListener([weak, f](Vector2 v) {
    auto self = weak.lock();
    if (engine::IsAlive(self.get())) f(static_cast<UICircularScrollView&>(*self), v);
  });
}

void UICircularScrollView::CheckAnchor(RectTransform& rect) const {
  Vector2 min = LeadingMinOf(m_Direction), max = LeadingMaxOf(m_Direction);
  if (Anchored(rect, {0, 1}, {0, 1}) || Anchored(rect, min, max)) return;
  rect.anchorMin = min;
  rect.anchorMax = max;
}

void UICircularScrollView::UpdateSize() {
  auto r = rectTrans->rect();
  m_PlaneHeight = r.height;
  m_PlaneWidth = r.width;
}

void UICircularScrollView::DisposeAll() {
  m_FuncCallBackFunc = nullptr;
  m_FuncOnClickCallBack = nullptr;
}

// --- layout ---

Vector3 UICircularScrollView::CellPosition(int i) const {
  int r = i / m_Row, c = i % m_Row;
  float w = m_CellObjectWidth, h = m_CellObjectHeight, s = m_Spacing;
  if (m_Direction == e_Direction::Vertical)
    return {static_cast<float>(c) * (w + s), -static_cast<float>(r) * (h + s), 0};
  return {static_cast<float>(r) * (w + s), -static_cast<float>(c) * (h + s), 0};
}

void UICircularScrollView::ShowList(const std::string& /*numStr*/) {}

void UICircularScrollView::ShowList(int num) {
  if (m_Row < 1)
    throw engine::Exception(fmt::format(
        "scroll list {}: m_Row is {}, a list needs at least one cell per row", name(), m_Row));
  if (num < 0)
    throw engine::Exception(fmt::format("scroll list {}: cannot show {} cells", name(), num));
  if (!m_isInited || !engine::IsAlive(m_ContentRectTrans))
    throw engine::Exception("scroll list " + name() + ": ShowList before Init");
  m_MinIndex = m_MaxIndex = -1;

  int lines = static_cast<int>(std::ceil(static_cast<float>(num) / static_cast<float>(m_Row)));
  auto& content = *m_ContentRectTrans;
  Rect window = rectTrans->rect();
  if (m_Direction == e_Direction::Vertical) {
    m_ContentHeight = (m_Spacing + m_CellObjectHeight) * static_cast<float>(lines);
    m_ContentWidth = content.sizeDelta.x;
    content.sizeDelta = {m_ContentWidth, std::max(m_ContentHeight, window.height)};
    if (num != m_MaxCount) content.anchoredPosition.y = 0;
  } else {
    m_ContentWidth = (m_Spacing + m_CellObjectWidth) * static_cast<float>(lines);
    m_ContentHeight = content.sizeDelta.y;
    content.sizeDelta = {std::max(m_ContentWidth, window.width), m_ContentHeight};
    if (num != m_MaxCount) content.anchoredPosition.x = 0;
  }

  int oldCount = m_IsInited ? std::max(m_MaxCount, 0) : 0;
  bool reuse = m_IsInited && !m_IsClearList;
  if (m_IsInited) {
    for (int i = reuse ? std::min(num, oldCount) : 0; i < oldCount; ++i) {
      auto& info = m_CellInfos[static_cast<size_t>(i)];
      if (engine::IsAlive(info.obj)) SetPoolsObj(info.obj);
      info.obj = nullptr;
    }
  }

  const RangeTest out = OutRange();
  std::vector<CellInfo> old = std::move(m_CellInfos);
  m_CellInfos.assign(static_cast<size_t>(num), CellInfo{});
  for (int i = 0; i < num; ++i) {
    auto& info = m_CellInfos[static_cast<size_t>(i)];
    if (reuse && i < oldCount) {
      info = std::move(old[static_cast<size_t>(i)]);
    } else {
      info.pos = CellPosition(i);
    }
    if (out(AxisOf(info.pos))) {
      if (engine::IsAlive(info.obj)) SetPoolsObj(info.obj);
      info.obj = nullptr;
      continue;
    }
    if (m_MinIndex < 0) m_MinIndex = i;
    m_MaxIndex = i;
    if (!engine::IsAlive(info.obj)) info.obj = GetPoolsObj();
    PlaceCell(info, i);
  }

  m_MaxCount = num;
  m_IsInited = true;
  UpdateArrows();
}

float UICircularScrollView::AxisOf(const Vector3& pos) const {
  return m_Direction == e_Direction::Vertical ? pos.y : pos.x;
}

void UICircularScrollView::PlaceCell(CellInfo& info, int i) {
  // Cells are placed by their anchored position alone: a pooled cell keeps a zero local
  // position, which this engine would add on top.
  info.obj->GetComponent<RectTransform>()->anchoredPosition = {info.pos.x, info.pos.y};
  info.obj->set_name(std::to_string(i));
  info.obj->SetActive(true);
  FillCell(info.obj);
}

void UICircularScrollView::FillCell(const Ref<SceneObject>& cell) {
  if (!m_FuncCallBackFunc) return;
  m_FuncCallBackFunc(cell, IndexOfName(*cell) + 1);
}

int UICircularScrollView::Decimal(std::string_view text) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

int UICircularScrollView::IndexOfName(const SceneObject& cell) {
  const int value = Decimal(cell.name());
  if (value < 0)
    throw engine::Exception("scroll list: the cell name \"" + cell.name() +
                            "\" is not a list index");
  return value;
}

UICircularScrollView::RangeTest UICircularScrollView::OutRange() const {
  Vector2 a = m_ContentRectTrans->anchoredPosition;
  Rect window = rectTrans->rect();
  if (m_Direction == e_Direction::Vertical) return {true, a.y, window.height, m_CellObjectHeight};
  return {false, a.x, window.width, m_CellObjectWidth};
}

void UICircularScrollView::ScrollViewListener(Vector2 /*value*/) {
  const RangeTest out = OutRange();
  for (size_t i = 0; i < m_CellInfos.size(); ++i) {
    auto& info = m_CellInfos[i];
    if (out(AxisOf(info.pos))) {
      if (info.obj) {
        SetPoolsObj(info.obj);
        info.obj = nullptr;
      }
    } else if (!engine::IsAlive(info.obj)) {
      info.obj = GetPoolsObj();
      PlaceCell(info, static_cast<int>(i));
    }
  }
}

void UICircularScrollView::UpdateList() {
  const RangeTest out = OutRange();
  for (auto& info : m_CellInfos)
    if (engine::IsAlive(info.obj) && !out(AxisOf(info.pos))) FillCell(info.obj);
}

void UICircularScrollView::UpdateCell(int index) {
  if (index < 1 || index > static_cast<int>(m_CellInfos.size()))
    throw engine::Exception(fmt::format("scroll list {}: cell {} is outside the list of {}", name(),
                                        index, m_CellInfos.size()));
  auto& info = m_CellInfos[static_cast<size_t>(index - 1)];
  if (engine::IsAlive(info.obj) && !IsOutRange(AxisOf(info.pos))) FillCell(info.obj);
}

// --- pool ---

Ref<SceneObject> UICircularScrollView::GetPoolsObj() {
  Ref<SceneObject> cell;
  if (!poolsObj.empty()) {
    cell = std::move(poolsObj.back());
    poolsObj.pop_back();
  }
  auto* content = m_Content->transform();
  if (!engine::IsAlive(cell)) {
    if (!engine::IsAlive(m_CellSceneObject))
      throw engine::Exception("scroll list " + name() + ": the cell template is gone");
    // Cloned straight under the content, so that the clone keeps the template's pose there.
    cell = engine::Instantiate(m_CellSceneObject, content, false);
  } else if (cell->transform()->parent() != content) {
    cell->transform()->SetParent(content, true);
  }
  cell->transform()->set_localScale({1, 1, 1});
  cell->SetActive(true);
  if (auto rect = cell->GetComponent<RectTransform>()) {
    if (m_Direction == e_Direction::Vertical && Anchored(*rect, {0, 1}, {1, 1}))
      rect->sizeDelta.x = 0;
    else if (m_Direction == e_Direction::Horizontal && Anchored(*rect, {0, 0}, {0, 1}))
      rect->sizeDelta.y = 0;
  }
  return cell;
}

void UICircularScrollView::SetPoolsObj(const Ref<SceneObject>& cell) {
  if (!engine::IsAlive(cell)) return;
  poolsObj.push_back(cell);
  cell->SetActive(false);
}

// --- overridable hooks the base leaves empty ---

void UICircularScrollView::OnClickCell(const Ref<SceneObject>& /*cell*/) {}
void UICircularScrollView::OnClickExpand(int /*index*/) {}
void UICircularScrollView::SetToPageIndex(int /*index*/) {}
void UICircularScrollView::OnBeginDrag(engine::PointerEventData& /*eventData*/) {}
void UICircularScrollView::OnDrag(engine::PointerEventData& /*eventData*/) {}
void UICircularScrollView::OnEndDrag(engine::PointerEventData& /*eventData*/) {}

// --- arrows ---

float UICircularScrollView::AxisPosition() const {
  return m_Direction == e_Direction::Vertical ? m_ScrollView->verticalNormalizedPosition()
                                              : m_ScrollView->horizontalNormalizedPosition();
}

void UICircularScrollView::SetAxisPosition(float value) {
  if (m_Direction == e_Direction::Vertical)
    m_ScrollView->set_verticalNormalizedPosition(value);
  else
    m_ScrollView->set_horizontalNormalizedPosition(value);
}

void UICircularScrollView::OnValueChangedArrow(Vector2 value) {
  Rect window = rectTrans->rect();
  float overflow = m_Direction == e_Direction::Vertical ? m_ContentHeight - window.height
                                                        : m_ContentWidth - window.width;
  if (overflow < 10) {
    UIUtils::SetActive(m_PointingFirstArrow, false);
    UIUtils::SetActive(m_PointingEndArrow, false);
    return;
  }
  // How far from the start the list is scrolled, 1 at the start: a vertical list starts at
  // the top (1), a horizontal one at the left (0).
  double pos = m_Direction == e_Direction::Vertical ? static_cast<double>(value.y)
                                                    : 1.0 - static_cast<double>(value.x);
  if (pos >= 0.9) {
    UIUtils::SetActive(m_PointingFirstArrow, false);
    UIUtils::SetActive(m_PointingEndArrow, true);
  } else {
    UIUtils::SetActive(m_PointingFirstArrow, true);
    UIUtils::SetActive(m_PointingEndArrow, pos > 0.1);
  }
}

void UICircularScrollView::UpdateArrows() {
  if (engine::IsAlive(m_ScrollView)) OnValueChangedArrow(m_ScrollView->normalizedPosition());
}

// --- pages ---

void FlipPageCircularScrollView::ShowList(int num) {
  UICircularScrollView::ShowList(num);
  SetupPages();
}

void FlipPageCircularScrollView::SetupPages() {
  m_NavigationList.clear();
  m_AllPageCount = m_MaxCount - m_OnePageCount;
  m_ListPageValue.assign(1, 0.0f);
  if (m_MaxCount != 0 && m_AllPageCount >= 1)
    for (int k = 1; k <= m_AllPageCount; ++k)
      m_ListPageValue.push_back(static_cast<float>(k) / static_cast<float>(m_AllPageCount));

  if (m_IsOpenNavIcon && m_MaxCount >= 2) {
    engine::Transform* parent = engine::IsAlive(m_ObjNavigation)
                                    ? m_ObjNavigation.get()
                                    : transform()->Find("m_ObjNavigation");
    if (!parent)
      throw engine::Exception("page list " + name() +
                              ": there is no m_ObjNavigation for the icons");
    int t = -(m_MaxCount / 2);
    for (int i = 0; i < m_MaxCount; ++i) {
      std::string iconName = fmt::format("icon{}", i);
      Ref<SceneObject> icon;
      if (auto* found = parent->Find(iconName)) icon = engine::RefOf(found->sceneObject());
      if (!icon) {
        icon = SceneObject::Create(iconName);
        icon->AddComponent<RectTransform>();
      }
      icon->transform()->SetParent(parent, true);
      auto image = icon->GetComponent<engine::Image>();
      if (!image) image = icon->AddComponent<engine::Image>();
      image->sprite = i == 0 ? m_SelectIcon : m_NormalIcon;
      auto rect = icon->GetComponent<RectTransform>();
      if (!rect) rect = icon->AddComponent<RectTransform>();
      rect->sizeDelta = {m_IconSize, m_IconSize};
      icon->transform()->set_localScale({1, 1, 1});
      icon->transform()->set_localPosition({m_IconSpacing * static_cast<float>(t + i), 0, 0});
      m_NavigationList.push_back(image);
    }
  }
  if (m_FuncOnClickCallBack) m_FuncOnClickCallBack(m_NowIndex + 1);
}

void FlipPageCircularScrollView::UpdateIcons() {
  if (!m_IsOpenNavIcon) return;
  for (size_t i = 0; i < m_NavigationList.size(); ++i)
    if (engine::IsAlive(m_NavigationList[i]))
      m_NavigationList[i]->sprite = static_cast<int>(i) == m_NowIndex ? m_SelectIcon : m_NormalIcon;
}

void FlipPageCircularScrollView::OnBeginDrag(engine::PointerEventData& /*eventData*/) {
  m_IsDrag = true;
}

void FlipPageCircularScrollView::OnEndDrag(engine::PointerEventData& /*eventData*/) {
  m_IsDrag = false;
  int pages = static_cast<int>(m_ListPageValue.size());
  if (pages <= 1 || !engine::IsAlive(m_ScrollView)) return;
  float pos = AxisPosition();
  int page = 0;
  if (m_IsMaxRange) {
    float best = std::abs(m_ListPageValue[0] - pos);
    for (int k = 1; k < pages; ++k) {
      float d = std::abs(m_ListPageValue[static_cast<size_t>(k)] - pos);
      if (d < best) {
        best = d;
        page = k;
      }
    }
  } else {
    page = std::clamp(m_NowIndex, 0, pages - 1);
    float current = m_ListPageValue[static_cast<size_t>(page)];
    if (pos > current)
      ++page;
    else if (pos < current)
      --page;
    page = std::clamp(page, 0, pages - 1);
  }
  m_NowIndex = page;
  m_TargetPos = m_ListPageValue[static_cast<size_t>(page)];
  if (page != m_LastIndex && m_FuncOnClickCallBack) m_FuncOnClickCallBack(page + 1);
  m_LastIndex = page;
  UpdateIcons();
}

void FlipPageCircularScrollView::SetToPageIndex(int index) {
  int pages = static_cast<int>(m_ListPageValue.size());
  if (index < 1 || index > pages)
    throw engine::Exception(
        fmt::format("page list {}: page {} is outside the {} pages", name(), index, pages));
  m_IsDrag = false;
  m_NowIndex = index - 1;
  m_TargetPos = m_ListPageValue[static_cast<size_t>(m_NowIndex)];
  UpdateIcons();
  if (m_FuncOnClickCallBack) m_FuncOnClickCallBack(index);
}

void FlipPageCircularScrollView::Update() {
  if (m_IsDrag || !engine::IsAlive(m_ScrollView)) return;
  float pos = AxisPosition();
  float step = std::clamp(engine::Time::deltaTime() * m_SlideSpeed, 0.0f, 1.0f);
  SetAxisPosition(pos + (m_TargetPos - pos) * step);
}

}  // namespace krodu
