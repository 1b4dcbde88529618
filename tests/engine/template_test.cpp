// Template objects, the field table, and cloning with Instantiate.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/error.h"
#include "engine/core/fields.h"
#include "engine/core/instantiate.h"
#include "engine/core/runtime.h"
#include "engine/core/scene.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "engine/lua/env.h"
#include "engine/lua/error.h"
#include "engine/render/components.h"
#include "engine/render/material.h"
#include "engine/ui/images.h"
#include "engine/ui/rect_transform.h"
#include "support/player_fixture.h"

namespace engine {
// Failure messages show the value, not its bytes.
inline void PrintTo(const FieldValue& v, std::ostream* os) {
  *os << v.Describe();
}
}  // namespace engine

namespace {

using engine::Fields;
using engine::FieldValue;
using engine::Instantiate;
using engine::LogLevel;
using engine::Object;
using engine::Ref;
using engine::SceneObject;
using engine::Transform;
using engine::Vector3;
using Journal = std::vector<std::string>;

// The one-byte underlying type sets the range the field table accepts: in FieldsConvertOrSayWhy, 1
// is stored and 300 is refused as outside [0, 255].
enum class Mode : uint8_t { Idle, Run };

// Journals its events; at its wake it notes its level and that of the recorder its
// target is on, which shows what the clone held by then.
class Recorder : public engine::Behaviour {
  KRODU_OBJECT(Recorder, engine::Behaviour)

 public:
  // One journal is shared by all recorders, whether on a template, a clone or a live object, so
  // the order of entries is the order of events across objects. It outlives a test, which is why
  // SetUp clears it.
  static Journal& journal() {
    static Journal j;
    return j;
  }

  int level = 0;
  Mode mode = Mode::Idle;
  // A typed reference into the object tree. Cloning must point it at the clone's counterpart when
  // the transform lies in the cloned subtree, and leave it alone otherwise.
  Ref<Transform> target;
  // Holds an object of any type, here a material, to show that an asset is shared by original and
  // clone.
  Ref<Object> asset;
  // Mixes objects, components and nulls, so that each item of a list has to be remapped on its own
  // and keep its position.
  std::vector<Ref<Object>> links;
  const std::string& label() const { return label_; }
  // The label is private, so the field table reaches it through this getter and setter pair, not
  // through a member pointer as with the other fields.
  void set_label(std::string label) { label_ = std::move(label); }

 protected:
  void Awake() override {
    // A recorder of level 7 whose target is on Inner, with a recorder of level 3 there, writes
    // "Prefab(Clone).Awake 7 ->Inner:3". The level is read at the wake itself, so a field filled
    // in too late would show as 0.
    std::string note = name() + ".Awake " + std::to_string(level);
    // The arrow part is left out when there is no target or no recorder beside it. With two
    // recorders on the target's object, the tests expect the level of the first one added.
    if (target && target->sceneObject())
      if (auto other = target->sceneObject()->GetComponent<Recorder>())
        note += " ->" + target->name() + ":" + std::to_string(other->level);
    journal().push_back(note);
  }
  void OnEnable() override { journal().push_back(name() + ".OnEnable"); }
  void Start() override { journal().push_back(name() + ".Start"); }
  void OnDisable() override { journal().push_back(name() + ".OnDisable"); }
  void OnDestroy() override { journal().push_back(name() + ".OnDestroy"); }

 private:
  std::string label_;
};

// A plug needs a socket; the socket has a field of its own.
class Socket : public engine::Component {
  KRODU_OBJECT(Socket, engine::Component)

