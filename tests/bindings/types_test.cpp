// The type catalogue of the scripts and the engine kinds it hands out.
#include "bindings/types.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/lua/class_binding.h"
#include "engine/physics/components.h"
#include "engine/ui/canvas.h"
#include "script/lua_env_util.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using krodu::LuaEnvUtil;

// Gives each test a fresh Lua environment on top of the player fixture. The tests are mostly Lua
// chunks: an assert that fails inside one is reported as a failure of the C++ test, with the
// assert's message telling which case broke.
class TypesFromLua : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    krodu::BindTypes();  // before the environment, which sees only what is bound by then
    // Creates the environment that LuaEnvUtil::LuaEnv points to, which Run and the catalogue test
    // dereference.
    LuaEnvUtil::Init();
  }
  void TearDown() override {
    // Teardown mirrors SetUp in reverse: the Lua environment goes first, while the fixture beneath
    // it is still in place.
    LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  // Runs a chunk whose failed asserts fail the test with their message.
  void Run(const std::string& code) { testing_support::RunLuaChunk(*LuaEnvUtil::LuaEnv, code); }
};

// Checks the catalogue in both directions: every listed property must give a handle with the
// expected full name, and every name bound on Types must be listed. Adding a type to the bindings
// therefore fails this test until the list has it too.
TEST_F(TypesFromLua, HandsOutTheHandleOfEachKind) {
  // The whole catalogue, in its order: each property and the full name of its kind (the
  // engine's kinds are named after their property, the program's stand under their own).
  const std::vector<std::pair<std::string, std::string>> catalogue = {
      {"SceneObject", "Engine.SceneObject"},
      {"Transform", "Engine.Transform"},
      {"RectTransform", "Engine.RectTransform"},
      {"Canvas", "Engine.Canvas"},
      {"CanvasRenderer", "Engine.CanvasRenderer"},
      {"CanvasScaler", "Engine.CanvasScaler"},
      {"CanvasUpdate", "Engine.CanvasUpdate"},
      {"CanvasGroup", "Engine.CanvasGroup"},
      {"EventTrigger", "Engine.EventTrigger"},
      {"EventTriggerPointer", "EventTriggerPointer"},
      {"Camera", "Engine.Camera"},
      {"Animation", "Engine.Animation"},
      {"Animator", "Engine.Animator"},
      {"Collider", "Engine.Collider"},
      {"Collision", "Engine.Collision"},
      {"Component", "Engine.Component"},
      {"Font", "Engine.Font"},
      {"Light", "Engine.Light"},
      {"Physics", "Engine.Physics"},
      {"Renderer", "Engine.Renderer"},
      {"MeshRenderer", "Engine.MeshRenderer"},
      {"RenderTexture", "Engine.RenderTexture"},
      {"SkinnedMeshRenderer", "Engine.SkinnedMeshRenderer"},
      {"Rigidbody", "Engine.Rigidbody"},
      {"Rigidbody2D", "Engine.Rigidbody2D"},
      {"RigidbodyConstraints", "Engine.RigidbodyConstraints"},
      {"ParticleSystem", "Engine.ParticleSystem"},
      {"ParticleSystemRenderer", "Engine.ParticleSystemRenderer"},
      {"Sprite", "Engine.Sprite"},
      {"Skybox", "Engine.Skybox"},
      {"SpriteRenderer", "Engine.SpriteRenderer"},
      {"Texture", "Engine.Texture"},
      {"TextMesh", "Engine.TextMesh"},
      {"AudioClip", "Engine.AudioClip"},
      {"AudioSource", "Engine.AudioSource"},
      {"BoxCollider", "Engine.BoxCollider"},
      {"MeshCollider", "Engine.MeshCollider"},
      {"AssetBundle", "Engine.AssetBundle"},
      {"BillboardAsset", "Engine.BillboardAsset"},
      {"LocalizationAsset", "Engine.LocalizationAsset"},
      {"Button", "Engine.Button"},
      {"Image", "Engine.Image"},
      {"Toggle", "Engine.Toggle"},
      {"Slider", "Engine.Slider"},
      {"Material", "Engine.Material"},
      {"ContentSizeFitter", "Engine.ContentSizeFitter"},
      {"HorizontalLayoutGroup", "Engine.HorizontalLayoutGroup"},
      {"TextAsset", "Engine.TextAsset"},
      {"Outline", "Engine.Outline"},
      {"ScrollRect", "Engine.ScrollRect"},
      {"VerticalLayoutGroup", "Engine.VerticalLayoutGroup"},
      {"Text", "Engine.Text"},
      {"InputField", "Engine.InputField"},
      {"FlipPageCircularScrollView", "FlipPageCircularScrollView"},
      {"UICircularScrollView", "UICircularScrollView"},
      {"ExpandCircularScrollView", "ExpandCircularScrollView"},
      {"ExpandTipsCircularScrollView", "ExpandTipsCircularScrollView"},
      {"PositionConstraint", "Engine.PositionConstraint"},
      {"SdfTextUI", "Engine.SdfTextUI"},
      {"SdfTextInputField", "Engine.SdfTextInputField"},
      {"SdfFontAsset", "Engine.SdfFontAsset"},
      {"LuaBehaviourCut1", "LuaBehaviourCut1"},
      {"LuaBehaviourCut2", "LuaBehaviourCut2"},
      {"LuaBehaviour", "LuaBehaviour"},
      {"LuaFullBehaviour", "LuaFullBehaviour"},
      {"CardinalSplineTo", "CardinalSplineTo"},
      {"CSFish", "CSFish"},
      {"CSFishMgr", "CSFishMgr"},
      {"UITouchPass", "UITouchPass"},
      {"AnimationEventListener", "AnimationEventListener"},
      {"SkeletalAnimation2D", "Engine.SkeletalAnimation2D"},
      {"Mask", "Engine.Mask"},
      {"SkeletalGraphic2D", "Engine.SkeletalGraphic2D"},
      {"ShaderVariantCollection", "Engine.ShaderVariantCollection"},
      {"SortingLayerGroup", "SortingLayerGroup"},
      {"PolygonCollider2D", "Engine.PolygonCollider2D"},
      {"BoxCollider2D", "Engine.BoxCollider2D"},
      {"MeshFilter", "Engine.MeshFilter"},
      {"UIShow3D", "UIShow3D"},
      {"RawImage", "Engine.RawImage"},
      {"ParticleInUI", "Engine.ParticleInUI"},
      {"InAppWebView", "Engine.InAppWebView"},
      {"LuaStateMachineBehavior", "LuaStateMachineBehavior"},
      {"LuaFullStateMachineBehavior", "LuaFullStateMachineBehavior"},
      {"CustomData", "CustomData"},
      {"CustomDataSet", "CustomDataSet"},
      {"UserDefault", "UserDefault"},
  };
  auto lua = LuaEnvUtil::LuaEnv;
  std::set<std::string> names;
  for (const auto& [property, fullName] : catalogue) {
    names.insert(property);
    // The chunk answers nil for an unknown property instead of raising an error by indexing nil,
    // so the loop can go on and report every missing name in one run.
    auto results = lua->DoString("local t = Types['" + property + "'] return t and t.FullName");
    // Stops the test rather than just noting the failure, because the next line reads the first
    // result.
    ASSERT_EQ(results.size(), 1u);
    // A missing handle is compared as "(none)", which makes the failure readable and avoids asking
    // nil for a string.
    EXPECT_EQ(results[0].isNil() ? "(none)" : results[0].AsString(), fullName) << property;
  }
  // Nothing beyond the catalogue.
  std::set<std::string> bound;
  // Reads the names straight from the binding registry, since the lookups above can only confirm
  // names that the test already knows.
  for (const auto& [name, member] : engine::lua::Registry::Get().Find("Types")->statics)
    bound.insert(name);
  // Both sides are sets, so this compares names only and not the order in which they were bound.
  EXPECT_EQ(bound, names);

  // Spot checks of the type hierarchy as scripts see it. The negative case matters as much as the
  // others: a BoxCollider2D must not count as a Collider, or a search for 3D colliders would
  // return 2D ones. The last line expects the assignment to raise an error, which pcall turns into
  // false.
  Run(R"(
    assert(Types.MeshRenderer:IsSubclassOf(Types.Renderer))
    assert(Types.RenderTexture:IsSubclassOf(Types.Texture))
    assert(Types.LuaFullBehaviour:IsSubclassOf(Types.LuaBehaviour))
    assert(Types.ExpandTipsCircularScrollView:IsSubclassOf(Types.UICircularScrollView))
    assert(not Types.BoxCollider2D:IsSubclassOf(Types.Collider))
    assert(not pcall(function() Types.Image = Types.Text end), "the properties are read-only")
  )");
}

