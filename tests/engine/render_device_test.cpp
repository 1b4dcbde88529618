// The recording device: property storage, command execution into the frame log,
// render textures and their pool, shaders and materials.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/error.h"
#include "engine/math/half.h"
#include "engine/render/command_buffer.h"
#include "engine/render/device.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_texture.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "support/player_fixture.h"

namespace {

using engine::CommandBuffer;
using engine::CommandKind;
using engine::FrameRecord;
using engine::Graphics;
using engine::Material;
using engine::PropertyToID;
using engine::Ref;
using engine::RenderTexture;
using engine::RenderTexturePool;
using engine::Shader;
using engine::Vector4;

class Device : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    Graphics::log().Clear();
  }
  static Ref<Shader> MakeShader(const std::string& name) {
    auto s = std::make_shared<Shader>(name);
    s->passes = {{"FORWARD", {{"LightMode", "UniversalForward"}}}, {"SHADOW", {}}};
    s->properties = {{"_Gain", engine::ShaderPropertyType::Range, {0.25f, 0, 0, 0}, ""},
                     {"_Tint", engine::ShaderPropertyType::Color, {1, 0.5f, 0, 1}, ""}};
    Shader::Register(s);
    return s;
  }
  static std::vector<const FrameRecord*> Of(CommandKind kind) {
    return Graphics::log().Select([kind](const FrameRecord& r) { return r.command.kind == kind; });
  }
};

TEST_F(Device, GlobalsKeepTheirBitsAndEveryDirectWriteIsLogged) {
  // A NaN with a payload and a denormal carrying an integer read back as stored.
  const uint32_t payloadNaN = 0x7fc12345u, denormal = 5u;
  Vector4 v{std::bit_cast<float>(payloadNaN), std::bit_cast<float>(denormal), -0.0f, 1};
  int id = PropertyToID("g_Lights");
  Shader::SetGlobalVectorArray(id, std::vector<Vector4>{v, v});
  auto back = Shader::GetGlobalVectorArray(id);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::bit_cast<uint32_t>(back[1].x), payloadNaN);
  EXPECT_EQ(std::bit_cast<uint32_t>(back[1].y), denormal);
  EXPECT_EQ(std::bit_cast<uint32_t>(back[1].z), 0x80000000u);
  // The same through a command buffer.
  CommandBuffer cmd("globals");
  cmd.SetGlobalFloat(PropertyToID("g_Bits"), std::bit_cast<float>(payloadNaN));
  Graphics::ExecuteCommandBuffer(cmd);
  EXPECT_EQ(std::bit_cast<uint32_t>(Shader::GetGlobalFloat(PropertyToID("g_Bits"))), payloadNaN);

  auto sets = Of(CommandKind::SetGlobal);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]->buffer, "");
  EXPECT_EQ(sets[0]->command.value.arrayLength(), 2u);
  EXPECT_EQ(sets[1]->buffer, "globals");
  // Floats and integers stay apart.
  Shader::SetGlobalInt(PropertyToID("g_Count"), 7);
  EXPECT_EQ(Shader::GetGlobalInt(PropertyToID("g_Count")), 7);
  EXPECT_EQ(Shader::GetGlobalFloat(PropertyToID("g_Count")), 0.0f);
  EXPECT_FALSE(Shader::FindGlobal(PropertyToID("g_Never")));
}

