// The post panel's material stacks: which modifiers a panel collects and when it
// collects again, the intensity scan, the values modifiers write, and the draws a stack
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/anim/playable_director.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/command_buffer.h"
#include "engine/render/material.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "render/show/show_effect.h"
#include "render/show/show_post_panel.h"
#include "render/show/show_stack_modifier.h"
#include "support/player_fixture.h"

namespace {

using engine::Color;
using engine::MaterialPropertyBlock;
using engine::PropertyToID;
using engine::Ref;
using engine::SceneObject;
using engine::Vector4;
using krodu::ShowEffect;
using krodu::ShowPostPanel;
using krodu::ShowStackModifier;
using Kinds = ShowStackModifier::Kinds;

class ShowStack : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    auto shader = std::make_shared<engine::Shader>("Test/Stack");
    shader->passes = {{"P0", {}}, {"P1", {}}};
    engine::Shader::Register(shader);
    auto one = std::make_shared<engine::Shader>("Test/StackOne");
    one->passes = {{"P0", {}}};
    engine::Shader::Register(one);
    panel_ = SceneObject::Create("Stage")->AddComponent<ShowPostPanel>();
    for (int i = 0; i < 4; ++i)
      materials_.push_back(std::make_shared<engine::Material>(engine::Shader::Find("Test/Stack")));
  }

  // A modifier on its own child of `parent` (the panel by default).
  Ref<ShowStackModifier> Modifier(Kinds kind, int index, std::string property, float value = 0,
                                  engine::Transform* parent = nullptr) {
    auto object = SceneObject::Create("modifier");
    object->transform()->SetParent(parent ? parent : panel_->transform());
    auto m = object->AddComponent<ShowStackModifier>();
    m->Kind = kind;
    m->MaterialIndex = index;
    m->PropertyName = std::move(property);
    m->FloatValue = value;
    return m;
  }

  float Intensity(int index, float base = 1, float multiplier = 1) const {
    return panel_->StackIntensity(materials_, base, index, multiplier);
  }

  Vector4 Written(int index, const std::string& property) const {
    MaterialPropertyBlock block;
    panel_->ApplyStackModifiers(block, index);
    return block.sheet().GetVector(PropertyToID(property));
  }

  Ref<ShowPostPanel> panel_;
  std::vector<Ref<engine::Material>> materials_;
};

TEST_F(ShowStack, IntensityScanTakesTheFirstAllMaterialsValueAsFinal) {
  struct Made {
    Kinds kind;
    int index;
    float value;
  };
  struct Case {
    const char* name;
    std::vector<Made> modifiers;
    int index;
    float base, multiplier, expected;
  };
  const Case cases[] = {
      {"none: the base", {}, 2, 0.7f, 1, 0.7f},
      {"the base times the multiplier", {}, 2, 0.5f, 3, 1.5f},
      {"per material then all materials",
       {{Kinds::Float, 2, 0.5f}, {Kinds::Float, -1, 0.8f}},
       2,
       1,
       1,
       0.8f},
      {"all materials then per material",
       {{Kinds::Float, -1, 0.8f}, {Kinds::Float, 2, 0.5f}},
       2,
       1,
       1,
       0.8f},
      {"per material for another index", {{Kinds::Float, 1, 0.5f}}, 2, 1, 1, 1},
      {"two per material: the later",
       {{Kinds::Float, 2, 0.5f}, {Kinds::Float, 2, 0.3f}},
       2,
       1,
       1,
       0.3f},
      {"an Int intensity changes nothing", {{Kinds::Int, -1, 0.2f}}, 2, 1, 1, 1},
      {"modifier value times the multiplier", {{Kinds::Float, -1, 0.25f}}, 0, 1, 2, 0.5f},
  };
  for (const Case& c : cases) {
    std::vector<Ref<ShowStackModifier>> made;
    for (const Made& s : c.modifiers)
      made.push_back(Modifier(s.kind, s.index, "_Intensity", s.value));
    EXPECT_FLOAT_EQ(Intensity(c.index, c.base, c.multiplier), c.expected) << c.name;
    for (auto& m : made) m->set_enabled(false);
  }

  // A missing material has no intensity, whatever the modifiers say.
  Modifier(Kinds::Float, -1, "_Intensity", 0.9f);
  materials_[1] = nullptr;
  EXPECT_EQ(Intensity(1), 0);
  EXPECT_EQ(Intensity(7), 0);
  EXPECT_FLOAT_EQ(Intensity(0), 0.9f);
}

