// Objects, components, transforms, layers and the log.
#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/core/time.h"
#include "engine/core/transform.h"
#include "probe.h"
#include "support/player_fixture.h"

namespace {

using engine::LogLevel;
using engine::Object;
using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using testing_support::EarlyProbe;
using testing_support::Probe;

// Component kinds for the add rules.
class Single : public engine::Behaviour {
  KRODU_OBJECT(Single, engine::Behaviour)
};
class Needed : public engine::Component {
  KRODU_OBJECT(Needed, engine::Component)
};
class Needy : public engine::Behaviour {
  KRODU_OBJECT(Needy, engine::Behaviour)
};
KRODU_DEFINE_TYPE(Single, "Tests.Single", {.singleInstance = true})
KRODU_DEFINE_TYPE(Needed, "Tests.Needed")
KRODU_DEFINE_TYPE(Needy, "Tests.Needy", {.required = {&Needed::StaticType}})

void ExpectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

using Core = testing_support::PlayerTest;

TEST_F(Core, ObjectsHaveIdsNamesAndAnAliveTestThatOutlivesDestroy) {
  auto a = SceneObject::Create("a");
  auto b = SceneObject::Create("b");
  EXPECT_NE(a->GetInstanceID(), b->GetInstanceID());
  EXPECT_EQ(a->transform()->name(), "a");  // a component answers with its object's name
  a->transform()->set_name("renamed");
  EXPECT_EQ(a->name(), "renamed");
  a->set_hideFlags(engine::HideFlags::DontSave);
  EXPECT_TRUE(engine::HasFlag(a->hideFlags(), engine::HideFlags::DontSaveInEditor));

  auto probe = a->AddComponent<Probe>();
  Object::DestroyImmediate(a);
  EXPECT_FALSE(engine::IsAlive(a));
  EXPECT_FALSE(engine::IsAlive(probe));
  EXPECT_EQ(probe->sceneObject(), nullptr);
  EXPECT_EQ(a->transform(), nullptr);
  EXPECT_FALSE(engine::IsAlive(static_cast<Object*>(nullptr)));
  EXPECT_TRUE(engine::IsAlive(b));
  // Operations on a destroyed object are refused, never a crash.
  EXPECT_EQ(a->AddComponent<Probe>(), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "destroyed scene object"));
  a->SetActive(false);
  Object::Destroy(a);
  Step();
}

TEST_F(Core, ComponentsByTypeHandle) {
  auto root = SceneObject::Create("root");
  auto early = root->AddComponent<EarlyProbe>();
  auto child = SceneObject::Create("child");
  child->transform()->SetParent(root->transform());
  auto childProbe = child->AddComponent<Probe>();
  auto hidden = SceneObject::Create("hidden");
  hidden->transform()->SetParent(child->transform());
  hidden->SetActive(false);
  auto hiddenProbe = hidden->AddComponent<Probe>();

  // A subclass matches its base; the exact type does not match a base instance.
  EXPECT_EQ(root->GetComponent<Probe>(), early);
  EXPECT_EQ(child->GetComponent<EarlyProbe>(), nullptr);
  EXPECT_EQ(root->GetComponent(engine::Behaviour::StaticType()), early);
  EXPECT_TRUE(EarlyProbe::StaticType().IsA(engine::Component::StaticType()));
  EXPECT_EQ(engine::TypeInfo::Find("Tests.EarlyProbe"), &EarlyProbe::StaticType());
  EXPECT_EQ(EarlyProbe::StaticType().name, "EarlyProbe");

  auto active = root->GetComponentsInChildren(Probe::StaticType());
  EXPECT_EQ(active, (std::vector<Ref<engine::Component>>{early, childProbe}));
  auto all = root->GetComponentsInChildren(Probe::StaticType(), true);
  EXPECT_EQ(all, (std::vector<Ref<engine::Component>>{early, childProbe, hiddenProbe}));
  EXPECT_EQ(hidden->GetComponentInChildren<Probe>(), nullptr);
  EXPECT_EQ(hidden->GetComponentInChildren<Probe>(true), hiddenProbe);
  EXPECT_EQ(child->GetComponentInParent(EarlyProbe::StaticType()), early);

  // Single-instance and required components.
  EXPECT_NE(root->AddComponent<Single>(), nullptr);
  EXPECT_EQ(root->AddComponent<Single>(), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "already contains the same component"));
  auto needy = child->AddComponent<Needy>();
  ASSERT_NE(needy, nullptr);
  EXPECT_NE(child->GetComponent<Needed>(), nullptr);
  EXPECT_EQ(child->AddComponent(engine::Component::StaticType()), nullptr);  // abstract kind
  EXPECT_EQ(child->AddComponent<engine::Transform>(), nullptr);

  // Removing a component, and the transform that cannot be removed.
  Object::DestroyImmediate(childProbe);
  EXPECT_EQ(child->GetComponent<Probe>(), nullptr);
  Object::DestroyImmediate(child->transform());
  EXPECT_TRUE(engine::IsAlive(child->transform()));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "transform component is not permitted"));
}