TEST_F(Device, ADrawSeesTheMaterialAsItIsWhenItExecutesButTheBlockAsRecorded) {
  auto material = std::make_shared<Material>(MakeShader("Test/Lit"));
  material->SetFloat("_Gain", 1);
  engine::MaterialPropertyBlock block;
  block.SetFloat("_Gain", 5);
  auto mesh = std::make_shared<engine::Mesh>();
  CommandBuffer cmd("draws");
  cmd.DrawMesh(mesh, engine::Matrix4x4::identity(), material, 0, 1, &block);
  Shader::EnableKeyword("_FOG_ON");
  cmd.DrawMesh(mesh, engine::Matrix4x4::identity(), material, 0, 1);
  material->SetFloat("_Gain", 2);  // after recording, before executing
  block.SetFloat("_Gain", 6);
  material->EnableKeyword("_GLOW_ON");
  Graphics::ExecuteCommandBuffer(cmd);
  Shader::DisableKeyword("_FOG_ON");
  Graphics::ExecuteCommandBuffer(cmd);

  auto draws = Of(CommandKind::DrawMesh);
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0]->materialState.GetFloat(PropertyToID("_Gain")), 2);
  EXPECT_EQ(draws[0]->command.block.GetFloat(PropertyToID("_Gain")), 5);
  EXPECT_FALSE(draws[1]->command.hasBlock);
  EXPECT_EQ(draws[0]->materialKeywords, std::vector<std::string>{"_GLOW_ON"});
  // Global keywords are those in force at execution.
  EXPECT_EQ(draws[1]->globalKeywords, std::vector<std::string>{"_FOG_ON"});
  EXPECT_TRUE(draws[3]->globalKeywords.empty());
  // Nothing was bound: the draw names no target.
  EXPECT_EQ(draws[0]->colorTargets[0], nullptr);
}

TEST_F(Device, TargetsResolveAndEveryWriteIsTraced) {
  auto a = std::make_shared<RenderTexture>(64, 32, 16);
  a->set_name("A");
  auto b = std::make_shared<RenderTexture>(64, 32, 0);
  b->set_name("B");
  auto unused = std::make_shared<RenderTexture>(8, 8, 0);
  int temp = PropertyToID("_TempRT");
  CommandBuffer cmd("targets");
  cmd.SetRenderTarget(a, engine::RenderBufferLoadAction::DontCare,
                      engine::RenderBufferStoreAction::Store);
  cmd.ClearRenderTarget(true, true, engine::Color::clear());
  cmd.GetTemporaryRT(temp, 16, 16, 0, engine::FilterMode::Bilinear);
  auto blitMaterial = std::make_shared<Material>(MakeShader("Test/Blit"));
  cmd.Blit(a, temp, blitMaterial, 0);
  cmd.SetGlobalTexture(PropertyToID("_Source"), temp);
  cmd.Blit(temp, engine::RenderTargetIdentifier::CameraTarget());
  cmd.SetRenderTarget(
      std::vector<engine::RenderTargetIdentifier>{a, b}, a,
      std::vector{engine::RenderBufferLoadAction::DontCare,
                  engine::RenderBufferLoadAction::DontCare},
      std::vector{engine::RenderBufferStoreAction::Store, engine::RenderBufferStoreAction::Store},
      engine::RenderBufferLoadAction::DontCare, engine::RenderBufferStoreAction::DontCare);
  cmd.DrawProcedural(engine::Matrix4x4::identity(), blitMaterial, 2,
                     engine::MeshTopology::Triangles, 3);
  cmd.ReleaseTemporaryRT(temp);
  Graphics::ExecuteCommandBuffer(cmd);

  const auto& log = Graphics::log();
  auto clears = Of(CommandKind::ClearRenderTarget);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->colorTargets[0], a);
  auto blits = Of(CommandKind::Blit);
  ASSERT_EQ(blits.size(), 2u);
  ASSERT_TRUE(blits[0]->colorTargets[0]);
  Ref<engine::Texture> tempTexture = blits[0]->colorTargets[0];
  EXPECT_EQ(tempTexture->width(), 16);
  EXPECT_EQ(tempTexture->filterMode, engine::FilterMode::Bilinear);
  EXPECT_EQ(blits[0]->materialState.GetTexture(PropertyToID("_MainTex")), a);
  EXPECT_EQ(blits[1]->sourceTexture, tempTexture);
  EXPECT_EQ(blits[1]->colorTargets[0], Graphics::backbuffer());
  EXPECT_EQ(Shader::GetGlobalTexture(PropertyToID("_Source")), tempTexture);

  auto draw = Of(CommandKind::DrawProcedural);
  ASSERT_EQ(draw.size(), 1u);
  EXPECT_EQ(draw[0]->colorTargetCount, 2);
  EXPECT_EQ(draw[0]->colorTargets[1], b);
  // Last writers: the draw wrote both colours; the blit wrote the screen; never-written stays so.
  ASSERT_TRUE(a->lastWrite() && b->lastWrite());
  EXPECT_EQ(a->lastWrite()->sequence, draw[0]->sequence);
  EXPECT_EQ(log.Find(b->lastWrite()->sequence), draw[0]);
  EXPECT_EQ(Graphics::backbuffer()->lastWrite()->sequence, blits[1]->sequence);
  EXPECT_FALSE(unused->lastWrite());
  // The temporary went back to the pool.
  EXPECT_EQ(RenderTexturePool::lentCount(), 0u);
  EXPECT_EQ(RenderTexturePool::freeCount(), 1u);
}

