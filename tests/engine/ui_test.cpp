// The UI toolkit: rectangles, raycasts, the input module's event order, text layout and
// scroll views.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/render/camera.h"
#include "engine/render/sprite.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/images.h"
#include "engine/ui/input_module.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/text.h"
#include "support/player_fixture.h"

namespace engine {

// Logs every pointer event it takes as "kind:object".
class Pressable final : public Behaviour,
                        public IPointerEnterHandler,
                        public IPointerExitHandler,
                        public IPointerDownHandler,
                        public IPointerUpHandler,
                        public IPointerClickHandler {
  KRODU_OBJECT(Pressable, Behaviour)

 public:
  static std::vector<std::string> log;
  void OnPointerEnter(PointerEventData&) override { Log("enter"); }
  void OnPointerExit(PointerEventData&) override { Log("exit"); }
  void OnPointerDown(PointerEventData&) override { Log("down"); }
  void OnPointerUp(PointerEventData&) override { Log("up"); }
  void OnPointerClick(PointerEventData&) override { Log("click"); }
  void Log(const char* what) { log.push_back(std::string(what) + ":" + name()); }
};
std::vector<std::string> Pressable::log;

class Draggable final : public Behaviour,
                        public IInitializePotentialDragHandler,
                        public IBeginDragHandler,
                        public IDragHandler,
                        public IEndDragHandler,
                        public IDropHandler {
  KRODU_OBJECT(Draggable, Behaviour)

 public:
  void OnInitializePotentialDrag(PointerEventData&) override { Log("potential"); }
  void OnBeginDrag(PointerEventData&) override { Log("begin"); }
  void OnDrag(PointerEventData&) override { Log("drag"); }
  void OnEndDrag(PointerEventData&) override { Log("end"); }
  void OnDrop(PointerEventData&) override { Log("drop"); }
  void Log(const char* what) { Pressable::log.push_back(std::string(what) + ":" + name()); }
};

// Refuses hits left of a screen x.
class LeftCut final : public Behaviour, public ICanvasRaycastFilter {
  KRODU_OBJECT(LeftCut, Behaviour)

 public:
  float minX = 0;
  bool IsRaycastLocationValid(const Vector2& p, Camera*) override { return p.x >= minX; }
};

KRODU_DEFINE_TYPE(Pressable, "Test.Pressable")
KRODU_DEFINE_TYPE(Draggable, "Test.Draggable")
KRODU_DEFINE_TYPE(LeftCut, "Test.LeftCut")

}  // namespace engine

namespace {

using namespace engine;

class Ui : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Screen::SetResolution(800, 600);
    Pressable::log.clear();
  }

  Ref<SceneObject> MakeCanvas(const std::string& name, int order = 0) {
    auto o = SceneObject::Create(name);
    o->AddComponent<Canvas>()->sortingOrder = order;
    return o;
  }
  // An image child at a position from its parent's centre.
  Ref<SceneObject> Element(const Ref<SceneObject>& parent, const std::string& name,
                           Vector2 position, Vector2 size) {
    auto o = SceneObject::Create(name);
    o->transform()->SetParent(parent->transform(), false);
    auto rect = o->AddComponent<RectTransform>();
    rect->anchoredPosition = position;
    rect->sizeDelta = size;
    o->AddComponent<Image>();
    return o;
  }
  std::vector<std::string> Hits(Vector2 point) {
    std::vector<RaycastResult> results;
    EventSystem::RaycastAllAt(point, results);
    std::vector<std::string> names;
    for (auto& r : results) names.push_back(r.sceneObject->name());
    return names;
  }
};