// Adds a component by its own kind and looks it up by that kind or a base. For example, a
// MeshCollider is searched for as a Collider, and the result must equal the component that was
// added, while its proxy still carries the class name Engine.MeshCollider.
TEST_F(TypesFromLua, AddedComponentsAreFoundByTheirKindOrABase) {
  // Each row works on its own object, destroyed at the end of the row, so no component from an
  // earlier row can answer a lookup. The metatable's name shows that the proxy has the class of
  // the actual component and not that of a base such as Renderer or LuaBehaviour.
  Run(R"(
    local cases = {
      -- added                  found as                 class of the proxy
      {"MeshRenderer",         "Renderer",              "Engine.MeshRenderer"},
      {"SpriteRenderer",       "Renderer",              "Engine.SpriteRenderer"},
      {"BoxCollider",          "Collider",              "Engine.BoxCollider"},
      {"PolygonCollider2D",    "PolygonCollider2D",     "Engine.PolygonCollider2D"},
      {"Camera",               "Camera",                "Engine.Camera"},
      {"Rigidbody",            "Rigidbody",             "Engine.Rigidbody"},
      {"MeshCollider",         "Collider",              "Engine.MeshCollider"},
      {"AudioSource",          "AudioSource",           "Engine.AudioSource"},
      {"Button",               "Button",                "Engine.Button"},
      {"HorizontalLayoutGroup","HorizontalLayoutGroup", "Engine.HorizontalLayoutGroup"},
      {"SkeletalAnimation2D",  "SkeletalAnimation2D",   "Engine.SkeletalAnimation2D"},
      {"InAppWebView",         "InAppWebView",          "Engine.InAppWebView"},
      {"LuaFullBehaviour",     "LuaBehaviour",          "LuaFullBehaviour"},
      {"UITouchPass",          "UITouchPass",           "UITouchPass"},
      {"EventTriggerPointer",  "EventTriggerPointer",   "EventTriggerPointer"},
      {"FlipPageCircularScrollView", "UICircularScrollView", "FlipPageCircularScrollView"},
    }
    for _, case in ipairs(cases) do
      local added, foundAs, class = case[1], case[2], case[3]
      local go = Engine.SceneObject(added)
      local c = go:AddComponent(Types[added])
      assert(c, added)
      assert(getmetatable(c).__name == class, added .. ": " .. getmetatable(c).__name)
      assert(c:GetType().FullName == Types[added].FullName, added)
      assert(go:GetComponent(Types[foundAs]) == c, added .. " as " .. foundAs)
      assert(c.sceneObject == go, added)
      Engine.Object.DestroyImmediate(go)
    end
    -- Behaviours keep their enabled flag.
    local cam = Engine.SceneObject("cam"):AddComponent(Types.Camera)
    cam.enabled = false
    assert(cam.enabled == false)
  )");
}

