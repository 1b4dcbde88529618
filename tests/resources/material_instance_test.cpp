// Material instances kept for their host objects and destroyed with them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/render/components.h"
#include "resources/material_instance_destroy_on_host.h"
#include "support/player_fixture.h"

namespace {

using engine::Material;
using engine::Ref;
using engine::SceneObject;
using M = krodu::MaterialInstanceDestroyOnHost;

class MaterialInstances : public testing_support::PlayerTest {
 protected:
  void TearDown() override {
    M::LiveHosts.Clear();
    PlayerTest::TearDown();
  }
  // A renderer's own copy of a shared material, as the scripts make them.
  Ref<Material> InstanceOn(SceneObject& go, const std::string& shared) {
    auto renderer = go.GetComponent<engine::MeshRenderer>();
    if (!renderer) renderer = go.AddComponent<engine::MeshRenderer>();
    renderer->set_sharedMaterial(std::make_shared<Material>("Unlit"));
    renderer->sharedMaterial()->set_name(shared);
    return renderer->material();
  }
};

TEST_F(MaterialInstances, DestroyedWithTheirHostAtTheEndOfThatFrame) {
  auto a = SceneObject::Create("A");
  auto b = SceneObject::Create("B");
  auto red = InstanceOn(*a, "Red");
  auto blue = std::make_shared<Material>("Unlit");
  M::Register(a.get(), red.get());
  M::Register(a.get(), red.get());  // kept once
  M::RegisterMaterials(a.get(), std::vector<Ref<Material>>{blue, red});
  M::Register(b.get(), red.get());  // listed under both
  EXPECT_EQ(M::GetTrackedHostCount(), 2);
  EXPECT_EQ(M::GetTrackedMaterialCount(), 3);
  EXPECT_EQ(a->GetComponents(M::StaticType()).size(), 1u);

  engine::Object::Destroy(b);
  EXPECT_TRUE(engine::IsAlive(red)) << "not before the end of the frame";
  Step();
  EXPECT_FALSE(engine::IsAlive(red)) << "gone with the first of its hosts";
  EXPECT_TRUE(engine::IsAlive(blue));
  EXPECT_EQ(M::GetTrackedHostCount(), 1);
  // A's list still shows the destroyed one.
  EXPECT_EQ(M::GetTrackedMaterialCount(), 2);

  engine::Object::Destroy(a);
  Step();
  EXPECT_FALSE(engine::IsAlive(blue));
  EXPECT_EQ(M::GetTrackedHostCount(), 0);
  EXPECT_EQ(M::GetTrackedMaterialCount(), 0);
}

TEST_F(MaterialInstances, MissingArgumentsAreIgnored) {
  auto go = SceneObject::Create("Go");
  auto gone = std::make_shared<Material>("Unlit");
  engine::Object::DestroyImmediate(gone);
  auto fine = std::make_shared<Material>("Unlit");
  M::Register(nullptr, fine.get());
  M::Register(go.get(), nullptr);
  M::Register(go.get(), gone.get());
  M::RegisterMaterials(go.get(), std::nullopt);
  M::RegisterMaterials(nullptr, std::vector<Ref<Material>>{fine});
  EXPECT_FALSE(go->GetComponent<M>());
  EXPECT_EQ(M::GetTrackedHostCount(), 0);
  M::RegisterMaterials(go.get(), std::vector<Ref<Material>>{gone, nullptr, fine});
  EXPECT_EQ(M::GetTrackedMaterialCount(), 1);
}

TEST_F(MaterialInstances, AHostThatNeverWokeStillTakesItsMaterials) {
  auto go = SceneObject::Create("Sleeper");
  go->SetActive(false);
  auto m = std::make_shared<Material>("Unlit");
  M::Register(go.get(), m.get());
  EXPECT_EQ(M::GetTrackedHostCount(), 1);
  engine::Object::DestroyImmediate(go);
  EXPECT_FALSE(engine::IsAlive(m));
  EXPECT_EQ(M::GetTrackedHostCount(), 0);
}

TEST_F(MaterialInstances, TheDumpListsHostsAndMaterialsWithinItsLimits) {
  auto world = SceneObject::Create("World");
  auto pool = SceneObject::Create("Pool");
  auto fish = SceneObject::Create("Fish");
  pool->transform()->SetParent(world->transform());
  fish->transform()->SetParent(pool->transform());
  std::vector<Ref<Material>> mats = {InstanceOn(*fish, "Red"), std::make_shared<Material>("Unlit"),
                                     std::make_shared<Material>("Unlit")};
  mats[1]->set_name("Plain");
  M::RegisterMaterials(fish.get(), mats);
  engine::Object::DestroyImmediate(mats[1]);
  auto idle = SceneObject::Create("Idle");
  idle->SetActive(false);
  M::Register(idle.get(), mats[2].get());

  const std::string header =
      "tracked_hosts=2, tracked_materials=4, max_hosts={}, max_materials_per_host={}";
  EXPECT_EQ(M::DumpAllTrackedMaterials(0, 5),
            fmt::format(fmt::runtime(header), 0, 5) + "\n... host list truncated");
  const std::string fishHost = fmt::format(
      "\n[host] instance_id={} name=Fish active_self=True active_in_hierarchy=True "
      "scene_path=World/Pool/Fish tracked_count=3"
      "\n  - material[0] name=Red (Instance) instance_id={}"
      "\n  - material[1] destroyed_or_missing",
      fish->GetInstanceID(), mats[0]->GetInstanceID());
  EXPECT_EQ(M::DumpAllTrackedMaterials(1, 2), fmt::format(fmt::runtime(header), 1, 2) + fishHost +
                                                  "\n  ... material list truncated" +
                                                  "\n... host list truncated");
  EXPECT_EQ(M::DumpAllTrackedMaterials(5, 3),
            fmt::format(fmt::runtime(header), 5, 3) + fishHost +
                fmt::format("\n  - material[2] name= instance_id={}", mats[2]->GetInstanceID()) +
                fmt::format(
                    "\n[host] instance_id={} name=Idle active_self=False active_in_hierarchy=False "
                    "scene_path=Idle tracked_count=1\n  - material[0] name= instance_id={}",
                    idle->GetInstanceID(), mats[2]->GetInstanceID()));
}

}  // namespace