TEST_F(Ui, RectanglesFollowAnchorsPivotAndOffsets) {
  auto root = SceneObject::Create("root");
  auto parent = root->AddComponent<RectTransform>();
  parent->sizeDelta = {200, 100};
  parent->pivot = {0, 0};
  auto child = SceneObject::Create("child");
  child->transform()->SetParent(root->transform(), false);
  auto rect = child->AddComponent<RectTransform>();

  struct Case {
    Vector2 anchorMin, anchorMax, pivot, anchoredPosition, sizeDelta;
    Rect rect;
    Vector3 worldMin;  // bottom-left corner
  } cases[] = {
      {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {20, 10}, {-10, -5, 20, 10}, {90, 45, 0}},
      {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -10}, {-90, -45, 180, 90}, {10, 5, 0}},
      {{0, 1}, {0, 1}, {0, 1}, {5, -5}, {30, 40}, {0, -40, 30, 40}, {5, 55, 0}},
      {{0, 0}, {1, 0}, {0.5f, 0}, {0, 3}, {0, 8}, {-100, 0, 200, 8}, {0, 3, 0}},
  };
  for (const Case& c : cases) {
    rect->anchorMin = c.anchorMin;
    rect->anchorMax = c.anchorMax;
    rect->pivot = c.pivot;
    rect->anchoredPosition = c.anchoredPosition;
    rect->sizeDelta = c.sizeDelta;
    EXPECT_EQ(rect->rect(), c.rect);
    auto corners = rect->GetWorldCorners();
    EXPECT_NEAR(corners[0].x, c.worldMin.x, 1e-4f);
    EXPECT_NEAR(corners[0].y, c.worldMin.y, 1e-4f);
    EXPECT_NEAR(corners[2].x - corners[0].x, c.rect.width, 1e-4f);
  }

  // A scaled, moved transform carries the rectangle with it.
  root->transform()->set_localScale({2, 2, 1});
  root->transform()->set_localPosition({100, 0, 0});
  rect->anchorMin = rect->anchorMax = rect->pivot = {0.5f, 0.5f};
  rect->anchoredPosition = {};
  rect->sizeDelta = {10, 10};
  Vector2 local;
  ASSERT_TRUE(
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, {302, 104}, nullptr, local));
  EXPECT_NEAR(local.x, 1, 1e-4f);
  EXPECT_NEAR(local.y, 2, 1e-4f);
  EXPECT_TRUE(RectTransformUtility::RectangleContainsScreenPoint(*rect, {305, 105}, nullptr));
  EXPECT_FALSE(RectTransformUtility::RectangleContainsScreenPoint(*rect, {312, 100}, nullptr));
}

TEST_F(Ui, ACameraCanvasMapsScreenPointsThroughItsCamera) {
  auto cameraObject = SceneObject::Create("camera");
  auto camera = cameraObject->AddComponent<Camera>();
  auto canvasObject = MakeCanvas("canvas");
  auto canvas = canvasObject->GetComponent<Canvas>();
  canvas->renderMode = RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = camera;
  canvas->planeDistance = 10;
  auto e = Element(canvasObject, "e", {100, 50}, {40, 40});
  // The canvas fills the view: its units are screen pixels whatever the distance.
  EXPECT_EQ(Hits({500, 350}), std::vector<std::string>{"e"});
  EXPECT_EQ(Hits({400, 300}), std::vector<std::string>{});
  Vector2 local;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(
      *e->GetComponent<RectTransform>(), {510, 340}, camera.get(), local));
  EXPECT_NEAR(local.x, 10, 0.01f);
  EXPECT_NEAR(local.y, -10, 0.01f);
}

TEST_F(Ui, RaycastsListEveryHitFrontToBackThroughFiltersAndGroups) {
  auto low = MakeCanvas("low", 0);
  auto high = MakeCanvas("high", 5);
  auto back = Element(low, "back", {}, {300, 300});
  auto front = Element(back, "front", {}, {100, 100});   // drawn after its parent
  auto sibling = Element(low, "sibling", {}, {50, 50});  // after back's whole subtree
  auto top = Element(high, "top", {}, {20, 20});
  EXPECT_EQ(Hits({400, 300}), (std::vector<std::string>{"top", "sibling", "front", "back"}));

  std::vector<RaycastResult> results;
  EventSystem::RaycastAllAt({400, 300}, results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1].depth, 2);  // the front one of the low canvas's three
  EXPECT_EQ(results[3].index, 3);

  // Not a target, blocked by a group, refused by a filter above, padded away.
  top->GetComponent<Image>()->raycastTarget = false;
  auto group = back->AddComponent<CanvasGroup>();
  group->blocksRaycasts = false;
  EXPECT_EQ(Hits({400, 300}), (std::vector<std::string>{"sibling"}));
  group->ignoreParentGroups = true;
  group->blocksRaycasts = true;
  auto cut = low->AddComponent<LeftCut>();
  cut->minX = 401;
  EXPECT_EQ(Hits({400, 300}), (std::vector<std::string>{}));
  EXPECT_EQ(Hits({420, 300}), (std::vector<std::string>{"sibling", "front", "back"}));
  front->GetComponent<Image>()->set_raycastPadding({0, 0, 40, 0});  // cuts 40 off its right
  EXPECT_EQ(Hits({420, 300}), (std::vector<std::string>{"sibling", "back"}));
  cut->set_enabled(false);
  high->SetActive(false);
  back->GetComponent<Image>()->set_enabled(false);
  EXPECT_EQ(Hits({390, 300}), (std::vector<std::string>{"sibling", "front"}));
}