TEST_F(ShowStack, StackIsActiveWhenSwitchedOnAndSomeMaterialHasIntensity) {
  EXPECT_TRUE(panel_->StackActive(true, materials_, 1, 1));
  EXPECT_FALSE(panel_->StackActive(false, materials_, 1, 1));
  EXPECT_FALSE(panel_->StackActive(true, {}, 1, 1));
  EXPECT_FALSE(panel_->StackActive(true, materials_, 1, 0));
  // Every material switched off by modifiers but the last one.
  auto off = Modifier(Kinds::Float, -1, "_Intensity", 0);
  EXPECT_FALSE(panel_->StackActive(true, materials_, 1, 1));
  off->MaterialIndex = 0;  // now only material 0 is off
  EXPECT_TRUE(panel_->StackActive(true, materials_, 1, 1));
  EXPECT_FALSE(panel_->StackActive(true, {materials_[0]}, 1, 1));

  // The chain reads scene depth for an active stack.
  off->set_enabled(false);
  panel_->BeforeStackEnable = true;
  panel_->BeforeStackMaterials = {materials_[1]};
  EXPECT_TRUE(ShowEffect::NeedsDepth(*panel_));
  panel_->BeforeStackIntensity = 0;
  EXPECT_FALSE(ShowEffect::NeedsDepth(*panel_));
  panel_->AfterStackEnable = true;
  panel_->AfterStackMaterials = {materials_[2]};
  EXPECT_TRUE(ShowEffect::NeedsDepth(*panel_));
}

TEST_F(ShowStack, ModifiersWriteTheirKindsValueAndLaterOnesWin) {
  auto a = Modifier(Kinds::Color, -1, "_Tint");
  a->ColorValue = Color{1, 0, 0, 1};
  auto b = Modifier(Kinds::Color, 1, "_Tint");
  b->ColorValue = Color{0, 1, 0, 0.5f};
  EXPECT_EQ(Written(1, "_Tint"), (Vector4{0, 1, 0, 0.5f}));
  EXPECT_EQ(Written(0, "_Tint"), (Vector4{1, 0, 0, 1}));

  auto angle = Modifier(Kinds::AxisAngle, -1, "_Axis", 90);
  const Vector4 axis = Written(0, "_Axis");
  EXPECT_FLOAT_EQ(axis.x, 90);
  EXPECT_NEAR(axis.y, 0, 1e-6);
  EXPECT_FLOAT_EQ(axis.z, 1);
  EXPECT_FLOAT_EQ(axis.w, -1);

  auto f = Modifier(Kinds::Float, -1, "_Amount", 0.25f);
  auto i = Modifier(Kinds::Int, -1, "_Count");
  i->IntValue = 7;
  auto v = Modifier(Kinds::Vector, -1, "_Offset");
  v->VectorValue = {1, 2, 3, 4};
  auto texture = Modifier(Kinds::Texture, -1, "_Pattern");
  auto intensity = Modifier(Kinds::Float, -1, "_Intensity", 0.5f);
  auto nameless = Modifier(Kinds::Float, -1, "", 3);
  MaterialPropertyBlock block;
  panel_->ApplyStackModifiers(block, 0);
  const auto& sheet = block.sheet();
  EXPECT_FLOAT_EQ(sheet.GetFloat(PropertyToID("_Amount")), 0.25f);
  EXPECT_EQ(sheet.GetInt(PropertyToID("_Count")), 7);
  EXPECT_EQ(sheet.GetVector(PropertyToID("_Offset")), (Vector4{1, 2, 3, 4}));
  EXPECT_FALSE(sheet.Has(PropertyToID("_Pattern"))) << "a texture modifier without a texture";
  EXPECT_FALSE(sheet.Has(PropertyToID("_Intensity"))) << "intensity is not a shader property";
  EXPECT_EQ(sheet.size(), 5u);  // _Tint, _Axis, _Amount, _Count, _Offset

  texture->TextureValue = engine::Texture2D::whiteTexture();
  panel_->ApplyStackModifiers(block, 0);
  EXPECT_EQ(block.sheet().GetTexture(PropertyToID("_Pattern")), engine::Texture2D::whiteTexture());
  // A renamed property is written under its new name.
  f->PropertyName = "_Amount2";
  panel_->ApplyStackModifiers(block, 0);
  EXPECT_FLOAT_EQ(block.sheet().GetFloat(PropertyToID("_Amount2")), 0.25f);
}

