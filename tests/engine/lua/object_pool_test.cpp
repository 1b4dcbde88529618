// The object pool under the collector: proxies made, dropped and finalized between
// pushes, objects destroyed and let go by the tick, slots reused for other objects.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/lua/env.h"
#include "engine/lua/marshal.h"
#include "support/player_fixture.h"

namespace {

using engine::Ref;
using engine::SceneObject;
using namespace engine::lua;

class ObjectPoolTest : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    env_ = LuaEnv::Create();
    L = env_->state();
    env_->DoString("weak = setmetatable({}, {__mode = 'v'}) held = {}");
  }
  void TearDown() override {
    env_.reset();
    PlayerTest::TearDown();
  }
  ObjectPool& pool() { return env_->pool(); }

  // Pushes the object's proxy into the table `name` at `key`; gives the proxy's slot.
  template <class V>
  int Store(const char* name, int key, const V& object) {
    lua_getglobal(L, name);
    Push(L, object);
    int slot = pool().SlotOf(L, -1);
    lua_rawseti(L, -2, key);
    lua_pop(L, 1);
    return slot;
  }
  bool Present(const char* name, int key) {
    lua_getglobal(L, name);
    bool present = lua_rawgeti(L, -1, key) != LUA_TNIL;
    lua_pop(L, 2);
    return present;
  }
  // Collector steps until the proxy at weak[key] is unreachable and queued for its
  // finalizer (the weak table loses it in the same phase as the pool's cache).
  void StepUntilQueued(int key) {
    for (int i = 0; i < 10000 && Present("weak", key); ++i) lua_gc(L, LUA_GCSTEP, 0);
    ASSERT_FALSE(Present("weak", key));
  }

  std::shared_ptr<LuaEnv> env_;
  lua_State* L = nullptr;
};