TEST_F(Ui, AnAlphaHitTestReadsTheSpriteTexelUnderThePoint) {
  auto icon = Element(MakeCanvas("canvas"), "icon", {}, {100, 100});
  auto texture = std::make_shared<Texture2D>(2, 1, TextureFormat::RGBA32);
  texture->SetPixel(0, 0, {1, 1, 1, 0});  // the left half is clear
  texture->SetPixel(1, 0, {1, 1, 1, 1});
  auto image = icon->GetComponent<Image>();
  image->alphaHitTestMinimumThreshold = 0.5f;
  image->sprite = std::make_shared<Sprite>(texture, Rect{0, 0, 2, 1});
  EXPECT_EQ(Hits({370, 300}), (std::vector<std::string>{}));
  EXPECT_EQ(Hits({430, 300}), (std::vector<std::string>{"icon"}));
  // A point that lands on no texel (a NaN sprite rectangle) is not opaque.
  image->sprite = std::make_shared<Sprite>(texture, Rect{std::nanf(""), 0, 2, 1});
  EXPECT_EQ(Hits({430, 300}), (std::vector<std::string>{}));
}

// Raycasts keep the elements' placements between them: each change that moves, orders or
// hides an element shows in the next raycast, made right after an earlier one.
TEST_F(Ui, EachRaycastSeesTheChangesSinceTheLastOne) {
  using Names = std::vector<std::string>;
  struct Scene {
    Ref<SceneObject> low, high, panel, a, b, b2, t;
    RectTransform& rect(const Ref<SceneObject>& o) { return *o->GetComponent<RectTransform>(); }
  };
  struct Probe {
    Vector2 point;
    Names hits;
  };
  struct Case {
    const char* change;
    std::function<void(Scene&)> make;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"nothing",
       [](Scene&) {},
       {{{210, 160}, {"a"}}, {{400, 300}, {"t", "b2", "b"}}, {{260, 160}, {}}}},
      {"an anchored position",
       [](Scene& s) {
         s.rect(s.a).anchoredPosition = {100, 0};
       },
       {{{210, 160}, {}}, {{310, 160}, {"a"}}}},
      {"a size",
       [](Scene& s) {
         s.rect(s.a).sizeDelta = {10, 10};
       },
       {{{230, 180}, {}}, {{205, 155}, {"a"}}}},
      {"a pivot",
       [](Scene& s) {
         s.rect(s.a).pivot = {1, 1};
       },
       {{{170, 120}, {"a"}}, {{230, 180}, {}}}},
      {"the anchors",
       [](Scene& s) {
         s.rect(s.a).anchorMin = s.rect(s.a).anchorMax = {1, 1};
       },
       {{{610, 460}, {"a"}}, {{210, 160}, {}}}},
      {"the parent's size",
       [](Scene& s) {
         s.rect(s.panel).sizeDelta = {600, 500};
       },
       {{{120, 70}, {"a"}}, {{230, 180}, {}}}},
      {"a transform",
       [](Scene& s) {
         s.a->transform()->set_localPosition({-50, 0, 0});
       },
       {{{160, 160}, {"a"}}, {{230, 160}, {}}}},
      {"a canvas's scale",
       [](Scene& s) { s.low->GetComponent<Canvas>()->scaleFactor = 2; },
       {{{50, 50}, {"a"}}, {{210, 160}, {}}}},
      {"the screen",
       [](Scene&) { Screen::SetResolution(1000, 600); },
       {{{310, 160}, {"a"}}, {{210, 160}, {}}}},
      {"the sibling order",
       [](Scene& s) { s.b2->transform()->SetAsFirstSibling(); },
       {{{400, 300}, {"t", "b", "b2"}}}},
      {"another canvas",
       [](Scene& s) { s.b->transform()->SetParent(s.high->transform(), false); },
       {{{400, 300}, {"b", "t", "b2"}}}},
      {"a canvas's order",
       [](Scene& s) { s.high->GetComponent<Canvas>()->sortingOrder = -1; },
       {{{400, 300}, {"b2", "b", "t"}}}},
      {"a padding",
       [](Scene& s) {
         s.b2->GetComponent<Image>()->set_raycastPadding({-30, 0, 0, 0});
       },
       {{{375, 300}, {"b2"}}}},
      {"a disabled graphic",
       [](Scene& s) { s.b2->GetComponent<Image>()->set_enabled(false); },
       {{{400, 300}, {"t", "b"}}}},
      {"a destroyed element",
       [](Scene& s) { Object::DestroyImmediate(s.t); },
       {{{400, 300}, {"b2", "b"}}}},
      {"a new element",
       [this](Scene& s) {
         Element(s.low, "c", {}, {10, 10});
       },
       {{{400, 300}, {"t", "c", "b2", "b"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Screen::SetResolution(800, 600);
    Scene s;
    s.low = MakeCanvas("low", 0);
    s.high = MakeCanvas("high", 5);
    s.panel = SceneObject::Create("panel");
    s.panel->transform()->SetParent(s.low->transform(), false);
    s.panel->AddComponent<RectTransform>()->sizeDelta = {400, 300};
    s.a = Element(s.panel, "a", {}, {50, 50});
    s.rect(s.a).anchorMin = s.rect(s.a).anchorMax = s.rect(s.a).pivot = {0, 0};
    s.b = Element(s.low, "b", {}, {20, 20});
    s.b2 = Element(s.low, "b2", {}, {20, 20});
    s.t = Element(s.high, "t", {}, {20, 20});
    Hits({0, 0});  // placed now
    c.make(s);
    for (const Probe& p : c.probes)
      EXPECT_EQ(Hits(p.point), p.hits) << p.point.x << ", " << p.point.y;
    for (const auto& root : {s.low, s.high}) Object::DestroyImmediate(root);
  }
}

class UiInput : public Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    auto system = SceneObject::Create("events");
    module_ = system->AddComponent<StandaloneInputModule>();
    canvas_ = MakeCanvas("canvas");
  }
  Ref<StandaloneInputModule> module_;
  Ref<SceneObject> canvas_;
};

TEST_F(UiInput, AClickGoesEnterDownUpClickExit) {
  auto button = Element(canvas_, "button", {}, {100, 100});
  button->AddComponent<Pressable>();
  auto other = Element(canvas_, "other", {200, 0}, {50, 50});
  other->AddComponent<Pressable>();

  module_->InjectPress(0, {400, 300});
  module_->InjectRelease(0, {402, 300});
  Step();
  EXPECT_EQ(Pressable::log, (std::vector<std::string>{"enter:button", "down:button", "up:button",
                                                      "click:button", "exit:button"}));
  EXPECT_EQ(module_->GetPointerData(0)->clickCount, 1);

  // Released elsewhere: no click; a second tap soon after counts twice.
  Pressable::log.clear();
  module_->InjectPress(0, {400, 300});
  module_->InjectMove(0, {600, 300});
  module_->InjectRelease(0, {600, 300});
  module_->InjectPress(0, {600, 300});
  Step();
  EXPECT_EQ(Pressable::log,
            (std::vector<std::string>{"enter:button", "down:button", "exit:button", "enter:other",
                                      "up:button", "exit:other", "enter:other", "down:other"}));
  EXPECT_EQ(module_->GetPointerData(0)->clickCount, 1);
  module_->InjectRelease(0, {600, 300});
  module_->InjectPress(0, {600, 300});
  Step();
  EXPECT_EQ(module_->GetPointerData(0)->clickCount, 2);
}

TEST_F(UiInput, ADragPastTheThresholdTakesThePressOver) {
  auto panel = Element(canvas_, "panel", {}, {400, 400});
  panel->AddComponent<Draggable>();
  auto button = Element(panel, "button", {}, {100, 100});
  button->AddComponent<Pressable>();
  auto target = Element(canvas_, "target", {150, 0}, {60, 60});
  target->AddComponent<Draggable>();

  module_->InjectPress(0, {400, 300});
  module_->InjectMove(0, {409, 300});  // within the threshold of 10 pixels
  Step();
  EXPECT_EQ(Pressable::log,
            (std::vector<std::string>{"enter:button", "down:button", "potential:panel"}));
  EXPECT_FALSE(module_->GetPointerData(0)->dragging);

  Pressable::log.clear();
  module_->InjectMove(0, {420, 300});
  module_->InjectMove(0, {550, 300});
  module_->InjectRelease(0, {550, 300});
  Step();
  EXPECT_EQ(Pressable::log,
            (std::vector<std::string>{"begin:panel", "up:button", "drag:panel", "exit:button",
                                      "drag:panel", "drop:target", "end:panel"}));
  EXPECT_FALSE(module_->GetPointerData(0)->dragging);
  EXPECT_EQ(module_->GetPointerData(0)->pointerDrag, nullptr);
}

TEST_F(Ui, TextPlacesOneQuadPerUtf16UnitWithFreeTypeMetrics) {
  auto canvas = MakeCanvas("canvas");
  auto o = SceneObject::Create("label");
  o->transform()->SetParent(canvas->transform(), false);
  o->AddComponent<RectTransform>()->sizeDelta = {400, 100};
  auto text = o->AddComponent<Text>();
  text->fontSize = 20;
  text->text = "A<b>V</b> \xF0\x9F\x98\x80\nx";  // mark-up, a space, a surrogate pair, a break
  const std::u16string units = ToUtf16(text->text);
  ASSERT_EQ(units.size(), 14u);

  const auto& verts = text->mesh().verts();
  ASSERT_EQ(verts.size(), units.size() * 4);
  auto width = [&](std::size_t unit) {
    return verts[unit * 4 + 1].position.x - verts[unit * 4].position.x;
  };
  auto& gen = text->cachedTextGenerator();
  EXPECT_TRUE(gen.font().family == "DejaVu Sans");

  // The same metrics straight from FreeType.
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, gen.font().file.c_str(), 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, 20);
  auto metrics = [&](char32_t c) {
    FT_Load_Char(face, c, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
    return face->glyph->metrics;
  };
  auto a = metrics('A');
  EXPECT_FLOAT_EQ(width(0), a.width / 64.0f);
  EXPECT_FLOAT_EQ(verts[0].position.y - verts[3].position.y, a.height / 64.0f);
  EXPECT_FLOAT_EQ(gen.characters()[0].charWidth, a.horiAdvance / 64.0f);
  // Mark-up takes a quad of no size and no advance: V sits one advance of A along.
  for (std::size_t unit : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 11u, 12u})
    EXPECT_EQ(width(unit), 0) << unit;
  EXPECT_FLOAT_EQ(gen.characters()[4].cursorPos.x - gen.characters()[0].cursorPos.x,
                  a.horiAdvance / 64.0f);
  // The line break starts a line one font height lower.
  EXPECT_NEAR(gen.characters()[0].cursorPos.y - gen.characters()[13].cursorPos.y,
              face->size->metrics.height / 64.0f, 1e-3f);
  EXPECT_EQ(gen.lineCount(), 2);
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Without rich text the tags are letters.
  text->supportRichText = false;
  text->mesh();
  EXPECT_GT(width(1), 0);

  // A missing family falls back; a generator runs on another text's settings.
  auto fallback = ResolveFont("No Such Family Anywhere");
  EXPECT_TRUE(fallback.fallback);
  EXPECT_EQ(fallback.family, "DejaVu Sans");
  auto other = SceneObject::Create("other");
  other->transform()->SetParent(canvas->transform(), false);
  other->AddComponent<RectTransform>()->sizeDelta = {100, 100};
  auto second = other->AddComponent<Text>();
  second->text = "wrap me around please";
  second->fontSize = 30;
  TextGenerator foreign;
  foreign.Populate(second->text, second->GetGenerationSettings({100, 100}));
  EXPECT_EQ(foreign.vertexCount(), second->mesh().currentVertCount());
  EXPECT_EQ(foreign.verts()[20].position, second->mesh().verts()[20].position);
  EXPECT_GT(foreign.lineCount(), 1);  // wrapped at spaces inside 100 pixels
}