TEST_F(Device, ThePoolReportsEachCamerasUnreturnedTemporariesExceptHeldOnes) {
  auto outer = RenderTexturePool::BeginCamera();
  auto leaked = RenderTexture::GetTemporary(32, 32);
  auto held = RenderTexture::GetTemporary(32, 32);
  RenderTexturePool::DeclareHeld(held);
  auto inner = RenderTexturePool::BeginCamera();  // a camera rendered from inside another
  auto innerLeak = RenderTexture::GetTemporary(8, 8);
  auto returned = RenderTexture::GetTemporary(8, 8);
  RenderTexture::ReleaseTemporary(returned);
  EXPECT_EQ(RenderTexturePool::EndCamera(inner), std::vector<Ref<RenderTexture>>{innerLeak});
  EXPECT_EQ(RenderTexturePool::EndCamera(outer), std::vector<Ref<RenderTexture>>{leaked});
  // Reported once only.
  EXPECT_TRUE(RenderTexturePool::EndCamera(outer).empty());
  EXPECT_NE(leaked, held);
  // A returned texture of the same description is lent again; another description is not.
  auto again = RenderTexture::GetTemporary(8, 8);
  EXPECT_EQ(again, returned);
  EXPECT_NE(RenderTexture::GetTemporary(8, 8, 24), returned);
}

TEST_F(Device, TheLiveRegistryCountsCreatedTextures) {
  auto before = RenderTexture::liveCount();
  auto beforeBytes = RenderTexture::liveBytes();
  {
    auto t = std::make_shared<RenderTexture>(256, 256, 16);
    EXPECT_FALSE(t->IsCreated());
    EXPECT_TRUE(t->Create());
    EXPECT_EQ(RenderTexture::liveCount(), before + 1);
    EXPECT_EQ(RenderTexture::liveBytes(), beforeBytes + 256 * 256 * (4 + 4));
    t->Release();
    EXPECT_EQ(RenderTexture::liveCount(), before);
    t->Create();
    engine::Object::DestroyImmediate(t);
    EXPECT_EQ(RenderTexture::liveCount(), before);
    EXPECT_FALSE(t->Create());
  }
  EXPECT_EQ(RenderTexture::liveBytes(), beforeBytes);
}

