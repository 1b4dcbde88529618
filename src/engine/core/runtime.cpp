#include "engine/core/runtime.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"

namespace engine {

namespace {

std::unique_ptr<Runtime>& Instance() {
  static std::unique_ptr<Runtime> instance;
  return instance;
}

int OrderOf(const Behaviour& b) {
  return b.GetType().traits.executionOrder;
}

template <class A, class B>
bool RunsBefore(const A& a, const B& b) {
  if (a.order != b.order) return a.order < b.order;
  return a.sequence < b.sequence;
}

void SortByOrder(std::vector<Ref<Behaviour>>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return OrderOf(*a) < OrderOf(*b); });
}

void CollectSubtree(SceneObject& root, std::vector<Ref<SceneObject>>& out) {
  out.push_back(RefOf(&root));
  Transform* t = root.transform();
  if (!t) return;
  for (int i = 0; i < t->childCount(); ++i) CollectSubtree(*t->GetChild(i)->sceneObject(), out);
}

}  // namespace

Runtime::Runtime()
    : active_(std::make_unique<Scene>("Untitled")),
      kept_(std::make_unique<Scene>("DontDestroyOnLoad")),
      postQueue_(std::make_shared<PostQueue>()) {}

Runtime& Runtime::Get() {
  auto& instance = Instance();
  if (!instance) instance.reset(new Runtime());
  return *instance;
}