TEST_F(Ui, ScrollViewsReportNormalisedPositionsLateInTheFrame) {
  auto canvas = MakeCanvas("canvas");
  auto view = Element(canvas, "view", {}, {100, 100});
  auto scroll = view->AddComponent<ScrollRect>();
  scroll->horizontal = false;
  scroll->movementType = ScrollRect::MovementType::Clamped;
  auto content = Element(view, "content", {}, {100, 400});
  auto contentRect = content->GetComponent<RectTransform>();
  contentRect->anchorMin = contentRect->anchorMax = contentRect->pivot = {0.5f, 1};
  contentRect->anchoredPosition = {};  // top edges together
  scroll->content = contentRect;
  std::vector<Vector2> changes;
  scroll->onValueChanged.AddListener([&](Vector2 v) { changes.push_back(v); });
  Step();
  changes.clear();

  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 1, 1e-4f);
  scroll->set_verticalNormalizedPosition(0);
  EXPECT_NEAR(contentRect->anchoredPosition.y, 300, 1e-3f);  // bottom edges together
  EXPECT_TRUE(changes.empty());                              // not before the frame's late updates
  Step();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NEAR(changes[0].y, 0, 1e-4f);
  scroll->set_verticalNormalizedPosition(0.25f);
  EXPECT_NEAR(contentRect->anchoredPosition.y, 225, 1e-3f);
  Step();
  Step();
  EXPECT_EQ(changes.size(), 2u);  // once per frame that moved it
}

}  // namespace
