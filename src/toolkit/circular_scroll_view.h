#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/scene_object.h"
#include "engine/math/math.h"
#include "engine/render/sprite.h"
#include "engine/ui/events.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"

namespace krodu {

enum class e_Direction { Horizontal = 0, Vertical = 1 };

// One list index: where its cell sits in the content, and the live cell while it is
// inside the visible window.
struct CellInfo {
  engine::Vector3 pos{};
  engine::Ref<engine::SceneObject> obj;
};

class UIUtils {
 public:
  UIUtils() = default;
  // A missing or destroyed object is ignored.
  static void SetActive(const engine::Ref<engine::SceneObject>& obj, bool isActive);
};

// A grid of any number of cells inside a scroll view that keeps live objects only for the
// cells inside the window: cells that scroll out go to a pool, cells that scroll in take one
// from it and are filled by the script. A cell's name is its 0-based index in decimal.
class UICircularScrollView : public engine::Behaviour,
                             public engine::IBeginDragHandler,
                             public engine::IDragHandler,
                             public engine::IEndDragHandler {
  KRODU_OBJECT(UICircularScrollView, engine::Behaviour)

 public:
  using CellCallback = std::function<void(const engine::Ref<engine::SceneObject>&, int)>;
  using ButtonCallback = std::function<void(int, bool, const engine::Ref<engine::SceneObject>&)>;

  UICircularScrollView() = default;

  engine::Ref<engine::SceneObject> m_PointingFirstArrow;
  engine::Ref<engine::SceneObject> m_PointingEndArrow;
  e_Direction m_Direction = e_Direction::Horizontal;
  bool m_IsShowArrow = true;
  int m_Row = 1;
  float m_Spacing = 0;
  engine::Ref<engine::SceneObject> m_CellSceneObject;
  CellCallback m_FuncCallBackFunc;
  CellCallback m_FuncOnClickCallBack;
  ButtonCallback m_FuncOnButtonClickCallBack;

  engine::Ref<engine::RectTransform> rectTrans;
  float m_PlaneWidth = 0;
  float m_PlaneHeight = 0;
  float m_ContentWidth = 0;
  float m_ContentHeight = 0;
  float m_CellObjectWidth = 0;
  float m_CellObjectHeight = 0;
  engine::Ref<engine::SceneObject> m_Content;
  engine::Ref<engine::RectTransform> m_ContentRectTrans;
  bool m_isInited = false;
  std::vector<CellInfo> m_CellInfos;
  bool m_IsInited = false;
  engine::Ref<engine::ScrollRect> m_ScrollView;
  int m_MaxCount = -1;
  int m_MinIndex = -1;
  int m_MaxIndex = -1;
  bool m_IsClearList = false;
  std::vector<engine::Ref<engine::SceneObject>> poolsObj;  // a stack: last released, first reused

  virtual void Init(CellCallback callBack);
  virtual void Init(CellCallback callBack, CellCallback onClickCallBack,
                    ButtonCallback onButtonClickCallBack);
  virtual void Init(CellCallback callBack, CellCallback onClickCallBack);
  virtual void UpdateList();
  virtual void ShowList(const std::string& numStr);
  virtual void ShowList(int num);
  virtual void ScrollViewListener(engine::Vector2 value);
  virtual engine::Ref<engine::SceneObject> GetPoolsObj();
  virtual void SetPoolsObj(const engine::Ref<engine::SceneObject>& cell);
  virtual void OnClickCell(const engine::Ref<engine::SceneObject>& cell);
  virtual void OnClickExpand(int index);
  virtual void SetToPageIndex(int index);
  void OnBeginDrag(engine::PointerEventData& eventData) override;
  void OnDrag(engine::PointerEventData& eventData) override;
  void OnEndDrag(engine::PointerEventData& eventData) override;

  // `index` is 1-based; outside 1..count raises.
  void UpdateCell(int index);
  void UpdateSize();
  void DisposeAll();

  // Whether a cell at `p` along the scroll axis lies wholly outside the window.
  bool IsOutRange(float p) const { return OutRange()(p); }
  // The list index a cell's name carries; raises when the name is not a decimal number.
  static int IndexOfName(const engine::SceneObject& cell);
  // A non-negative decimal number filling all of `text`, or -1.
  static int Decimal(std::string_view text);

 protected:
  // The object's UI rectangle; raises naming `what` when there is none.
  static engine::Ref<engine::RectTransform> RectOf(const engine::Ref<engine::SceneObject>& o,
                                                   const char* what);
  // The window test with the content's position and the window's size read once, for a
  // pass over many cells.
  struct RangeTest {
    bool vertical;
    float offset;  // the content's anchored position along the axis
    float window;  // the window's length along the axis
    float cell;    // the cell template's length along the axis
    bool operator()(float p) const {
      float v = p + offset;
      return vertical ? v > cell || v < -window : v < -cell || v > window;
    }
  };
  RangeTest OutRange() const;

  void OnDestroy() override { DisposeAll(); }
  // The scroll view's normalised position along the list's axis.
  float AxisPosition() const;
  void SetAxisPosition(float value);
  // The arrow listener.
  void OnValueChangedArrow(engine::Vector2 value);
  void UpdateArrows();
  // Leaves a top-left or leading-edge anchoring, replaces any other with the leading edge.
  void CheckAnchor(engine::RectTransform& rect) const;
  // Calls the fill callback with the index the cell's name carries.
  void FillCell(const engine::Ref<engine::SceneObject>& cell);
  // Puts the record's object at its place, names it with `i`, shows and fills it.
  void PlaceCell(CellInfo& info, int i);
  float AxisOf(const engine::Vector3& pos) const;
  engine::Vector3 CellPosition(int i) const;
  // Binds a listener on the scroll view that reaches this list while it lives.
  template <class F>
  void ListenScroll(F f);
};

// A list that snaps to pages, optionally showing one icon per page.
class FlipPageCircularScrollView : public UICircularScrollView {
  KRODU_OBJECT(FlipPageCircularScrollView, UICircularScrollView)

 public:
  using PageCallback = std::function<void(int)>;

  int m_OnePageCount = 1;
  float m_SlideSpeed = 5;
  bool m_IsMaxRange = false;
  bool m_IsOpenNavIcon = false;
  float m_IconSize = 20;
  float m_IconSpacing = 5;
  engine::Ref<engine::Sprite> m_SelectIcon;
  engine::Ref<engine::Sprite> m_NormalIcon;
  engine::Ref<engine::Transform> m_ObjNavigation;
  int m_AllPageCount = 0;
  int m_NowIndex = 0;
  int m_LastIndex = -1;
  bool m_IsDrag = false;
  float m_TargetPos = 0;
  std::vector<float> m_ListPageValue{0};
  std::vector<engine::Ref<engine::Image>> m_NavigationList;
  // The page callback (1-based page); a field of its own, apart from the base's click one.
  PageCallback m_FuncOnClickCallBack;

  using UICircularScrollView::ShowList;
  void ShowList(int num) override;
  void SetToPageIndex(int index) override;
  void OnBeginDrag(engine::PointerEventData& eventData) override;
  void OnEndDrag(engine::PointerEventData& eventData) override;

 protected:
  void Update() override;

 private:
  void SetupPages();
  void UpdateIcons();
};

// The lists' classes, for the scripts.
void BindScrollLists();

}  // namespace krodu