namespace {
std::vector<std::function<void()>>& ResetHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

void Runtime::AddResetHook(std::function<void()> hook) {
  ResetHooks().push_back(std::move(hook));
}

void Runtime::Reset() {
  auto& instance = Instance();
  for (auto& hook : ResetHooks()) Guard(hook);
  if (instance) instance->DestroyAll();
  instance.reset(new Runtime());
}

void Runtime::DestroyAll() {
  for (Scene* scene : {active_.get(), kept_.get()}) {
    // Handlers may make new roots while others are destroyed; bounded so that a
    // handler that keeps making objects cannot hold the shutdown forever.
    for (int round = 0; round < 64 && !scene->roots_.empty(); ++round) {
      auto roots = scene->roots_;
      for (auto& root : roots) DestroySceneObject(*root);
    }
    scene->EditRoots().clear();
  }
  for (auto* list : {&live_, &liveJoined_}) {
    for (LiveEntry& entry : *list)
      if (walking_ > 0 && entry.behaviour) walkKept_.push_back(std::move(entry.behaviour));
    list->clear();
  }
  liveLeft_ = 0;
  pendingStarts_.clear();
  deferredWakes_.clear();
  pendingDestroys_.clear();
}

bool Runtime::ShouldRun(const Behaviour& b) const {
  return playing || b.GetType().traits.executeInEditMode;
}

// --- scenes ---

void Runtime::RegisterScene(std::string name, SceneManager::Builder builder) {
  builders_[std::move(name)] = std::move(builder);
}

bool Runtime::IsSceneRegistered(std::string_view name) const {
  return builders_.find(name) != builders_.end();
}

bool Runtime::RequestSceneLoad(std::string_view name) {
  if (!IsSceneRegistered(name)) {
    Log::Error(fmt::format("Scene '{}' couldn't be loaded because it is not registered.", name));
    return false;
  }
  pendingLoad_ = std::string(name);
  return true;
}

void Runtime::LoadSceneNow(const std::string& name) {
  auto it = builders_.find(name);
  if (it == builders_.end()) {
    Log::Error(fmt::format("Scene '{}' couldn't be loaded because it is not registered.", name));
    return;
  }
  SceneManager::Builder builder = it->second;
  auto old = std::move(active_);
  active_ = std::make_unique<Scene>(name);
  for (int round = 0; round < 64 && !old->roots_.empty(); ++round) {
    auto roots = old->roots_;
    for (auto& root : roots) DestroySceneObject(*root);
  }
  old.reset();

  SuspendWakes();
  Guard([&] { builder(*active_); });
  ResumeWakes();
  auto handlers = loadedHandlers_;
  for (auto& entry : handlers) Guard([&] { entry.second(*active_); });
}

int Runtime::AddSceneLoadedHandler(std::function<void(Scene&)> handler) {
  int id = nextLoadedHandler_++;
  loadedHandlers_.emplace_back(id, std::move(handler));
  return id;
}

void Runtime::RemoveSceneLoadedHandler(int id) {
  std::erase_if(loadedHandlers_, [id](const auto& h) { return h.first == id; });
}

void Runtime::KeepAcrossLoads(Object& object) {
  SceneObject* target = dynamic_cast<SceneObject*>(&object);
  if (auto* component = dynamic_cast<Component*>(&object)) target = component->sceneObject();
  if (!IsAlive(target)) return;
  if (target->isTemplate()) {
    Log::Warning("DontDestroyOnLoad doesn't apply to template objects: they are in no scene.");
    return;
  }
  if (target->transform()->parent()) {
    Log::Warning("DontDestroyOnLoad only works for root scene objects.");
    return;
  }
  if (target->scene_ == kept_.get()) return;
  Ref<SceneObject> keep = RefOf(target);
  RemoveRoot(*target);
  target->scene_ = kept_.get();
  kept_->EditRoots().push_back(keep);
  RefreshActivity(*target, true);
}

void Runtime::AddRoot(const Ref<SceneObject>& object) {
  object->scene_ = active_.get();
  active_->EditRoots().push_back(object);
}

void Runtime::RemoveRoot(SceneObject& object) {
  if (!object.scene_) return;
  auto& roots = object.scene_->EditRoots();
  std::erase_if(roots, [&](const Ref<SceneObject>& r) { return r.get() == &object; });
  object.scene_ = nullptr;
}

void Runtime::ForEachObject(const std::function<bool(SceneObject&)>& visit) const {
  std::function<bool(SceneObject&)> walk = [&](SceneObject& object) {
    if (!visit(object)) return false;
    Transform* t = object.transform();
    for (int i = 0; t && i < t->childCount(); ++i)
      if (!walk(*t->GetChild(i)->sceneObject())) return false;
    return true;
  };
  // The roots as the walk starts, in a list kept across calls (a walk from inside a visit
  // takes its own), so a steady frame's walks do not allocate.
  if (rootWalks_.size() <= rootWalking_) rootWalks_.emplace_back();
  std::vector<Ref<SceneObject>>& roots = rootWalks_[rootWalking_++];
  struct Leave {
    std::size_t& walking;
    std::vector<Ref<SceneObject>>& roots;
    ~Leave() {
      roots.clear();
      --walking;
    }
  } leave{rootWalking_, roots};
  for (Scene* scene : {active_.get(), kept_.get()}) {
    roots.assign(scene->roots_.begin(), scene->roots_.end());
    for (auto& root : roots)
      if (!walk(*root)) return;
  }
}

bool Runtime::WalksBefore(const Component& a, const Component& b) const {
  const SceneObject* objectA = a.owner_;
  const SceneObject* objectB = b.owner_;
  if (objectA == objectB) {
    for (const auto& c : objectA->components_) {
      if (c.get() == &a) return &a != &b;
      if (c.get() == &b) return false;
    }
    return false;
  }
  auto depthOf = [](const Transform* t) {
    int depth = 0;
    for (; t->parent(); t = t->parent()) ++depth;
    return depth;
  };
  const Transform* x = objectA->transform();
  const Transform* y = objectB->transform();
  int depthA = depthOf(x), depthB = depthOf(y);
  for (int d = depthA; d > depthB; --d) x = x->parent();
  for (int d = depthB; d > depthA; --d) y = y->parent();
  // One is the other's ancestor: the walk meets an object before what is under it.
  if (x == y) return depthA < depthB;
  while (x->parent() != y->parent()) {
    x = x->parent();
    y = y->parent();
  }
  if (!x->parent()) {
    // Roots of two scenes: the active one's first, then the kept one's.
    const Scene* sceneX = x->sceneObject()->scene_;
    const Scene* sceneY = y->sceneObject()->scene_;
    if (sceneX != sceneY) {
      auto rank = [&](const Scene* scene) {
        return scene == active_.get() ? 0 : scene == kept_.get() ? 1 : 2;
      };
      if (rank(sceneX) != rank(sceneY)) return rank(sceneX) < rank(sceneY);
      return std::less<const Scene*>()(sceneX, sceneY);
    }
  }
  return x->GetSiblingIndex() < y->GetSiblingIndex();
}

// --- engine events ---

void Runtime::CollectBehaviours(SceneObject& root, bool onlyActive,
                                std::vector<Ref<Behaviour>>& out) {
  if (onlyActive && !root.activeSelf()) return;
  for (auto& component : root.components_)
    if (auto b = std::dynamic_pointer_cast<Behaviour>(component)) out.push_back(std::move(b));
  Transform* t = root.transform();
  for (int i = 0; t && i < t->childCount(); ++i)
    CollectBehaviours(*t->GetChild(i)->sceneObject(), onlyActive, out);
}

void Runtime::WakeAndEnable(Behaviour& b) {
  auto inPlay = [&] {
    return !b.destroyed() && !b.dying_ && b.owner_ && !b.owner_->dying_ &&
           b.owner_->activeInHierarchy();
  };
  if (!inPlay() || !ShouldRun(b)) return;
  Ref<Behaviour> keep = RefOf(&b);
  if (suspended_ > 0) {
    deferredWakes_.push_back(keep);
    return;
  }
  if (!b.awoken_) {
    b.awoken_ = true;
    Guard([&] { b.Awake(); });
  }
  if (b.live_ || !b.enabled_ || !inPlay()) return;
  b.live_ = true;
  Join(b);
  Guard([&] { b.OnEnable(); });
  if (b.live_ && !b.started_) pendingStarts_.push_back(keep);
}

void Runtime::Disable(Behaviour& b) {
  if (!b.live_) return;
  Ref<Behaviour> keep = RefOf(&b);
  b.live_ = false;
  Leave(b);
  Guard([&] { b.OnDisable(); });
}

void Runtime::Join(Behaviour& b) {
  LiveEntry entry{OrderOf(b), b.sequence(), b.GetType().phases, RefOf(&b)};
  if (live_.empty() || RunsBefore(live_.back(), entry))
    live_.push_back(std::move(entry));
  else
    liveJoined_.push_back(std::move(entry));
}

void Runtime::Leave(Behaviour& b) {
  // While a walk is under way its pointers must stay good: it keeps the handle.
  auto drop = [&](Ref<Behaviour>& held) {
    if (walking_ > 0)
      walkKept_.push_back(std::move(held));
    else
      held.reset();
  };
  const LiveEntry key{OrderOf(b), b.sequence(), 0, nullptr};
  auto it =
      std::lower_bound(live_.begin(), live_.end(), key,
                       [](const LiveEntry& e, const LiveEntry& k) { return RunsBefore(e, k); });
  if (it != live_.end() && it->behaviour.get() == &b) {
    drop(it->behaviour);
    ++liveLeft_;
    return;
  }
  for (auto joined = liveJoined_.begin(); joined != liveJoined_.end(); ++joined) {
    if (joined->behaviour.get() != &b) continue;
    drop(joined->behaviour);
    liveJoined_.erase(joined);
    return;
  }
}

void Runtime::SettleLive() {
  if (liveJoined_.empty() && liveLeft_ == 0) return;
  std::sort(liveJoined_.begin(), liveJoined_.end(),
            [](const LiveEntry& a, const LiveEntry& b) { return RunsBefore(a, b); });
  liveMerged_.clear();
  liveMerged_.reserve(live_.size() - liveLeft_ + liveJoined_.size());
  auto joined = liveJoined_.begin();
  for (LiveEntry& entry : live_) {
    if (!entry.behaviour) continue;
    for (; joined != liveJoined_.end() && RunsBefore(*joined, entry); ++joined)
      liveMerged_.push_back(std::move(*joined));
    liveMerged_.push_back(std::move(entry));
  }
  for (; joined != liveJoined_.end(); ++joined) liveMerged_.push_back(std::move(*joined));
  live_.swap(liveMerged_);
  liveMerged_.clear();
  liveJoined_.clear();
  liveLeft_ = 0;
}

std::vector<Ref<Behaviour>> Runtime::LiveSnapshot() {
  SettleLive();
  std::vector<Ref<Behaviour>> snapshot;
  snapshot.reserve(live_.size());
  for (const LiveEntry& entry : live_) snapshot.push_back(entry.behaviour);
  return snapshot;
}

void Runtime::ActivateSubtree(SceneObject& root) {
  std::vector<Ref<Behaviour>> list;
  CollectBehaviours(root, true, list);
  SortByOrder(list);
  for (auto& b : list) WakeAndEnable(*b);
}

void Runtime::DeactivateSubtree(SceneObject& root) {
  std::vector<Ref<Behaviour>> list;
  CollectBehaviours(root, false, list);
  for (auto& b : list) Disable(*b);
}

void Runtime::ResumeWakes() {
  if (--suspended_ > 0) return;
  auto list = std::move(deferredWakes_);
  deferredWakes_.clear();
  SortByOrder(list);
  for (auto& b : list) WakeAndEnable(*b);
}

void Runtime::DestroySceneObject(SceneObject& object) {
  if (object.destroyed() || object.dying_) return;
  std::vector<Ref<SceneObject>> subtree;
  CollectSubtree(object, subtree);
  for (auto& s : subtree) {
    s->dying_ = true;
    for (auto& c : s->components_) c->dying_ = true;
  }
  for (auto& s : subtree) {
    auto components = s->components_;
    for (auto& c : components)
      if (auto* b = dynamic_cast<Behaviour*>(c.get())) Disable(*b);
  }
  for (auto& s : subtree) {
    auto components = s->components_;
    for (auto& c : components)
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->awoken_)
        Guard([&] { b->OnDestroy(); });
  }
  if (Transform* parent = object.transform()->parent()) {
    auto& siblings = parent->children_;
    std::erase_if(siblings, [&](const Ref<SceneObject>& s) { return s.get() == &object; });
    parent->ChildrenChanged();
    object.transform()->SetParentLink(nullptr);
  } else {
    RemoveRoot(object);
  }
  for (auto& s : subtree) {
    s->activeInHierarchy_ = false;
    for (auto& c : s->components_) {
      c->MarkDestroyed();
      c->OnObjectDestroyed();
      c->owner_ = nullptr;
    }
    s->transform_->children_.clear();
    s->transform_->ChildrenChanged();
    s->transform_->SetParentLink(nullptr);
    s->transform_ = nullptr;
    s->components_.clear();
    s->MarkDestroyed();
    s->OnObjectDestroyed();
  }
}

