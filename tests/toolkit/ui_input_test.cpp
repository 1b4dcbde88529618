// Touch pass-through overlays, the pointer-only event trigger and the alpha hit filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/images.h"
#include "engine/ui/input_module.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/selectable.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/event_trigger_pointer.h"
#include "toolkit/graph_image.h"
#include "toolkit/ui_touch_pass.h"

namespace krodu {

// Logs every event it takes as "kind:object".
class Probe final : public engine::Behaviour,
                    public engine::IPointerDownHandler,
                    public engine::IPointerUpHandler,
                    public engine::IPointerClickHandler,
                    public engine::IInitializePotentialDragHandler,
                    public engine::IBeginDragHandler,
                    public engine::IDragHandler,
                    public engine::IEndDragHandler {
  KRODU_OBJECT(Probe, engine::Behaviour)

 public:
  static std::vector<std::string> log;
  void OnPointerDown(engine::PointerEventData&) override { Log("down"); }
  void OnPointerUp(engine::PointerEventData&) override { Log("up"); }
  void OnPointerClick(engine::PointerEventData&) override { Log("click"); }
  void OnInitializePotentialDrag(engine::PointerEventData&) override { Log("potential"); }
  void OnBeginDrag(engine::PointerEventData&) override { Log("begin"); }
  void OnDrag(engine::PointerEventData&) override { Log("drag"); }
  void OnEndDrag(engine::PointerEventData&) override { Log("end"); }
  void Log(const char* what) { log.push_back(std::string(what) + ":" + name()); }
};
std::vector<std::string> Probe::log;
KRODU_DEFINE_TYPE(Probe, "Test.Probe")

}  // namespace krodu

namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using krodu::Probe;
using krodu::UITouchPass;
using Strings = std::vector<std::string>;

class UiInput : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(800, 600);
    Probe::log.clear();
    module_ = SceneObject::Create("events")->AddComponent<engine::StandaloneInputModule>();
    canvas_ = SceneObject::Create("canvas");
    canvas_->AddComponent<engine::Canvas>();
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  Ref<SceneObject> Element(const Ref<SceneObject>& parent, const std::string& name,
                           Vector2 position, Vector2 size) {
    auto o = SceneObject::Create(name);
    o->transform()->SetParent(parent->transform(), false);
    auto rect = o->AddComponent<engine::RectTransform>();
    rect->anchoredPosition = position;
    rect->sizeDelta = size;
    o->AddComponent<engine::Image>();
    return o;
  }
  // A full-screen overlay with a pass-through, in front of everything on the canvas.
  Ref<UITouchPass> Overlay() {
    auto overlay = Element(canvas_, "overlay", {}, {800, 600});
    return overlay->AddComponent<UITouchPass>();
  }
  void Tap(Vector2 at, Vector2 releaseAt) {
    module_->InjectPress(0, at);
    module_->InjectMove(0, releaseAt);
    module_->InjectRelease(0, releaseAt);
    Step();
  }

  Ref<engine::StandaloneInputModule> module_;
  Ref<SceneObject> canvas_;
};

TEST_F(UiInput, AnOverlayHandsATapToTheButtonBeneath) {
  auto button = Element(canvas_, "button", {}, {100, 100});
  int clicks = 0;
  button->AddComponent<engine::Button>()->onClick.AddListener([&] { ++clicks; });
  button->AddComponent<Probe>();
  auto pass = Overlay();

  Tap({400, 300}, {400, 300});
  EXPECT_EQ(Probe::log, (Strings{"down:button", "potential:button", "up:button", "click:button"}));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(pass->ClickTarget, button);  // kept until the next press
  EXPECT_TRUE(pass->result.empty());

  // A press handed to one element and a click over another: the click stays (the move
  // is a drag, handed to the element beneath at the press).
  auto other = Element(canvas_, "other", {200, 0}, {100, 100});
  other->transform()->SetSiblingIndex(1);  // beneath the overlay too
  other->AddComponent<Probe>();
  Probe::log.clear();
  Tap({400, 300}, {600, 300});
  EXPECT_EQ(Probe::log, (Strings{"down:button", "potential:button", "begin:button", "drag:button",
                                 "up:button", "end:button"}));
  EXPECT_EQ(clicks, 1);
}