 public:
  // Zero by default, so a nonzero weight on a clone's socket proves that the value was carried
  // over and that this is not a socket with nothing but defaults.
  int weight = 0;
};
// Has no fields; it matters for the requirement declared in its type definition below, which
// brings a Socket along when a Plug is added.
class Plug : public engine::Component {
  KRODU_OBJECT(Plug, engine::Component)
};

KRODU_DEFINE_TYPE(Recorder, "Tests.Recorder")
KRODU_DEFINE_TYPE(Socket, "Tests.Socket")
KRODU_DEFINE_TYPE(Plug, "Tests.Plug", {.required = {&Socket::StaticType}})

void RegisterTestFields() {
  // The initialiser of a function-local static runs once per process. SetUp calls this before each
  // test, yet the types are registered a single time.
  static const bool done = [] {
    // The strings are the names that Fields::Get and Fields::Set look up, and they also appear in
    // error texts, so the cases below depend on their spelling.
    Fields::Register<Recorder>()
        .Field("level", &Recorder::level)
        .Field("mode", &Recorder::mode)
        .Field("target", &Recorder::target)
        .Field("asset", &Recorder::asset)
        .Field("links", &Recorder::links)
        .Field(
            "label", [](const Recorder& r) { return r.label(); },
            [](Recorder& r, std::string label) { r.set_label(std::move(label)); });
    // Registered so that RequiredComponentsAreMatchedNotAddedTwice can compare the weight by field
    // name.
    Fields::Register<Socket>().Field("weight", &Socket::weight);
    return true;
  }();
  (void)done;
}

// The tolerance absorbs rounding where a position went through a parent's scale. The checks are
// not fatal, so one failure reports all the coordinates that are off.
void ExpectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

class Templates : public testing_support::PlayerTest {
 protected:
  // The base is set up first. The fields must be registered before a test clones a Recorder, and
  // the journal may still hold events from the test before, its teardown included.
  void SetUp() override {
    PlayerTest::SetUp();
    RegisterTestFields();
    journal().clear();
  }
  void TearDown() override {
    // Templates are in no scene: nothing else destroys them.
    for (auto& t : templates_) Object::DestroyImmediate(t);
    // Drops the references before the base is torn down; the base goes last, after the templates
    // have been destroyed.
    templates_.clear();
    PlayerTest::TearDown();
  }
  static Journal& journal() { return Recorder::journal(); }
  // Returns the events since the last call and starts afresh, so each expectation covers just the
  // steps since then. A moved-from vector has no guaranteed content, hence the explicit clear.
  static Journal Take() {
    Journal j = std::move(journal());
    journal().clear();
    return j;
  }
  // Creates a template, as a root or under another template. Roots alone are kept for TearDown,
  // since destroying a root takes its children with it. A child detached from its root is
  // therefore no longer covered.
  Ref<SceneObject> Template(const std::string& name, const Ref<SceneObject>& parent = nullptr) {
    auto t = SceneObject::CreateTemplate(name);
    if (parent)
      t->transform()->SetParent(parent->transform(), false);
    else
      templates_.push_back(t);
    return t;
  }
  // Sorting makes the comparison independent of component order, while duplicates stay in: a
  // component added twice shows up as one name too many.
  static std::vector<std::string> TypeNames(const SceneObject& o) {
    std::vector<std::string> names;
    for (auto& c : o.components()) names.push_back(c->GetType().name);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::vector<Ref<SceneObject>> templates_;
};

TEST_F(Templates, StayOutOfEverySceneAndNeverWake) {
  auto root = Template("Prefab");
  auto child = Template("Inner", root);
  auto recorder = root->AddComponent<Recorder>();
  auto inner = child->AddComponent<Recorder>();
  ASSERT_NE(recorder, nullptr);
  // On a behaviour that had woken, these switches of the component and of its object would journal
  // OnDisable and OnEnable. The empty journal below shows that they do nothing here but change the
  // flags.
  recorder->set_enabled(false);
  recorder->set_enabled(true);
  root->SetActive(false);
  root->SetActive(true);
  Step(2);
  EXPECT_EQ(Take(), Journal{});
  EXPECT_TRUE(child->isTemplate());
  EXPECT_TRUE(root->activeSelf());
  // The object's own flag is true again, but a template does not count as active in its hierarchy,
  // and so neither does its behaviour.
  EXPECT_FALSE(root->activeInHierarchy());
  EXPECT_FALSE(recorder->isActiveAndEnabled());
  EXPECT_EQ(child->scene(), nullptr);
  EXPECT_EQ(child->transform()->parent(), root->transform());
  EXPECT_EQ(SceneObject::Find("Prefab"), nullptr);
  int seen = 0;
  engine::Runtime::Get().ForEachObject([&](SceneObject&) {
    ++seen;
    return true;
  });
  EXPECT_EQ(seen, 0);

  // Templates and scene objects do not mix, and a template never joins a scene.
  auto live = SceneObject::Create("live");
  live->transform()->SetParent(root->transform());
  // The refused call leaves the parent as it was, which is none, and logs an error instead of
  // throwing.
  EXPECT_EQ(live->transform()->parent(), nullptr);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "under a template object"));
  child->transform()->SetParent(live->transform());
  EXPECT_EQ(child->transform()->parent(), root->transform());
  // Detaching makes the child a root of its own, still outside the scene: the root count stays at
  // 1, which is the live object.
  child->transform()->SetParent(nullptr);
  EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 1);
  EXPECT_EQ(child->scene(), nullptr);
  // Puts the child back so that destroying the root below reaches it.
  child->transform()->SetParent(root->transform());
  Object::DontDestroyOnLoad(root.get());
  EXPECT_EQ(engine::Runtime::Get().keptScene().rootCount(), 0);

  // Destroying one takes its subtree, without events for behaviours that never woke.
  Object::DestroyImmediate(root);
  EXPECT_FALSE(engine::IsAlive(child));
  EXPECT_FALSE(engine::IsAlive(inner));
  EXPECT_EQ(Take(), Journal{});
}

