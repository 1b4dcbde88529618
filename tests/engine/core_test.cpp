// Objects, components, transforms, layers and the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/instantiate.h"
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

// Kinds for the frame handlers: a handler of one's own, inherited, private, overloaded.
class LateOnly : public engine::Behaviour {
  KRODU_OBJECT(LateOnly, engine::Behaviour)

 public:
  int lateUpdates = 0, updates = 0;

 protected:
  void LateUpdate() override { ++lateUpdates; }
};
class LateAndUpdate : public LateOnly {
  KRODU_OBJECT(LateAndUpdate, LateOnly)
  void Update() override { ++updates; }
};
class Overloaded : public engine::Behaviour {
  KRODU_OBJECT(Overloaded, engine::Behaviour)

 public:
  int fixedUpdates = 0;
  void FixedUpdate(int) {}

 protected:
  void FixedUpdate() override { ++fixedUpdates; }
};
KRODU_DEFINE_TYPE(LateOnly, "Tests.LateOnly")
KRODU_DEFINE_TYPE(LateAndUpdate, "Tests.LateAndUpdate")
KRODU_DEFINE_TYPE(Overloaded, "Tests.Overloaded")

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
  a->set_hideFlags(engine::HideFlags::NotSavedAndHidden);
  EXPECT_TRUE(engine::HasFlag(a->hideFlags(), engine::HideFlags::Hidden));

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