void Runtime::DestroyComponent(Component& component) {
  if (component.destroyed() || component.dying_) return;
  if (dynamic_cast<Transform*>(&component)) {
    Log::Error("Destroying the transform component is not permitted; destroy the scene object.");
    return;
  }
  Ref<Component> keep = RefOf(&component);
  component.dying_ = true;
  if (auto* b = dynamic_cast<Behaviour*>(&component)) {
    Disable(*b);
    if (b->awoken_) Guard([&] { b->OnDestroy(); });
  }
  if (component.owner_) component.owner_->RemoveComponent(&component);
  component.MarkDestroyed();
  component.OnObjectDestroyed();
  component.owner_ = nullptr;
}

void Runtime::ParentChanged(SceneObject& object, Transform* oldParent, Transform* newParent,
                            bool wasActive) {
  Ref<SceneObject> keep = RefOf(&object);
  bool nowActive = object.activeInHierarchy();
  if (wasActive && !nowActive) DeactivateSubtree(object);
  if (!wasActive && nowActive) ActivateSubtree(object);
  std::vector<Ref<Behaviour>> moved;
  CollectBehaviours(object, false, moved);
  for (auto& b : moved)
    if (b->live_) Guard([&] { b->OnTransformParentChanged(); });
  for (Transform* parent : {oldParent, newParent}) {
    if (!parent || !parent->sceneObject()) continue;
    auto components = parent->sceneObject()->components_;
    for (auto& c : components)
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->live_)
        Guard([&] { b->OnTransformChildrenChanged(); });
  }
}