TEST_F(Templates, CloneWakesOnceItsTreeAndFieldsAreThere) {
  auto root = Template("Prefab");
  auto child = Template("Inner", root);
  auto hidden = Template("Hidden", root);
  root->set_tag("Player");
  root->set_layer(5);
  root->transform()->set_localScale({2, 2, 2});
  child->transform()->set_localPosition({0, 1, 0});
  hidden->SetActive(false);
  auto top = root->AddComponent<Recorder>();
  top->level = 7;
  // RefOf makes an owning-style reference from the raw pointer that transform() returns, as the
  // field needs a Ref.
  top->target = RefOf(child->transform());
  // Added before the disabled recorder, so this is the one whose level 3 shows up in the root's
  // note.
  child->AddComponent<Recorder>()->level = 3;
  auto off = child->AddComponent<Recorder>();
  off->set_enabled(false);
  hidden->AddComponent<Recorder>();

  auto clone = Instantiate(root);
  // Every wake sees the whole clone with its fields, its target's included; a disabled
  // behaviour wakes without its enable, and an inactive object not at all.
  EXPECT_EQ(Take(), (Journal{"Prefab(Clone).Awake 7 ->Inner:3", "Prefab(Clone).OnEnable",
                             "Inner.Awake 3", "Inner.OnEnable", "Inner.Awake 0"}));
  // Start waits for the next step. The disabled recorder on Inner has woken but gets no Start, and
  // Hidden's has not even woken.
  Step();
  EXPECT_EQ(Take(), (Journal{"Prefab(Clone).Start", "Inner.Start"}));

  EXPECT_EQ(clone->tag(), "Player");
  EXPECT_EQ(clone->layer(), 5);
  EXPECT_FALSE(clone->isTemplate());
  EXPECT_EQ(clone->scene(), &engine::SceneManager::GetActiveScene());
  // "(Clone)" is added to the name of the cloned root alone; Inner and Hidden keep theirs, which
  // is how they are found below.
  EXPECT_EQ(SceneObject::Find("Prefab(Clone)"), clone);
  ExpectNear(clone->transform()->localScale(), {2, 2, 2});
  Transform* inner = clone->transform()->Find("Inner");
  ASSERT_NE(inner, nullptr);
  ExpectNear(inner->localPosition(), {0, 1, 0});
  auto recorders = inner->sceneObject()->GetComponents(Recorder::StaticType());
  // Fatal, because the next line indexes the list. The order is that of adding, so index 1 is the
  // disabled one.
  ASSERT_EQ(recorders.size(), 2u);
  EXPECT_FALSE(std::static_pointer_cast<Recorder>(recorders[1])->enabled());
  Transform* hiddenClone = clone->transform()->Find("Hidden");
  ASSERT_NE(hiddenClone, nullptr);
  EXPECT_FALSE(hiddenClone->sceneObject()->activeSelf());

  // The template is untouched and still silent.
  EXPECT_EQ(root->name(), "Prefab");
  // Remapping must write to the clone's field and not to the template's, or a second clone would
  // refer into the first.
  EXPECT_EQ(top->target.get(), child->transform());
  // The wake that was held back happens on first activation. There is no Start in the journal
  // because no step follows.
  hiddenClone->sceneObject()->SetActive(true);
  EXPECT_EQ(Take(), (Journal{"Hidden.Awake 0", "Hidden.OnEnable"}));
}