TEST_F(UiInput, NothingIsHandedBackToTheOverlayOrPastItsFirstHit) {
  auto button = Element(canvas_, "button", {}, {100, 100});
  button->AddComponent<Probe>();
  auto pass = Overlay();
  // The overlay's own child without handlers, drawn behind the overlay but over the button.
  auto overlayCanvas = pass->sceneObject()->AddComponent<engine::Canvas>();
  overlayCanvas->overrideSorting = true;
  overlayCanvas->sortingOrder = 10;
  auto child = Element(RefOf(pass->sceneObject()), "child", {}, {200, 200});
  auto childCanvas = child->AddComponent<engine::Canvas>();
  childCanvas->overrideSorting = true;
  childCanvas->sortingOrder = 5;

  Tap({400, 300}, {400, 300});
  EXPECT_EQ(Probe::log, Strings{});
  EXPECT_EQ(pass->ClickTarget, nullptr);
}

TEST_F(UiInput, TheDragDirectionAtTheStartDecidesTheBeginDragOnly) {
  auto list = Element(canvas_, "list", {}, {400, 400});
  list->AddComponent<Probe>();
  auto pass = Overlay();
  pass->PassDragType = UITouchPass::DragType::Horizontal;

  module_->InjectPress(0, {400, 300});
  module_->InjectMove(0, {402, 320});  // mostly vertical, past the threshold
  Step();
  EXPECT_EQ(pass->CurrentDragType, UITouchPass::DragType::Vertical);
  EXPECT_EQ(pass->DragTarget, list);
  module_->InjectMove(0, {430, 330});
  module_->InjectRelease(0, {430, 330});
  Step();
  EXPECT_EQ(Probe::log, (Strings{"down:list", "potential:list", "drag:list", "drag:list", "up:list",
                                 "click:list", "end:list"}));
  EXPECT_EQ(pass->CurrentDragType, UITouchPass::DragType::None);
  EXPECT_EQ(pass->DragTarget, nullptr);

  // The classing and the passing of a begin drag, case by case.
  using D = UITouchPass::DragType;
  struct Case {
    D pass;
    Vector2 delta;
    D classed;
    bool handedOn;
  } cases[] = {
      {D::Both, {5, 5}, D::Vertical, true},         {D::Both, {-7, 3}, D::Horizontal, true},
      {D::Horizontal, {6, 5}, D::Horizontal, true}, {D::Vertical, {6, 5}, D::Horizontal, false},
      {D::Vertical, {0, 0}, D::Vertical, true},     {D::None, {0, 9}, D::Vertical, false},
  };
  for (const Case& c : cases) {
    Probe::log.clear();
    pass->PassDragType = c.pass;
    pass->DragTarget = list;
    engine::PointerEventData data;
    data.delta = c.delta;
    pass->OnBeginDrag(data);
    EXPECT_EQ(pass->CurrentDragType, c.classed) << c.delta.x << "," << c.delta.y;
    EXPECT_EQ(Probe::log, c.handedOn ? Strings{"begin:list"} : Strings{})
        << c.delta.x << "," << c.delta.y;
  }
}