TEST_F(ShowStack, CurvesAndGradientsFollowTheTimelineAboveTheModifier) {
  auto director = panel_->sceneObject()->AddComponent<engine::PlayableDirector>();
  director->set_duration(20);
  director->set_time(5);
  auto m = Modifier(Kinds::Float, -1, "_X", 2);
  m->FloatCurve =
      std::make_shared<engine::AnimationCurve>(engine::AnimationCurve::Linear(0, 0, 10, 1));
  struct Case {
    bool useCurve, multiply, normalized;
    float expected;
  };
  const Case cases[] = {
      {false, false, false, 2},     // the value alone
      {true, false, false, 0.5f},   // the curve at 5 s
      {true, true, false, 1.0f},    // times the value
      {true, false, true, 0.025f},  // at 5 / 20 of the duration
  };
  for (const Case& c : cases) {
    m->UseCurve = c.useCurve;
    m->CurveMultiply = c.multiply;
    m->NormalizedTime = c.normalized;
    EXPECT_FLOAT_EQ(m->EvaluateFloat(), c.expected) << c.useCurve << c.multiply << c.normalized;
  }
  m->FloatCurve = std::make_shared<engine::AnimationCurve>();  // no keys: the value
  EXPECT_FLOAT_EQ(m->EvaluateFloat(), 2);

  auto gradient = std::make_shared<engine::Gradient>();
  gradient->SetKeys({{Color{0, 0, 0, 1}, 0}, {Color{1, 0.5f, 0.25f, 1}, 1}}, {{1, 0}, {0.2f, 1}});
  m->ColorGradient = gradient;
  m->ColorValue = Color{0, 1, 0, 1};
  EXPECT_EQ(m->EvaluateColor(), (Color{0, 1, 0, 1}));  // gradient off
  m->UseGradient = true;
  m->GradientMultiplier = 4;
  const Color c = m->EvaluateColor();  // a quarter through the show
  EXPECT_FLOAT_EQ(c.r, 0.25f * 4);
  EXPECT_FLOAT_EQ(c.g, 0.125f * 4);
  EXPECT_FLOAT_EQ(c.b, 0.0625f * 4);
  EXPECT_FLOAT_EQ(c.a, 0.8f);  // alpha is not multiplied
}

TEST_F(ShowStack, OnlyDirectChildrenAreCollectedAndOnlyWhenSomeModifierChanged) {
  auto first = Modifier(Kinds::Color, -1, "_Tint");
  first->ColorValue = Color{1, 0, 0, 1};
  auto second = Modifier(Kinds::Color, -1, "_Tint");
  second->ColorValue = Color{0, 1, 0, 1};
  // Not collected: on the panel itself, on a grandchild, disabled, inactive.
  auto own = panel_->sceneObject()->AddComponent<ShowStackModifier>();
  own->PropertyName = "_Own";
  own->Kind = Kinds::Float;
  Modifier(Kinds::Float, -1, "_Deep", 1, first->transform());
  Modifier(Kinds::Float, -1, "_Disabled", 1)->set_enabled(false);
  Modifier(Kinds::Float, -1, "_Inactive", 1)->sceneObject()->SetActive(false);

  MaterialPropertyBlock block;
  panel_->ApplyStackModifiers(block, 0);
  EXPECT_EQ(block.sheet().size(), 1u);
  EXPECT_EQ(block.sheet().GetVector(PropertyToID("_Tint")), (Vector4{0, 1, 0, 1}));

  // Reordering the children changes no modifier: the collection stays as it was...
  second->transform()->SetSiblingIndex(0);
  EXPECT_EQ(Written(0, "_Tint"), (Vector4{0, 1, 0, 1}));
  // ...until any modifier anywhere is switched, even one under another panel.
  auto other = SceneObject::Create("Other")->AddComponent<ShowPostPanel>();
  auto elsewhere = Modifier(Kinds::Float, -1, "_X", 1, other->transform());
  EXPECT_EQ(Written(0, "_Tint"), (Vector4{1, 0, 0, 1}));
  // A modifier moved under the panel is collected.
  const int before = ShowStackModifier::Version;
  elsewhere->transform()->SetParent(panel_->transform());
  EXPECT_GT(ShowStackModifier::Version, before);
  panel_->ApplyStackModifiers(block, 0);
  EXPECT_TRUE(block.sheet().Has(PropertyToID("_X")));
}