void Runtime::RefreshActivity(SceneObject& object, bool moved) {
  Transform* t = object.transform_;
  Transform* parent = t ? t->parent() : nullptr;
  const bool active = object.activeSelf_ && !object.template_ && !object.destroyed() && t &&
                      (!parent || parent->sceneObject()->activeInHierarchy_);
  if (active == object.activeInHierarchy_ && !moved) return;
  object.activeInHierarchy_ = active;
  for (const auto& c : object.components_) c->OnPlacementChanged();
  if (!t) return;
  for (const auto& child : t->children_) RefreshActivity(*child, moved);
}

void Runtime::QueueDestroy(Ref<Object> object, float delay) {
  pendingDestroys_.push_back({std::move(object), clock.time + std::max(0.0f, delay)});
}

// --- frame phases ---

void Runtime::FlushStarts() {
  while (!pendingStarts_.empty()) {
    auto batch = std::move(pendingStarts_);
    pendingStarts_.clear();
    SortByOrder(batch);
    for (auto& b : batch) {
      if (b->started_ || !b->live_ || b->destroyed() || !ShouldRun(*b)) continue;
      b->started_ = true;
      Guard([&] { b->Start(); });
    }
  }
}

template <class F>
void Runtime::ForEachLive(uint8_t phase, F&& visit) {
  if (walks_.size() <= walking_) walks_.emplace_back();
  std::vector<Behaviour*>& list = walks_[walking_++];
  SettleLive();
  list.clear();
  for (const LiveEntry& entry : live_)
    if (entry.phases & phase) list.push_back(entry.behaviour.get());
  struct EndWalk {
    Runtime& runtime;
    std::vector<Behaviour*>& list;
    ~EndWalk() {
      list.clear();
      if (--runtime.walking_ == 0 && !runtime.walkKept_.empty()) {
        // Letting go may free behaviours; nothing walks any more.
        std::vector<Ref<Behaviour>> kept;
        kept.swap(runtime.walkKept_);
      }
    }
  } endWalk{*this, list};
  for (Behaviour* b : list) visit(*b);
}