TEST_F(UiInput, APointerTriggerCallsItsEntriesInOrderAndLeavesDragsAlone) {
  auto scroll = Element(canvas_, "scroll", {}, {400, 400});
  scroll->AddComponent<engine::ScrollRect>();
  auto item = Element(scroll, "item", {}, {100, 100});
  auto trigger = item->AddComponent<krodu::EventTriggerPointer>();
  std::vector<std::string> calls;
  auto add = [&](engine::EventTriggerType type, std::string label) {
    auto entry = std::make_shared<engine::EventTrigger::Entry>();
    entry->eventID = type;
    entry->callback->AddListener([&calls, label](const Ref<engine::BaseEventData>& d) {
      calls.push_back(label + (d ? "" : " without data"));
    });
    trigger->triggers()->Add(entry);
  };
  add(engine::EventTriggerType::PointerDown, "first down");
  add(engine::EventTriggerType::PointerClick, "click");
  add(engine::EventTriggerType::PointerDown, "second down");
  add(engine::EventTriggerType::Drag, "drag");  // never reached: no drag handler

  Tap({400, 300}, {400, 300});
  EXPECT_EQ(calls, (Strings{"first down", "second down", "click"}));
  EXPECT_FALSE(engine::ExecuteEvents::CanHandleEvent(item.get(), engine::EventKind::Drag));
  EXPECT_FALSE(engine::ExecuteEvents::CanHandleEvent(item.get(), engine::EventKind::Scroll));
  EXPECT_EQ(engine::ExecuteEvents::GetEventHandler(item.get(), engine::EventKind::Drag),
            scroll.get());
}

class GraphImageTest : public UiInput {
 protected:
  // A 4 x 4 texture whose alpha in column x is alphas[x].
  Ref<engine::Texture2D> Texture(std::vector<float> alphas) {
    auto t = std::make_shared<engine::Texture2D>(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) t->SetPixel(x, y, {1, 1, 1, alphas[static_cast<size_t>(x)]});
    return t;
  }
  Ref<krodu::GraphImage> Shape(const Ref<engine::Texture2D>& texture, engine::Rect spriteRect) {
    auto o = Element(canvas_, "shape", {}, {50, 50});
    o->GetComponent<engine::Image>()->sprite =
        std::make_shared<engine::Sprite>(texture, spriteRect);
    return o->AddComponent<krodu::GraphImage>();
  }
};

TEST_F(GraphImageTest, OnlyPixelsAboveTheThresholdHit) {
  // Column alphas around the threshold, in the copy's 8-bit steps; screen x 398 + column
  // lands in the column.
  const float step = 1 / 255.0f;
  auto filter = Shape(Texture({128 * step, 129 * step, 0.0f, 1.0f}), {0, 0, 4, 4});
  filter->alpahThreshold = 128 * step;
  EXPECT_THROW(filter->IsRaycastLocationValid({400, 300}, nullptr),
               engine::Exception);  // no start yet
  Step();
  auto rect = filter->sceneObject()->GetComponent<engine::RectTransform>();
  EXPECT_EQ(rect->rect().size(), (Vector2{4, 4}));  // the copy's native size
  ASSERT_EQ(filter->m_texture->width(), 4);

  struct Case {
    float x;
    bool hit;
  } cases[] = {{398.5f, false}, {399.5f, true}, {400.5f, false}, {401.5f, true}};
  for (const Case& c : cases)
    EXPECT_EQ(filter->IsRaycastLocationValid({c.x, 300}, nullptr), c.hit) << c.x;
  EXPECT_EQ(log_.Count(engine::LogLevel::Warning), 0);

  // The event system asks it too.
  std::vector<engine::RaycastResult> hits;
  engine::EventSystem::RaycastAllAt({398.5f, 300}, hits);
  EXPECT_TRUE(hits.empty());
  engine::EventSystem::RaycastAllAt({401.5f, 300}, hits);
  ASSERT_EQ(hits.size(), 1u);

  // Off the copy is no hit, with a warning.
  for (Vector2 p :
       {Vector2{396, 300}, Vector2{402.5f, 300}, Vector2{400, 310}, Vector2{1e30f, 300}}) {
    log_.Clear();
    EXPECT_FALSE(filter->IsRaycastLocationValid(p, nullptr));
    EXPECT_TRUE(log_.Contains(engine::LogLevel::Warning, "GraphImage exception:"))
        << p.x << "," << p.y;
  }

  Ref<engine::Texture2D> copy = filter->m_texture;
  engine::Object::Destroy(filter->sceneObject());
  Step(2);
  EXPECT_FALSE(engine::IsAlive(copy));
}