// AddComponent refuses by returning nil rather than raising an error, both for kinds that cannot
// be components of their own and for a second instance of a single-instance kind.
TEST_F(TypesFromLua, RefusesWhatCannotBeAdded) {
  // One object serves all the loops, so components pile up on it and the order of the second list
  // matters. RectTransform comes before Image because Image brings a RectTransform along when
  // there is none; the other way round, the first explicit add of RectTransform would already be
  // the refused second one.
  Run(R"(
    local go = Engine.SceneObject("refusing")
    -- Abstract kinds, assets, records, statics and enumerations.
    for _, name in ipairs({"Renderer", "Collider", "Component", "Texture", "Material",
                           "Collision", "Physics", "CanvasUpdate", "RigidbodyConstraints"}) do
      assert(go:AddComponent(Types[name]) == nil, name)
    end
    -- A second of a single-instance kind.
    for _, name in ipairs({"RectTransform", "Canvas", "Camera", "Animator", "Rigidbody",
                           "Image", "MeshRenderer"}) do
      assert(go:AddComponent(Types[name]), name)
      assert(go:AddComponent(Types[name]) == nil, name .. " twice")
    end
    -- Others may come more than once.
    assert(go:AddComponent(Types.AudioSource) ~= go:AddComponent(Types.AudioSource))
  )");
  // A refusal must also leave an error in the log that names the kind and the reason, since a
  // script that ignores the nil would otherwise give no hint. Renderer stands for the abstract
  // kinds here.
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "'Renderer': it is not a concrete component"));
}