// The engine calls a kind's frame handlers only for the phases it (or a base of it)
// handles itself; a handler it cannot tell apart counts as handled.
TEST_F(Core, KindsAreCalledForTheFrameHandlersTheyHave) {
  using engine::kFixedUpdatePhase, engine::kLateUpdatePhase, engine::kUpdatePhase;
  const struct {
    const engine::TypeInfo& kind;
    int phases;
  } cases[] = {
      {engine::Behaviour::StaticType(), 0},
      {engine::Transform::StaticType(), 0},
      {Single::StaticType(), 0},
      {LateOnly::StaticType(), kLateUpdatePhase},
      {LateAndUpdate::StaticType(), kLateUpdatePhase | kUpdatePhase},
      {Overloaded::StaticType(), kFixedUpdatePhase},
      {Probe::StaticType(), kFixedUpdatePhase | kUpdatePhase | kLateUpdatePhase},
      {EarlyProbe::StaticType(), kFixedUpdatePhase | kUpdatePhase | kLateUpdatePhase},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind.phases, c.phases) << c.kind.name;

  auto object = SceneObject::Create("handlers");
  auto both = object->AddComponent<LateAndUpdate>();
  auto overloaded = object->AddComponent<Overloaded>();
  object->AddComponent<Single>();
  Step(3, 0.05f);
  EXPECT_EQ(both->updates, 3);
  EXPECT_EQ(both->lateUpdates, 3);
  EXPECT_GT(overloaded->fixedUpdates, 3);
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

// The world pose as the parent chain gives it now, made afresh the way a read makes it.
struct Pose {
  engine::Matrix4x4 toWorld;
  Vector3 position, scale;
  Quaternion rotation;
};
Pose Afresh(const engine::Transform& t) {
  Pose p{engine::Matrix4x4::TRS(t.localPosition(), t.localRotation(), t.localScale()),
         t.localPosition(), t.localScale(), t.localRotation()};
  if (const engine::Transform* parent = t.parent()) {
    Pose up = Afresh(*parent);
    p.toWorld = up.toWorld * p.toWorld;
    p.position = up.toWorld.MultiplyPoint3x4(t.localPosition());
    p.scale = Vector3::Scale(up.scale, t.localScale());
    p.rotation = up.rotation * t.localRotation();
  }
  return p;
}

// Every cached value of `t` (read before the change) against the chain as it is now.
void ExpectFresh(const engine::Transform& t) {
  const Pose p = Afresh(t);
  EXPECT_EQ(t.localToWorldMatrix(), p.toWorld);
  EXPECT_EQ(t.worldToLocalMatrix(), p.toWorld.inverse());
  EXPECT_EQ(t.position(), p.position);
  EXPECT_EQ(t.rotation(), p.rotation);
  EXPECT_EQ(t.lossyScale(), p.scale);
  EXPECT_EQ(t.TransformPoint({1, 2, 3}), p.toWorld.MultiplyPoint3x4({1, 2, 3}));
}

void Read(const engine::Transform& t) {
  (void)t.localToWorldMatrix();
  (void)t.worldToLocalMatrix();
  (void)t.position();
  (void)t.rotation();
  (void)t.lossyScale();
}

// The kept world poses, sibling indices and activity after each change that may stale
// them: the leaf's (and its parent's) values were read before the change.
TEST_F(Core, KeptPosesIndicesAndActivityFollowEveryChange) {
  struct Tree {
    Ref<SceneObject> top, mid, leaf, other;
  };
  struct Case {
    const char* name;
    bool asTemplate;
    std::function<void(Tree&)> change;
    bool leafActive;
  };
  const Quaternion turn = Quaternion::Euler(10, 70, -30);
  const Case cases[] = {
      {"the parent moves", false,
       [](Tree& t) {
         t.mid->transform()->set_localPosition({4, 0, 1});
       },
       true},
      {"the top turns", false, [&](Tree& t) { t.top->transform()->set_localRotation(turn); }, true},
      {"the top scales", false,
       [](Tree& t) {
         t.top->transform()->set_localScale({1, -3, 2});
       },
       true},
      {"the top is placed in the world", false,
       [&](Tree& t) {
         t.top->transform()->SetPositionAndRotation({9, 9, 9}, turn);
       },
       true},
      {"the parent turns on itself", false,
       [](Tree& t) {
         t.mid->transform()->Rotate({0, 45, 0});
       },
       true},
      {"the parent's world position is set", false,
       [](Tree& t) {
         t.mid->transform()->set_position({-2, 5, 0});
       },
       true},
      {"re-parented keeping the world pose, then the new parent moves", false,
       [](Tree& t) {
         t.leaf->transform()->SetParent(t.other->transform(), true);
         t.other->transform()->Translate({0, -7, 0}, true);
       },
       true},
      {"re-parented keeping the local pose", false,
       [](Tree& t) { t.leaf->transform()->SetParent(t.other->transform(), false); }, true},
      {"the parent made a root keeping its world pose, then the old top moves", false,
       [](Tree& t) {
         t.mid->transform()->SetParent(nullptr, true);
         t.top->transform()->set_localPosition({100, 0, 0});
       },
       true},
      {"re-parented under an inactive object, which then moves", false,
       [](Tree& t) {
         t.other->SetActive(false);
         t.leaf->transform()->SetParent(t.other->transform(), false);
         t.other->transform()->set_localScale({2, 2, 2});
       },
       false},
      {"the top is switched off, then moves", false,
       [](Tree& t) {
         t.top->SetActive(false);
         t.top->transform()->Translate({1, 1, 1});
       },
       false},
      {"the parent is switched off and on again", false,
       [](Tree& t) {
         t.mid->SetActive(false);
         t.mid->SetActive(true);
       },
       true},
      {"a template's parent moves", true,
       [](Tree& t) {
         t.mid->transform()->set_localPosition({0, 3, 3});
       },
       false},
      {"a template's leaf joins another template object", true,
       [](Tree& t) { t.leaf->transform()->SetParent(t.other->transform(), true); }, false},
      {"the leaf moves, gains a child, and moves again", false,
       [](Tree& t) {
         t.leaf->transform()->Translate({0, 2, 0});
         auto child = SceneObject::Create("child");
         child->transform()->SetParent(t.leaf->transform(), false);
         child->transform()->set_localPosition({0, 0, 4});
         Read(*child->transform());
         t.leaf->transform()->set_localRotation(Quaternion::Euler(0, 0, 45));
         ExpectFresh(*child->transform());
         t.top->transform()->Translate({3, 0, 0});
         ExpectFresh(*child->transform());
       },
       true},
      {"the parent loses its only child, then moves", false,
       [](Tree& t) {
         t.leaf->transform()->SetParent(t.other->transform(), false);
         Read(*t.leaf->transform());
         t.mid->transform()->set_localPosition({0, 8, 0});
         ExpectFresh(*t.leaf->transform());
         t.other->transform()->set_localPosition({0, 0, -3});
       },
       true},
      {"a clone's top moves (and the original after it)", false,
       [](Tree& t) {
         auto clone = engine::Instantiate(t.top);
         Tree copy{clone, engine::RefOf(clone->transform()->GetChild(0)->sceneObject()),
                   engine::RefOf(clone->transform()->GetChild(0)->GetChild(0)->sceneObject()),
                   nullptr};
         Read(*copy.leaf->transform());
         copy.top->transform()->set_localPosition({0, 0, 50});
         ExpectFresh(*copy.leaf->transform());
         EXPECT_TRUE(copy.leaf->activeInHierarchy());
         t.top->transform()->set_localRotation(Quaternion::Euler(0, 0, 90));
         ExpectFresh(*copy.leaf->transform());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const char* name) {
      return c.asTemplate ? SceneObject::CreateTemplate(name) : SceneObject::Create(name);
    };
    Tree t{make("top"), make("mid"), make("leaf"), make("other")};
    t.mid->transform()->SetParent(t.top->transform(), false);
    t.leaf->transform()->SetParent(t.mid->transform(), false);
    t.top->transform()->set_localPosition({1, 2, 3});
    t.top->transform()->set_localScale({2, 2, 2});
    t.mid->transform()->set_localRotation(Quaternion::Euler(0, 90, 0));
    t.mid->transform()->set_localPosition({0, 0, 1});
    t.leaf->transform()->set_localPosition({1, 0, 0});
    t.leaf->transform()->set_localScale({1, 0.5f, 1});
    t.other->transform()->set_localPosition({-5, 0, 0});
    t.other->transform()->set_localRotation(Quaternion::Euler(30, 0, 0));
    Read(*t.mid->transform());
    Read(*t.leaf->transform());
    const Vector3 before = t.leaf->transform()->position();

    c.change(t);
    ExpectFresh(*t.leaf->transform());
    ExpectFresh(*t.mid->transform());
    EXPECT_EQ(t.leaf->activeInHierarchy(), c.leafActive);
    if (std::string(c.name).starts_with("re-parented keeping the world"))
      ExpectNear(t.leaf->transform()->position(), before + Vector3{0, -7, 0});
    // A write through a kept inverse lands where it was asked for.
    t.leaf->transform()->set_position({3, 4, 5});
    ExpectNear(t.leaf->transform()->position(), {3, 4, 5});
    ExpectFresh(*t.leaf->transform());
  }

  // Sibling indices, kept per list, follow moves, removals and re-parenting.
  auto parent = SceneObject::Create("parent");
  std::vector<Ref<SceneObject>> kids;
  for (const char* name : {"a", "b", "c", "d"}) {
    kids.push_back(SceneObject::Create(name));
    kids.back()->transform()->SetParent(parent->transform());
  }
  auto indices = [&] {
    std::vector<int> out;
    for (const auto& k : kids)
      out.push_back(engine::IsAlive(k) && k->transform()->parent() == parent->transform()
                        ? k->transform()->GetSiblingIndex()
                        : -1);
    return out;
  };
  EXPECT_EQ(indices(), (std::vector<int>{0, 1, 2, 3}));
  kids[3]->transform()->SetAsFirstSibling();
  EXPECT_EQ(indices(), (std::vector<int>{1, 2, 3, 0}));
  Object::DestroyImmediate(kids[1]);
  EXPECT_EQ(indices(), (std::vector<int>{1, -1, 2, 0}));
  kids[0]->transform()->SetParent(nullptr);
  EXPECT_EQ(indices(), (std::vector<int>{-1, -1, 1, 0}));
  EXPECT_EQ(kids[0]->transform()->GetSiblingIndex(),
            engine::SceneManager::GetActiveScene().rootCount() - 1);
  parent->transform()->SetAsLastSibling();
  EXPECT_EQ(kids[0]->transform()->GetSiblingIndex(),
            engine::SceneManager::GetActiveScene().rootCount() - 2);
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