// The crash this guards against: an object is pushed while its last proxy waits for
// its finalizer; making the new proxy allocates, the allocation runs a collector step,
// and the step runs that finalizer, which used to free the slot under the push.
TEST_F(ObjectPoolTest, AFinalizerRunInsideAPushKeepsTheSlot) {
  auto object = SceneObject::Create("fish");
  // The smallest steps: about every allocation makes one, a step runs the finalizers
  // queued so far, and so the round whose push makes the step is found by the garbage.
  env_->DoString("collectgarbage('incremental', 100, 100, 1)");
  int inside = 0;
  for (int round = 0; round < 600; ++round) {
    int slot = Store("weak", 1, object);
    StepUntilQueued(1);
    // Garbage of a size that changes by round, so that the push meets the collector
    // at a different point of its cycle each time. Empty tables move that point by the
    // least: with bigger pieces, the steps of some heap sizes never met the push.
    for (int i = 0; i < round % 48; ++i) {
      lua_newtable(L);
      lua_pop(L, 1);
    }
    if (!pool().At(slot)) continue;  // the finalizer ran before the push
    ASSERT_EQ(pool().At(slot)->proxies, 1);
    Push(L, object);
    ASSERT_EQ(pool().SlotOf(L, -1), slot);
    ASSERT_NE(pool().At(slot), nullptr);
    if (pool().At(slot)->proxies == 1) ++inside;  // the old proxy was finalized meanwhile
    ASSERT_EQ(pool().CheckInvariants(), "");
    ASSERT_EQ(lua_getfield(L, -1, "name"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "fish");
    lua_pop(L, 2);
  }
  EXPECT_GT(inside, 0) << "no round met the finalizer inside the push";
}

// A destroyed object let go by the tick while its proxy waits for collection; its slot
// is freed only by the last finalizer and then serves another object.
TEST_F(ObjectPoolTest, ASlotLetGoByTheTickIsReusedOnlyAfterItsProxiesAreCollected) {
  auto first = SceneObject::Create("first");
  int slot = Store("held", 1, first);
  Store("weak", 1, first);
  engine::Object::DestroyImmediate(first);
  first.reset();
  for (int i = 0; i < 3; ++i) env_->Tick();
  ASSERT_TRUE(pool().At(slot) && pool().At(slot)->released);
  EXPECT_EQ(pool().reverseCount(), 0);

  // While the old proxy lives, a new object gets another slot.
  auto second = SceneObject::Create("second");
  EXPECT_NE(Store("held", 2, second), slot);
  env_->DoString("assert(not Engine.Object.IsAlive(held[1])) held[1] = nil");
  StepUntilQueued(1);
  // Objects pushed between the steps of this cycle: its finalizer frees the slot at last.
  std::vector<Ref<SceneObject>> others;
  int reusedBy = -1;
  for (int i = 0; i < 200 && reusedBy < 0; ++i) {
    others.push_back(SceneObject::Create("other" + std::to_string(i)));
    if (Store("held", 10 + i, others.back()) == slot) reusedBy = i;
    ASSERT_EQ(pool().CheckInvariants(), "");
    lua_gc(L, LUA_GCSTEP, 0);
  }
  ASSERT_GE(reusedBy, 0);
  auto results = env_->DoString("return held[" + std::to_string(10 + reusedBy) + "].name");
  EXPECT_EQ(results.at(0).AsString(), "other" + std::to_string(reusedBy));
}

// Random pushes, drops, destroys, ticks and collector steps, the invariants checked
// after every operation and each held proxy checked against the object it stands for.
// Everything goes through the C API, so that the pool's own allocations make most steps.
TEST_F(ObjectPoolTest, RandomisedStressKeepsTheInvariants) {
  std::mt19937 random(20270104);
  constexpr int kObjects = 8;
  constexpr int kHolders = 16;
  std::vector<Ref<SceneObject>> objects;
  for (int i = 0; i < kObjects; ++i)
    objects.push_back(SceneObject::Create("o" + std::to_string(i)));
  // What each holder was given: the object, and whether its transform was pushed.
  struct Held {
    std::weak_ptr<SceneObject> object;
    bool transform = false;
  };
  std::vector<Held> held(kHolders);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Small steps, so that allocations inside the pool's own operations make steps too.
  env_->DoString("collectgarbage('incremental', 100, 100, 1)");

  for (int op = 0; op < 4000; ++op) {
    int holder = pick(kHolders);
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {  // push an object or its transform
        Ref<SceneObject> object = objects[pick(kObjects)];
        bool transform = pick(2) == 0;
        if (transform)
          Store("held", holder + 1, object->transform());
        else
          Store("held", holder + 1, object);
        held[holder] = {object, transform};
        break;
      }
      case 3:
      case 4:  // drop one
        lua_getglobal(L, "held");
        lua_pushnil(L);
        lua_rawseti(L, -2, holder + 1);
        lua_pop(L, 1);
        held[holder] = {};
        break;
      case 5: {  // destroy one and let go of it; a new object takes its place
        int i = pick(kObjects);
        engine::Object::DestroyImmediate(objects[i]);
        objects[i] = SceneObject::Create("n" + std::to_string(op));
        break;
      }
      case 6:
        env_->Tick();
        break;
      case 7:
      case 8:  // collectgarbage("step"), without compiling a chunk for it
        lua_gc(L, LUA_GCSTEP, 0);
        break;
      default:  // garbage, so that steps also come from allocations
        for (int i = pick(64); i > 0; --i) {
          lua_createtable(L, 0, 2);
          lua_pop(L, 1);
        }
        break;
    }
    ASSERT_EQ(pool().CheckInvariants(), "") << "after operation " << op;
    // Every held proxy is its object, or absent once that object was destroyed.
    lua_getglobal(L, "held");
    for (int h = 0; h < kHolders; ++h) {
      if (lua_rawgeti(L, -1, h + 1) == LUA_TNIL) {
        lua_pop(L, 1);
        continue;
      }
      const ObjectBox* box = ProxyBox(L, -1);
      Ref<SceneObject> expected = held[h].object.lock();
      if (box && box->engineObject && !box->engineObject->destroyed()) {
        ASSERT_TRUE(expected) << "holder " << h << " outlived its object, operation " << op;
        const engine::Object* want = held[h].transform
                                         ? static_cast<const engine::Object*>(expected->transform())
                                         : expected.get();
        ASSERT_EQ(box->key, want) << "holder " << h << ", operation " << op;
      } else {
        ASSERT_TRUE(!expected || expected->destroyed()) << "holder " << h << ", operation " << op;
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  env_->DoString("held = {} collectgarbage() collectgarbage()");
  EXPECT_EQ(pool().CheckInvariants(), "");
  EXPECT_EQ(pool().reverseCount(), 0);
}

}  // namespace