// Checks that adding a component also adds those it depends on, adds nothing else and reuses those
// already there.
TEST_F(TypesFromLua, AddsTheRequiredComponentsAlong) {
  // The expected total is the object's own transform, the added kind and its required components.
  // For Image that is 1 + 1 + 2 = 4, and for Button, which requires nothing, 2. The exact count
  // means that a new dependency of a listed kind has to be entered in the table. The last part
  // adds the RectTransform first and expects RawImage to keep that same one instead of adding
  // another.
  Run(R"(
    local cases = {
      {"Image",          {"RectTransform", "CanvasRenderer"}},
      {"Text",           {"RectTransform", "CanvasRenderer"}},
      {"ParticleInUI",   {"RectTransform", "CanvasRenderer"}},
      {"CanvasScaler",   {"Canvas", "RectTransform"}},
      {"ScrollRect",     {"RectTransform"}},
      {"TextMesh",       {"MeshRenderer"}},
      {"ParticleSystem", {"ParticleSystemRenderer"}},
      {"Button",         {}},
    }
    for _, case in ipairs(cases) do
      local kind, required = case[1], case[2]
      local go = Engine.SceneObject(kind)
      assert(go:AddComponent(Types[kind]), kind)
      for _, r in ipairs(required) do
        assert(go:GetComponent(Types[r]), kind .. " without " .. r)
      end
      -- The transform, the kind and what it brought, nothing more.
      local all = go:GetComponentsInChildren(Types.Component)
      assert(#all == 2 + #required, kind .. ": " .. #all .. " components")
    end
    -- What is there already is not added again.
    local go = Engine.SceneObject("prepared")
    local rect = go:AddComponent(Types.RectTransform)
    go:AddComponent(Types.RawImage)
    assert(go:GetComponent(Types.RectTransform) == rect)
    assert(#go:GetComponentsInChildren(Types.RectTransform) == 1)
  )");
}

// Checks the values scripts get for two enumerations, then the type handles of kinds that exist
// only as values or records.
TEST_F(TypesFromLua, EnumerationsAreTablesOfIntegers) {
  // The subtype is tested as well as the value, because Lua treats 2 and 2.0 as equal and
  // comparison alone would let a float through. The combined constraints follow from their bits: 2
  // + 4 + 8 = 14 for position, 16 + 32 + 64 = 112 for rotation, and 14 | 112 = 126 for both. The
  // loop walks the expected names, so an extra member in the bound table would not be noticed.
  Run(R"(
    local cases = {
      {Engine.CanvasUpdate, {Prelayout = 0, Layout = 1, PostLayout = 2, PreRender = 3,
                             LatePreRender = 4, MaxUpdateValue = 5}},
      {Engine.RigidbodyConstraints, {None = 0, FreezePositionX = 2, FreezePositionY = 4,
                                     FreezePositionZ = 8, FreezeRotationX = 16,
                                     FreezeRotationY = 32, FreezeRotationZ = 64,
                                     FreezePosition = 14, FreezeRotation = 112,
                                     FreezeAll = 126}},
    }
    for _, case in ipairs(cases) do
      for name, value in pairs(case[2]) do
        local got = case[1][name]
        assert(math.type(got) == "integer" and got == value, name .. ": " .. tostring(got))
      end
    end
    local rc = Engine.RigidbodyConstraints
    assert(rc.FreezeAll == rc.FreezePosition | rc.FreezeRotation)
  )");
  // Their handles are listed like the others' and make nothing.
  for (const engine::TypeInfo* t :
       {krodu::Types::CanvasUpdate(), krodu::Types::RigidbodyConstraints(),
        krodu::Types::Collision()}) {
    // Looking up the full name must lead back to the very same object, as the comparison is by
    // address.
    EXPECT_EQ(engine::TypeInfo::Find(t->fullName), t);
    // Without a create function there is nothing to build an instance with, which fits the refusal
    // of these three kinds by AddComponent in the test above.
    EXPECT_EQ(t->create, nullptr);
    // They stand outside the component hierarchy, so they have no base type either.
    EXPECT_EQ(t->base, nullptr);
  }
  // The handle given to scripts and the type information that C++ code gets for the enumeration
  // must be one object, so that comparing pointers is enough to compare types.
  EXPECT_EQ(krodu::Types::CanvasUpdate(), &engine::StaticTypeOf<engine::CanvasUpdate>());
}

}  // namespace