TEST_F(Templates, AnInactiveCloneWakesNothingUntilActivated) {
  // A live original: cloning it inactive leaves its behaviours' copies asleep, so
  // those taken out before activation never run at all.
  auto root = SceneObject::Create("Fish");
  auto parent = SceneObject::Create("School");
  root->AddComponent<Recorder>();
  auto child = SceneObject::Create("Fin");
  child->transform()->SetParent(root->transform(), false);
  child->AddComponent<Recorder>();
  child->AddComponent<engine::MeshRenderer>();
  // Lets the originals go through their own events, which Take then throws away, so that what
  // follows comes from the clone alone.
  Step();
  Take();

  auto clone = engine::InstantiateInactive(root, parent->transform(), false);
  EXPECT_EQ(Take(), Journal{});
  // The clone's root is switched off, not its children: Fin keeps its own flag and is inactive
  // just through its parent.
  EXPECT_FALSE(clone->activeSelf());
  EXPECT_EQ(clone->transform()->parent(), parent->transform());
  Transform* fin = clone->transform()->Find("Fin");
  ASSERT_NE(fin, nullptr);
  EXPECT_TRUE(fin->sceneObject()->activeSelf());
  // Destroyed before it ever woke, so not even OnDestroy is journaled, and the activation below
  // wakes the root's recorder alone.
  Object::DestroyImmediate(fin->sceneObject()->GetComponent<Recorder>());
  EXPECT_EQ(Take(), Journal{});
  clone->SetActive(true);
  Step();
  EXPECT_EQ(Take(), (Journal{"Fish(Clone).Awake 0", "Fish(Clone).OnEnable", "Fish(Clone).Start"}));
  // The original must come out still active, so making the clone inactive may not leave its mark
  // there.
  EXPECT_TRUE(root->activeSelf());
}

TEST_F(Templates, ReferencesIntoTheSubtreeFollowTheClone) {
  // A live original this time; its own events are not what this is about.
  auto root = SceneObject::Create("Root");
  auto child = SceneObject::Create("Child");
  child->transform()->SetParent(root->transform());
  auto outside = SceneObject::Create("Outside");
  auto material = std::make_shared<engine::Material>("Unlit");
  auto top = root->AddComponent<Recorder>();
  auto low = child->AddComponent<Recorder>();
  top->target = RefOf(child->transform());
  top->asset = material;
  // One item of each kind: an object and a component inside the subtree, which must be remapped,
  // an object outside it, which must stay, and a null, which must keep its place.
  top->links = {child, low, outside, nullptr};
  low->target = RefOf(root->transform());  // outside the child's own subtree
  Take();

  auto clone = Instantiate(root);
  auto copy = clone->GetComponent<Recorder>();
  Transform* cloneChild = clone->transform()->GetChild(0);
  EXPECT_EQ(copy->target.get(), cloneChild);
  // The same material instance, not a copy.
  EXPECT_EQ(copy->asset, material);
  ASSERT_EQ(copy->links.size(), 4u);
  EXPECT_EQ(copy->links[0].get(), cloneChild->sceneObject());
  EXPECT_EQ(copy->links[1], cloneChild->sceneObject()->GetComponent<Recorder>());
  EXPECT_EQ(copy->links[2], outside);
  EXPECT_EQ(copy->links[3], nullptr);
  // A reference upwards is remapped too, as the root belongs to the cloned tree.
  EXPECT_EQ(cloneChild->sceneObject()->GetComponent<Recorder>()->target.get(), clone->transform());
  EXPECT_EQ(top->target.get(), child->transform());  // the original keeps its own

  // A component clones its object and answers with its counterpart; the root is now outside.
  Ref<Recorder> lowCopy = Instantiate(low);
  ASSERT_NE(lowCopy, nullptr);
  EXPECT_NE(lowCopy, low);
  EXPECT_EQ(lowCopy->sceneObject()->name(), "Child(Clone)");
  // The clone is not put beside the original under Root; without a parent given, it becomes a
  // root.
  EXPECT_EQ(lowCopy->transform()->parent(), nullptr);
  // The same field that was remapped above now stays on the original root, because just Child was
  // cloned this time.
  EXPECT_EQ(lowCopy->target.get(), root->transform());
}

