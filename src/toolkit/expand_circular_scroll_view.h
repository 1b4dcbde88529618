#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/circular_scroll_view.h"

namespace krodu {

// One group of an expandable list: its header and, while open, its cells.
struct ExpandInfo {
  engine::Ref<engine::SceneObject> button;
  bool isExpand = false;
  std::vector<CellInfo> cellInfos;
  float size = 0;  // the length the group's cells take along the scroll axis
  int cellCount = 0;
};

// A list of groups: one header per group and, under each open group, its cells. A header
// click opens or closes its group and moves everything after it. Headers are named by their
// 0-based group, cells by group and index joined by "-" ("2-5").
class ExpandCircularScrollView : public UICircularScrollView {
  KRODU_OBJECT(ExpandCircularScrollView, UICircularScrollView)

 public:
  // (header, cell or none, 1-based group, 1-based index or -1 for the header)
  using ExpandCallback = std::function<void(const engine::Ref<engine::SceneObject>&,
                                            const engine::Ref<engine::SceneObject>&, int, int)>;

  engine::Ref<engine::SceneObject> m_ExpandButton;
  float m_BackgroundMargin = 0;
  bool m_IsExpand = false;
  float m_ExpandButtonX = 0;
  float m_ExpandButtonY = 0;
  float m_ExpandButtonWidth = 0;
  float m_ExpandButtonHeight = 0;
  engine::Vector2 m_BackgroundOriginSize{0, 0};
  std::vector<ExpandInfo> m_ExpandInfos;
  // Objects whose click listener is registered, by instance id (an address may be reused
  // by a later object).
  std::unordered_map<int32_t, bool> m_IsAddedListener;
  ExpandCallback m_FuncCallBackFunc;
  ExpandCallback m_FuncOnClickCallBack;
  std::vector<engine::Ref<engine::SceneObject>> buttonPoolsObj;  // a stack, as the cell pool

  // The list's own set-up forms; the base kind's Init forms stay the base set-up.
  void Init(ExpandCallback callBack);
  void Init(ExpandCallback callBack, ExpandCallback onClickCallBack,
            ButtonCallback onButtonClickCallBack);
  void Init(ExpandCallback callBack, ExpandCallback onClickCallBack);

  using UICircularScrollView::ShowList;
  // `numStr`: the groups' cell counts joined by "|".
  void ShowList(const std::string& numStr) override;
  void ScrollViewListener(engine::Vector2 value) override;
  void OnClickCell(const engine::Ref<engine::SceneObject>& cell) override;
  // `index` is the 1-based group; outside the groups raises.
  void OnClickExpand(int index) override;
  // The header click: opens or closes the header's group, then tells the button callback.
  void OnClickExpand(const engine::Ref<engine::SceneObject>& header);

  void ExpandBackground(ExpandInfo& info);
  void ClearCell();
  engine::Ref<engine::SceneObject> GetPoolsButtonObj();
  void SetPoolsButtonObj(const engine::Ref<engine::SceneObject>& button);

 private:
  // Length along the axis taken by the open groups' cells before group `g`.
  float RowsBefore(size_t g) const;
  engine::Vector3 HeaderPosition(size_t g, float before) const;
  engine::Vector3 CellPosition(size_t g, int c, float before) const;
  float CellLength() const;
  float HeaderLength() const;
  // Places a live cell, names it and registers its click once.
  void PlaceGroupCell(const engine::Ref<engine::SceneObject>& cell, const engine::Vector3& pos,
                      size_t g, int c);
  void ListenClick(const engine::Ref<engine::SceneObject>& obj, bool header);
  void SetContentLength(float length);
  float ContentLength() const;
  void FillGroupCell(const ExpandInfo& info, const engine::Ref<engine::SceneObject>& cell, size_t g,
                     int c);
  void FillHeader(const ExpandInfo& info, size_t g);
  ExpandInfo& GroupOf(int index);
};

// A grid in which clicking a cell opens a tips panel under the cell's row, pushing the rows
// below it down; clicking the same cell again closes it. Vertical lists.
class ExpandTipsCircularScrollView : public UICircularScrollView {
  KRODU_OBJECT(ExpandTipsCircularScrollView, UICircularScrollView)

 public:
  engine::Ref<engine::SceneObject> m_ExpandTips;
  engine::Ref<engine::SceneObject> m_Arrow;
  float m_TipsSpacing = 0;
  float m_ExpandTipsHeight = 0;
  bool m_IsExpand = false;
  std::string lastClickCellName;                      // empty: no click since the last layout
  std::unordered_map<int32_t, bool> isAddedListener;  // by instance id

  using UICircularScrollView::Init;
  void Init(CellCallback callBack, CellCallback onClickCallBack) override;
  using UICircularScrollView::ShowList;
  void ShowList(int num) override;
  void OnClickCell(const engine::Ref<engine::SceneObject>& cell) override;
  engine::Ref<engine::SceneObject> GetPoolsObj() override;
};

}  // namespace krodu