TEST_F(Device, TheDeviceProjectionFollowsDepthDirectionAndTextureOrigin) {
  auto p = engine::Matrix4x4::Perspective(60, 1.5f, 0.3f, 100);
  // A point on the near plane goes to depth 1 on a reversed device, 0 otherwise.
  engine::Vector4 nearPoint{0, 0, -0.3f, 1};
  auto depthOf = [&](const engine::Matrix4x4& m) {
    auto c = m * nearPoint;
    return c.z / c.w;
  };
  auto& caps = engine::Device::caps();
  caps.usesReversedZBuffer = true;
  EXPECT_NEAR(depthOf(engine::GL::GetGPUProjectionMatrix(p, false)), 1.0f, 1e-5f);
  caps.usesReversedZBuffer = false;
  EXPECT_NEAR(depthOf(engine::GL::GetGPUProjectionMatrix(p, false)), 0.0f, 1e-5f);
  caps.graphicsUVStartsAtTop = true;
  EXPECT_EQ(engine::GL::GetGPUProjectionMatrix(p, true)(1, 1), -p(1, 1));
  EXPECT_EQ(engine::GL::GetGPUProjectionMatrix(p, false)(1, 1), p(1, 1));
  caps.graphicsUVStartsAtTop = false;
  EXPECT_EQ(engine::GL::GetGPUProjectionMatrix(p, true)(1, 1), p(1, 1));
  // An OpenGL-class device keeps the engine's depth range.
  for (auto device :
       {engine::GraphicsDeviceType::OpenGLES2, engine::GraphicsDeviceType::OpenGLES3}) {
    caps.deviceType = device;
    EXPECT_NEAR(depthOf(engine::GL::GetGPUProjectionMatrix(p, false)), -1.0f, 1e-5f);
  }
}

TEST_F(Device, ShadersAndMaterials) {
  auto base = MakeShader("Test/Base");
  base->tags = {{"ReplacementTag_GlitchEffect", "DefaultGlitchEffect"}};
  auto derived = MakeShader("Test/Derived");
  derived->fallback = "Test/Base";
  auto loop = MakeShader("Test/Loop");
  loop->fallback = "Test/Loop";
  EXPECT_EQ(Shader::Find("Test/Derived"), derived);
  EXPECT_EQ(derived->FindPass("SHADOW"), 1);
  EXPECT_EQ(derived->FindPass("MISSING"), -1);
  EXPECT_EQ(derived->FindPassTagValue(0, "LightMode"), "UniversalForward");

  Material m(derived);
  m.set_name("Fish");
  EXPECT_EQ(m.GetTag("ReplacementTag_GlitchEffect", true), "DefaultGlitchEffect");
  EXPECT_EQ(m.GetTag("ReplacementTag_GlitchEffect", false, "none"), "none");
  EXPECT_EQ(Material(loop).GetTag("Anything", true), "");
  // Declared properties read their defaults until set; integers are not floats.
  EXPECT_TRUE(m.HasProperty("_Gain"));
  EXPECT_FALSE(m.HasProperty("_Other"));
  EXPECT_EQ(m.GetFloat("_Gain"), 0.25f);
  EXPECT_EQ(m.GetColor("_Tint").g, 0.5f);
  m.SetInt("_Switch_VAL", 3);
  EXPECT_TRUE(m.HasInt("_Switch_VAL"));
  EXPECT_EQ(m.GetFloat("_Switch_VAL"), 0.0f);
  m.SetKeyword("_B_ON", true);
  m.SetKeyword("_A_ON", true);
  m.SetKeyword("_B_ON", false);
  EXPECT_EQ(m.shaderKeywords(), std::vector<std::string>{"_A_ON"});
  EXPECT_EQ(m.renderQueue(), 2000);
  m.set_renderQueue(3100);

  auto clone = m.Clone();
  EXPECT_EQ(clone->name(), "Fish (Instance)");
  EXPECT_EQ(clone->GetInt("_Switch_VAL"), 3);
  EXPECT_EQ(clone->renderQueue(), 3100);
  EXPECT_TRUE(clone->IsKeywordEnabled("_A_ON"));
  clone->SetInt("_Switch_VAL", 4);
  EXPECT_EQ(m.GetInt("_Switch_VAL"), 3);
  // A material made by shader name finds the registered shader.
  EXPECT_EQ(Material("Test/Base").shader(), base);
  EXPECT_EQ(Material("Test/Unknown").shaderName(), "Test/Unknown");
}