TEST_F(Templates, RequiredComponentsAreMatchedNotAddedTwice) {
  struct Case {
    const char* label;
    // Leaves a required component after the one that requires it in the list.
    std::function<void(SceneObject&)> build;
    // The type of the component that was removed and added again, and that holds the value to
    // compare.
    const engine::TypeInfo& moved;
    const char* field;
  };
  const Case cases[] = {
      {"several allowed",
       [](SceneObject& o) {
         // Adding the Plug brings a Socket; removing that one and adding another leaves the list
         // as Plug, Socket. While cloning, the new Plug brings its own Socket again, so the listed
         // one must be matched with it and the weight 9 written there.
         o.AddComponent<Plug>();
         engine::Object::DestroyImmediate(o.GetComponent<Socket>());
         o.AddComponent<Socket>()->weight = 9;
       },
       Socket::StaticType(), "weight"},
      {"one of a kind",
       [](SceneObject& o) {
         // The same with Image and RectTransform, for a type that an object can have just once,
         // where a second add could not succeed.
         o.AddComponent<engine::Image>()->color = engine::Color::red();
         engine::Object::DestroyImmediate(o.GetComponent<engine::RectTransform>());
         o.AddComponent<engine::RectTransform>()->sizeDelta = {30, 40};
       },
       engine::RectTransform::StaticType(), "sizeDelta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto original = Template(c.label);
    c.build(*original);
    // Drops whatever the build step logged, so the count below covers the cloning alone.
    log_.Clear();
    auto clone = Instantiate(original);
    EXPECT_EQ(TypeNames(*clone), TypeNames(*original));
    EXPECT_EQ(Fields::Get(*clone->GetComponent(c.moved), c.field),
              Fields::Get(*original->GetComponent(c.moved), c.field));
    EXPECT_EQ(log_.Count(LogLevel::Warning) + log_.Count(LogLevel::Error), 0);
  }
}

TEST_F(Templates, FieldsConvertOrSayWhy) {
  auto o = Template("Fields");
  o->AddComponent<engine::AudioSource>();
  o->AddComponent<engine::Light>();
  auto recorder = o->AddComponent<Recorder>();
  auto clip = std::make_shared<engine::AudioClip>();
  auto material = std::make_shared<engine::Material>();
  using L = FieldValue::List;
  struct Case {
    const engine::TypeInfo& type;
    const char* field;
    FieldValue value;
    FieldValue stored;  // what reads back; none when the set fails
    // An empty text marks a case that must succeed; otherwise this is a part of the expected
    // message.
    const char* error = "";
  };
  // Numbers convert when nothing is lost: integer 2 becomes 2.0 and 3.0 becomes 3, but 2.5 does
  // not fit an int, nor does 1 << 40. An empty value clears a reference. Three numbers make a
  // color with alpha 1. Items are counted from 1 in messages, so the 3 in L{o, 3} is item 2.
  const Case cases[] = {
      {engine::AudioSource::StaticType(), "volume", 2, 2.0},
      {engine::AudioSource::StaticType(),
       "volume",
       "loud",
       {},
       "Engine.AudioSource.volume: a number expected, got a text"},
      {engine::AudioSource::StaticType(), "loop", 1, {}, "a boolean expected, got an integer"},
      {engine::AudioSource::StaticType(), "enabled", false, false},  // a base's field
      {engine::AudioSource::StaticType(), "clip", clip, clip},
      {engine::AudioSource::StaticType(),
       "clip",
       material,
       {},
       "a reference to Engine.AudioClip expected, got a reference to Engine.Material"},
      {engine::AudioSource::StaticType(), "clip", {}, nullptr},
      {engine::AudioSource::StaticType(),
       "pitch",
       1.0,
       {},
       "Engine.AudioSource has no field 'pitch'"},
      {Recorder::StaticType(), "level", 3.0, 3},
      {Recorder::StaticType(), "level", 2.5, {}, "an integer expected, got the number 2.5"},
      {Recorder::StaticType(), "level", int64_t{1} << 40, {}, "is out of range"},
      {Recorder::StaticType(), "mode", 1, 1},
      {Recorder::StaticType(), "mode", 300, {}, "300 is out of range [0, 255]"},
      {Recorder::StaticType(), "label", "tag", "tag"},
      {Recorder::StaticType(), "links", L{o, nullptr}, L{o, nullptr}},
      {Recorder::StaticType(),
       "links",
       L{o, 3},
       {},
       "item 2: a reference to Engine.Object expected, got an integer"},
      {engine::Light::StaticType(), "color", L{1, 0, 0.5}, engine::Color{1, 0, 0.5f, 1}},
      {engine::Light::StaticType(),
       "color",
       L{1, 0},
       {},
       "a Color or a list of 3 to 4 numbers expected, got a list of 2"},
      {Transform::StaticType(), "localPosition", L{1, 2, 3}, Vector3{1, 2, 3}},
      {Transform::StaticType(),
       "localPosition",
       engine::Vector2{1, 2},
       {},
       "a Vector3 or a list of 3 numbers expected, got a Vector2"},
  };
  // The cases share one set of components and run in order, so each starts from what the earlier
  // ones left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value.Describe());
    auto& component = *o->GetComponent(c.type);
    // Read before the set, to prove below that a refused value changes nothing.
    auto before = Fields::Get(component, c.field);
    std::string error;
    bool ok = Fields::Set(component, c.field, c.value, &error);
    // The expression on the right is true for an empty error text, that is, for a case that should
    // succeed.
    EXPECT_EQ(ok, !*c.error);
    if (ok) {
      EXPECT_EQ(Fields::Get(component, c.field), c.stored);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(Fields::Get(component, c.field), before);  // left as it was
    }
  }
  // Read through the class itself, which shows that the registered setter reached the private
  // member and not just that the table agrees with itself.
  EXPECT_EQ(recorder->label(), "tag");

  // A type's table starts with its bases' fields, and it is there without any set-up.
  std::vector<std::string> names;
  for (auto* f : Fields::Of(engine::Image::StaticType())) names.push_back(f->name);
  EXPECT_EQ(names, (std::vector<std::string>{"enabled", "color", "raycastTarget"}));
}