TEST_F(ShowStack, RunStackDrawsEveryPassOfEachLiveMaterialThroughTwoTemporaries) {
  materials_[1] = nullptr;  // missing: skipped
  materials_[3] = std::make_shared<engine::Material>(engine::Shader::Find("Test/StackOne"));
  Modifier(Kinds::Float, 2, "_Intensity", 0);  // material 2 off
  Modifier(Kinds::Float, 0, "_Intensity", 0.5f);
  Modifier(Kinds::Float, 3, "_Gain", 2);
  auto source =
      engine::RenderTexture::GetTemporary(64, 32, 0, engine::RenderTextureFormat::ARGBHalf);
  auto target =
      engine::RenderTexture::GetTemporary(64, 32, 0, engine::RenderTextureFormat::ARGBHalf);

  engine::CommandBuffer commands("stack");
  ShowEffect::RunStack(commands, *panel_, materials_, 1, source, target, /*before=*/true, 3, 2);
  struct Draw {
    Ref<engine::Texture> into, from;
    Ref<engine::Material> material;
    int pass;
    float intensity;
  };
  std::vector<Draw> draws;
  Ref<engine::Texture> bound;
  const int mainTex = PropertyToID("_MainTex"), intensity = PropertyToID("_Intensity"),
            input = PropertyToID("_InputColorSpace"), gain = PropertyToID("_Gain");
  for (const auto& c : commands.commands()) {
    if (c.kind == engine::CommandKind::SetRenderTarget) bound = c.color[0].texture;
    if (c.kind != engine::CommandKind::DrawMesh) continue;
    EXPECT_FLOAT_EQ(c.block.GetFloat(input), 3);
    EXPECT_EQ(c.block.Has(gain), c.material == materials_[3]);
    draws.push_back(
        {bound, c.block.GetTexture(mainTex), c.material, c.pass, c.block.GetFloat(intensity)});
  }
  ASSERT_EQ(draws.size(), 3u);
  // Material 0, two passes, then material 3: A, B, then the target.
  EXPECT_EQ(draws[0].from, source);
  EXPECT_EQ(draws[0].material, materials_[0]);
  EXPECT_EQ(draws[0].pass, 0);
  EXPECT_FLOAT_EQ(draws[0].intensity, 1.0f);  // 0.5 times the multiplier 2
  EXPECT_NE(draws[0].into, target);
  EXPECT_EQ(draws[1].from, draws[0].into);
  EXPECT_EQ(draws[1].pass, 1);
  EXPECT_NE(draws[1].into, draws[0].into);
  EXPECT_NE(draws[1].into, target);
  EXPECT_EQ(draws[2].from, draws[1].into);
  EXPECT_EQ(draws[2].material, materials_[3]);
  EXPECT_EQ(draws[2].into, target);
  EXPECT_FLOAT_EQ(draws[2].intensity, 2.0f);
  // The intermediates are like the target and go back with the camera's temporaries.
  auto* a = dynamic_cast<engine::RenderTexture*>(draws[0].into.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->descriptor().colorFormat, engine::RenderTextureFormat::ARGBHalf);
  EXPECT_EQ(a->width(), 64);

  // After tone mapping no input colour space is written.
  commands.Clear();
  ShowEffect::RunStack(commands, *panel_, materials_, 1, source, target, /*before=*/false, 3, 1);
  for (const auto& c : commands.commands()) {
    if (c.kind == engine::CommandKind::DrawMesh) {
      EXPECT_FALSE(c.block.Has(input));
    }
  }
  ShowEffect::ReleaseTemps();
  engine::RenderTexture::ReleaseTemporary(source);
  engine::RenderTexture::ReleaseTemporary(target);
}

}  // namespace