TEST_F(Device, TexturesStoreHalfAndByteTexels) {
  engine::Texture2D half(4, 2, engine::TextureFormat::RGBAHalf, false, true);
  half.SetPixel(3, 1, {0.1f, 1.5f, -2.0f, 65504.0f});
  auto c = half.GetPixel(3, 1);
  EXPECT_EQ(c.r, engine::HalfToFloat(engine::FloatToHalf(0.1f)));
  EXPECT_EQ(c.g, 1.5f);
  EXPECT_EQ(c.b, -2.0f);
  EXPECT_EQ(c.a, 65504.0f);
  EXPECT_EQ(half.GetRawTextureData().size(), 4u * 2 * 8);
  engine::Texture2D bytes(2, 2, engine::TextureFormat::RGBA32);
  bytes.SetPixel(0, 0, {1, 0.5f, 0, 2});
  auto b = bytes.GetPixel(0, 0);
  EXPECT_EQ(b.g, 128 / 255.0f);
  EXPECT_EQ(b.a, 1.0f);  // clamped to the format
  bytes.SetPixel(1, 0, {std::nanf(""), 0, 0, 1});
  EXPECT_EQ(bytes.GetPixel(1, 0).r, 0.0f);  // a NaN channel stores 0
  bytes.Apply(false, true);
  EXPECT_FALSE(bytes.isReadable());
  EXPECT_THROW(bytes.GetPixel(0, 0), engine::Exception);
  // A texture that is only a size holds no memory; one too large for a device says so
  // when its texels are wanted.
  engine::Texture2D huge(65535, 65535, engine::TextureFormat::RGBAFloat);
  EXPECT_EQ(huge.byteSize(), 65535ull * 65535 * 16);
  EXPECT_THROW(huge.GetPixel(0, 0), engine::Exception);
  // Half conversions round to nearest even and keep infinities.
  EXPECT_EQ(engine::FloatToHalf(65520.0f), 0x7c00);
  EXPECT_EQ(engine::FloatToHalf(1.0f + 1.0f / 2048), 0x3c00);
  EXPECT_EQ(engine::FloatToHalf(5.9604645e-8f), 0x0001);
  EXPECT_EQ(engine::HalfToFloat(0x0001), 5.9604645e-8f);
}

TEST_F(Device, PooledBuffersAreReusedAndClearedAndQueuedDrawsLastAFrame) {
  CommandBuffer* first = engine::CommandBufferPool::Get("One");
  first->BeginSample("x");
  engine::CommandBufferPool::Release(first);
  CommandBuffer* second = engine::CommandBufferPool::Get("Two");
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->size(), 0u);
  EXPECT_EQ(second->name(), "Two");
  engine::CommandBufferPool::Release(second);

  auto material = std::make_shared<Material>();
  Graphics::DrawMesh(std::make_shared<engine::Mesh>(), engine::Matrix4x4::identity(), material, 3);
  ASSERT_EQ(Graphics::queuedDraws().size(), 1u);
  EXPECT_EQ(Graphics::queuedDraws()[0].layer, 3);
  Graphics::ClearQueuedDraws();
  EXPECT_TRUE(Graphics::queuedDraws().empty());
}

// Tiling and offset share the texture's "_ST" vector; an untiled texture reads (1, 1), (0, 0).
TEST_F(Device, TextureScaleAndOffsetShareTheStVector) {
  Material material(MakeShader("Test/Lit"));
  EXPECT_EQ(material.mainTextureScale(), engine::Vector2(1, 1));
  EXPECT_EQ(material.mainTextureOffset(), engine::Vector2(0, 0));
  material.set_mainTextureOffset({0.25f, 0.5f});
  material.set_mainTextureScale({0.5f, 0.25f});
  EXPECT_EQ(material.GetVector("_MainTex_ST"), engine::Vector4(0.5f, 0.25f, 0.25f, 0.5f));
  EXPECT_EQ(material.GetTextureOffset("_MainTex"), engine::Vector2(0.25f, 0.5f));
  EXPECT_EQ(material.GetTextureScale("_Mask"), engine::Vector2(1, 1));
}

}  // namespace