TEST_F(Templates, CloneUnderAParent) {
  enum class Parent { None, Live, Inactive, Template };
  struct Case {
    const char* label;
    Parent parent;
    bool worldPositionStays;
    Vector3 localPosition;
    bool wakes;
  };
  // The parent sits at (10, 0, 0) with scale 2. To keep the world position (1, 2, 3), the local
  // one must be ((1 - 10) / 2, 2 / 2, 3 / 2) = (-4.5, 1, 1.5). Otherwise the local (1, 2, 3) is
  // taken over unchanged.
  const Case cases[] = {
      {"no parent", Parent::None, false, {1, 2, 3}, true},
      {"local pose kept", Parent::Live, false, {1, 2, 3}, true},
      {"world pose kept", Parent::Live, true, {-4.5f, 1, 1.5f}, true},
      {"inactive parent", Parent::Inactive, false, {1, 2, 3}, false},
      {"template parent", Parent::Template, true, {-4.5f, 1, 1.5f}, false},
  };
  auto prefab = Template("P");
  prefab->transform()->set_localPosition({1, 2, 3});
  prefab->AddComponent<Recorder>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ref<SceneObject> parent;
    if (c.parent == Parent::Template)
      parent = Template("Holder");
    else if (c.parent != Parent::None)
      parent = SceneObject::Create("Holder");
    if (parent) {
      parent->transform()->set_localPosition({10, 0, 0});
      parent->transform()->set_localScale({2, 2, 2});
      if (c.parent == Parent::Inactive) parent->SetActive(false);
    }
    // Empties the journal, so the check for a wake sees this round's clone and nothing from
    // earlier.
    Take();
    auto clone = Instantiate(prefab, parent ? parent->transform() : nullptr, c.worldPositionStays);
    EXPECT_EQ(clone->transform()->parent(), parent ? parent->transform() : nullptr);
    ExpectNear(clone->transform()->localPosition(), c.localPosition);
    EXPECT_EQ(!Take().empty(), c.wakes);
    // Under a template the clone is a template itself, which is also why it does not wake.
    EXPECT_EQ(clone->isTemplate(), c.parent == Parent::Template);
    if (c.parent == Parent::None) {
      EXPECT_EQ(clone->scene(), &engine::SceneManager::GetActiveScene());
    }
    // The wake is put off, not lost: activating the parent delivers Awake and OnEnable to the
    // clone.
    if (c.parent == Parent::Inactive) {
      parent->SetActive(true);
      EXPECT_EQ(Take(), (Journal{"P(Clone).Awake 0", "P(Clone).OnEnable"}));
    }
  }
}