TEST_F(Core, TagsLayersAndFindingActiveObjects) {
  auto a = SceneObject::Create("target");
  EXPECT_EQ(a->tag(), "Untagged");
  a->set_tag("Player");
  EXPECT_TRUE(a->transform()->CompareTag("Player"));
  a->set_layer(5);
  EXPECT_EQ(a->layer(), 5);
  for (int bad : {-1, 32}) EXPECT_THROW(a->set_layer(bad), engine::Exception) << bad;
  EXPECT_EQ(a->layer(), 5);
  EXPECT_EQ(engine::LayerMask::LayerToName(5), "UI");
  EXPECT_EQ(engine::LayerMask::NameToLayer("Water"), 4);
  EXPECT_EQ(engine::LayerMask::NameToLayer("nothing"), -1);
  EXPECT_EQ(engine::LayerMask::GetMask("Default", "UI"), (1 << 0) | (1 << 5));

  auto parent = SceneObject::Create("parent");
  auto nested = SceneObject::Create("nested");
  nested->transform()->SetParent(parent->transform());
  EXPECT_EQ(SceneObject::Find("target"), a);
  EXPECT_EQ(SceneObject::Find("nested"), nested);
  parent->SetActive(false);
  EXPECT_FALSE(nested->activeInHierarchy());
  EXPECT_TRUE(nested->activeSelf());
  EXPECT_EQ(SceneObject::Find("nested"), nullptr);  // only active objects are found
  EXPECT_EQ(nested->scene(), &engine::SceneManager::GetActiveScene());
}

TEST_F(Core, TransformHierarchyAndPoses) {
  auto root = SceneObject::Create("root");
  auto a = SceneObject::Create("a");
  auto b = SceneObject::Create("b");
  a->transform()->SetParent(root->transform());
  b->transform()->SetParent(a->transform());
  a->SetActive(false);
  EXPECT_EQ(root->transform()->Find("a/b"), b->transform());  // inactive objects too
  EXPECT_EQ(root->transform()->Find("b"), nullptr);           // one level per name
  EXPECT_EQ(root->transform()->Find("a/x"), nullptr);
  EXPECT_EQ(root->transform()->Find(""), root->transform());
  EXPECT_EQ(b->transform()->root(), root->transform());
  EXPECT_EQ(root->transform()->childCount(), 1);
  EXPECT_TRUE(b->transform()->IsChildOf(root->transform()));
  EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 1);

  // World pose through a rotated, scaled, moved parent.
  auto* p = root->transform();
  p->set_localPosition({10, 0, 0});
  p->set_localRotation(Quaternion::AngleAxis(90, Vector3::up()));
  p->set_localScale({2, 2, 2});
  auto* t = a->transform();
  t->set_localPosition({0, 0, 1});
  ExpectNear(t->position(), {12, 0, 0});  // +z scaled by 2 then turned to +x
  ExpectNear(t->forward(), {1, 0, 0});
  ExpectNear(t->lossyScale(), {2, 2, 2});
  ExpectNear(t->localToWorldMatrix().MultiplyPoint3x4({0, 0, 0}), {12, 0, 0});
  ExpectNear(t->worldToLocalMatrix().MultiplyPoint3x4({12, 0, 0}), {0, 0, 0});
  ExpectNear(t->InverseTransformPoint(t->TransformPoint({1, 2, 3})), {1, 2, 3});
  t->set_position({10, 5, 0});
  ExpectNear(t->localPosition(), {0, 2.5f, 0});

  // Reparenting keeps the world pose, or the local one when asked.
  t->SetParent(nullptr, true);
  ExpectNear(t->position(), {10, 5, 0});
  ExpectNear(t->forward(), {1, 0, 0});
  ExpectNear(t->localScale(), {2, 2, 2});
  EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 2);
  t->SetParent(p, false);
  ExpectNear(t->localPosition(), {10, 5, 0});
  EXPECT_EQ(b->transform()->root(), root->transform());

  // A cycle is refused.
  p->SetParent(b->transform());
  EXPECT_EQ(p->parent(), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "child of itself"));

  // Sibling order.
  auto c = SceneObject::Create("c");
  c->transform()->SetParent(p);
  EXPECT_EQ(c->transform()->GetSiblingIndex(), 1);
  c->transform()->SetAsFirstSibling();
  EXPECT_EQ(p->GetChild(0), c->transform());
}

TEST_F(Core, GameTimeScaleAndFrameCounter) {
  engine::Time::set_timeScale(0.5f);
  Step(4, 0.1f);
  EXPECT_EQ(engine::Time::frameCount(), 4);
  EXPECT_NEAR(engine::Time::time(), 0.2f, 1e-6f);
  EXPECT_NEAR(engine::Time::unscaledTime(), 0.4f, 1e-6f);
  EXPECT_NEAR(engine::Time::deltaTime(), 0.05f, 1e-7f);
  EXPECT_NEAR(engine::Time::unscaledDeltaTime(), 0.1f, 1e-7f);
  engine::Time::set_timeScale(1);
  Step(1, 5.0f);  // a long frame counts as at most the maximum step
  EXPECT_NEAR(engine::Time::deltaTime(), engine::Time::maximumDeltaTime(), 1e-6f);
}

TEST(Log, SwitchSinksAndThreads) {
  testing_support::LogCapture capture;
  engine::Log::Warning("first");
  engine::Log::SetEnabled(false);
  engine::Log::Error("hidden");
  engine::Log::SetEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) engine::Log::Info("from a worker");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.Count(LogLevel::Info), 400);
  EXPECT_EQ(capture.messages(LogLevel::Warning), std::vector<std::string>{"first"});
  EXPECT_EQ(capture.Count(LogLevel::Error), 0);
}

}  // namespace