TEST_F(GraphImageTest, TheDefaultThresholdIsStrict) {
  // 0.5 is no 8-bit step: 127 and 128 lie either side; 0.51 is 130.
  auto filter = Shape(Texture({127 / 255.0f, 128 / 255.0f, 0.51f, 0.49f}), {0, 0, 4, 4});
  Step();
  const bool expected[] = {false, true, true, false};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(filter->IsRaycastLocationValid({398.5f + x, 300}, nullptr), expected[x]) << x;
}

TEST_F(GraphImageTest, TheStartUpCopyReadsOnlyInsideTheTexture) {
  // A sprite rectangle hanging two columns past the texture's right edge.
  auto filter = Shape(Texture({1, 1, 1, 1}), {2, 0, 4, 4});
  Step();
  ASSERT_EQ(filter->m_texture->width(), 4);
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(filter->m_texture->GetPixel(x, 1).a, x < 2 ? 1.0f : 0.0f) << x;
  EXPECT_FALSE(filter->IsRaycastLocationValid({401.5f, 300}, nullptr));
  EXPECT_TRUE(filter->IsRaycastLocationValid({398.5f, 300}, nullptr));
}

TEST_F(UiInput, ScriptsReachTheDragTypesAndTriggers) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  auto o = Element(canvas_, "o", {}, {10, 10});
  auto pass = o->AddComponent<krodu::UITouchPassFilter>();
  auto trigger = o->AddComponent<krodu::EventTriggerPointer>();
  lua.DoString(R"lua(
  function setup(pass, trigger)
    pass.PassDragType = UITouchPassFilter.DragType.Vertical
    local entry = Engine.EventTrigger.Entry()
    entry.eventID = Engine.EventTriggerType.PointerUp
    entry.callback:AddListener(function(data) upFrom = data.position.x end)
    trigger.triggers:Add(entry)
    sameList = trigger.delegates.Count == 1
  end
  )lua");
  lua.Global().Get("setup").AsFunction().Invoke(pass, trigger);
  EXPECT_EQ(pass->PassDragType, krodu::UITouchPassFilter::DragType::Vertical);
  EXPECT_TRUE(lua.Global().Get("sameList").AsBool());
  Tap({400, 300}, {400, 300});
  EXPECT_EQ(lua.Global().Get("upFrom").AsNumber(), 400);
}

TEST_F(UiInput, ScriptsSelectAndAskAboutPointersThroughTheEventSystem) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  Element(canvas_, "o", {}, {100, 100});
  auto chosen = Element(canvas_, "chosen", {300, 0}, {10, 10});
  lua.DoString(R"lua(
  function select(object) Engine.EventSystem.current:SetSelectedSceneObject(object) end
  function selected() return Engine.EventSystem.current.currentSelectedSceneObject end
  function over(pointer) return Engine.EventSystem.current:IsPointerOverSceneObject(pointer) end
  function overAny() return Engine.EventSystem.current:IsPointerOverSceneObject() end
  )lua");
  auto call = [&](const char* name, auto... args) {
    return lua.Global().Get(name).AsFunction().Invoke(args...);
  };
  call("select", chosen);
  EXPECT_EQ(call("selected")[0].AsObject().engineObject, chosen.get());
  EXPECT_FALSE(call("overAny")[0].AsBool());

  // A press over an element that is not the selection drops it.
  module_->InjectPress(0, {400, 300});
  Step();
  EXPECT_TRUE(call("selected")[0].isNil());
  EXPECT_TRUE(call("over", 0)[0].AsBool());
  EXPECT_FALSE(call("over", 1)[0].AsBool());
  EXPECT_TRUE(call("overAny")[0].AsBool());
  module_->InjectRelease(0, {400, 300});
  Step();
  EXPECT_FALSE(call("overAny")[0].AsBool());
}

}  // namespace