TEST_F(Templates, NothingToCloneRaises) {
  auto gone = SceneObject::Create("gone");
  auto goneRecorder = gone->AddComponent<Recorder>();
  // The references still point at the destroyed object and component. Instantiate must treat them
  // like null and raise the same message.
  Object::DestroyImmediate(gone);
  struct Case {
    const char* label;
    Ref<Object> original;
    const char* error;
  };
  const Case cases[] = {
      {"null", nullptr, "The object you want to instantiate is null."},
      {"destroyed", gone, "The object you want to instantiate is null."},
      {"destroyed component", goneRecorder, "The object you want to instantiate is null."},
      {"an asset", std::make_shared<engine::Material>(), "only scene objects and components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Instantiate(c.original);
      // Reached when Instantiate returns without raising.
      ADD_FAILURE() << "no error";
    } catch (const engine::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // No case may leave a half-made clone in the scene; "gone" was destroyed before, so no root
  // remains.
  EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
}

TEST_F(Templates, InstantiateFromLua) {
  auto prefab = Template("P");
  prefab->AddComponent<Recorder>()->level = 4;
  auto holder = SceneObject::Create("Holder");
  // The prefab is at the origin. By default its local position is kept, so b has x = 0; with true
  // its world position is kept, so c needs x = 0 - 10 = -10.
  holder->transform()->set_localPosition({10, 0, 0});
  {
    auto env = engine::lua::LuaEnv::Create();
    // Running the chunk just defines run; the assertions are carried out by the Invoke below.
    env->DoString(R"lua(
      function run(prefab, holder)
        local a = Engine.Object.Instantiate(prefab)
        assert(a.name == "P(Clone)" and a.transform.parent == nil, a.name)
        local b = Engine.Object.Instantiate(prefab, holder.transform)
        assert(b.transform.parent == holder.transform)
        assert(b.transform.localPosition.x == 0)
        local c = Engine.Object.Instantiate(prefab, holder.transform, true)
        assert(c.transform.localPosition.x == -10)
        -- A component answers with the clone's own.
        local t = Engine.Object.Instantiate(prefab.transform)
        assert(t.sceneObject.name == "P(Clone)" and t ~= prefab.transform)
        local ok, err = pcall(Engine.Object.Instantiate, nil)
        assert(not ok and err:find("The object you want to instantiate is null.", 1, true), err)
      end
    )lua",
                  "test");
    try {
      // A failed Lua assert arrives here as a LuaException and is reported with its message; the
      // count below is still checked.
      env->Global().Get("run").AsFunction().Invoke(prefab, holder);
    } catch (const engine::lua::LuaException& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Four clones woke, a, b, c and the one made from the transform, each with the template's level
  // 4. The call with nil raised and added none.
  EXPECT_EQ(std::count(journal().begin(), journal().end(), "P(Clone).Awake 4"), 4);
}

}  // namespace