void Runtime::RunFixedUpdates() {
  // A tiny tolerance so that a frame of exactly one fixed step runs it.
  while (clock.fixedTime + clock.fixedDeltaTime <= clock.time + 1e-7) {
    clock.fixedTime += clock.fixedDeltaTime;
    clock.inFixedStep = true;
    FlushStarts();
    ForEachLive(kFixedUpdatePhase, [&](Behaviour& b) {
      if (b.live_ && b.started_ && ShouldRun(b)) Guard([&] { b.FixedUpdate(); });
    });
    clock.inFixedStep = false;
  }
}

void Runtime::RunUpdates() {
  FlushStarts();
  ForEachLive(kUpdatePhase, [&](Behaviour& b) {
    if (b.live_ && b.started_ && ShouldRun(b)) Guard([&] { b.Update(); });
  });
}

void Runtime::RunLateUpdates() {
  FlushStarts();
  ForEachLive(kLateUpdatePhase, [&](Behaviour& b) {
    if (b.live_ && b.started_ && ShouldRun(b)) Guard([&] { b.LateUpdate(); });
  });
}

void Runtime::RunEndOfFrame() {
  std::vector<PendingDestroy> due;
  std::vector<PendingDestroy> later;
  for (auto& entry : pendingDestroys_)
    (entry.due <= clock.time ? due : later).push_back(std::move(entry));
  pendingDestroys_ = std::move(later);
  for (auto& entry : due)
    if (IsAlive(entry.object)) Guard([&] { Object::DestroyImmediate(entry.object); });
  if (pendingLoad_) {
    std::string name = std::move(*pendingLoad_);
    pendingLoad_.reset();
    LoadSceneNow(name);
  }
}

void Runtime::BroadcastFocus(bool focus) {
  for (auto& b : LiveSnapshot())
    if (b->live_ && ShouldRun(*b)) Guard([&] { b->OnApplicationFocus(focus); });
}

void Runtime::BroadcastPause(bool pause) {
  for (auto& b : LiveSnapshot())
    if (b->live_ && ShouldRun(*b)) Guard([&] { b->OnApplicationPause(pause); });
}

void Runtime::SendPauseToRoots(bool pause) {
  std::vector<Ref<SceneObject>> roots = active_->rootObjects();
  roots.insert(roots.end(), kept_->rootObjects().begin(), kept_->rootObjects().end());
  for (auto& root : roots) {
    if (!IsAlive(root) || !root->activeSelf()) continue;
    auto components = root->components();
    for (auto& c : components) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b && IsAlive(b) && b->awoken_ && ShouldRun(*b))
        Guard([&] { b->OnApplicationPause(pause); });
    }
  }
}

void Runtime::BroadcastQuit() {
  for (auto& b : LiveSnapshot())
    if (b->live_ && ShouldRun(*b)) Guard([&] { b->OnApplicationQuit(); });
}

}  // namespace engine
