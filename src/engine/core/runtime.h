#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/post_queue.h"
#include "engine/core/scene.h"

namespace engine {

class SceneObject;

// The state of the running engine and the rules of its engine events: which
// behaviours are live, which wait for their start, what is to be destroyed, which
// scene loads next. The frame loop (Player) drives it; everything else reaches it
// through the engine's public classes.
class Runtime {
 public:
  static Runtime& Get();
  // Destroys every object (their disable and destroy events run) and starts afresh.
  static void Reset();
  // Engine state kept outside the runtime (open bundles, ...) ends with each reset.
  static void AddResetHook(std::function<void()> hook);

  // --- time ---
  struct Clock {
    double time = 0;  // game time
    double unscaledTime = 0;
    float deltaTime = 0;
    float unscaledDeltaTime = 0;
    double fixedTime = 0;
    float fixedDeltaTime = 0.02f;
    float maximumDeltaTime = 1.0f / 3.0f;
    float timeScale = 1;
    int frameCount = 0;
    bool inFixedStep = false;
  };
  Clock clock;
  bool playing = true;

  // --- scenes ---
  Scene& activeScene() { return *active_; }
  Scene& keptScene() { return *kept_; }
  void RegisterScene(std::string name, SceneManager::Builder builder);
  bool IsSceneRegistered(std::string_view name) const;
  bool RequestSceneLoad(std::string_view name);
  // Loads a scene now: used for the first scene and at the end of a frame.
  void LoadSceneNow(const std::string& name);
  int AddSceneLoadedHandler(std::function<void(Scene&)> handler);
  void RemoveSceneLoadedHandler(int id);
  void KeepAcrossLoads(Object& object);
  void AddRoot(const Ref<SceneObject>& object);
  void RemoveRoot(SceneObject& object);
  // Pre-order walk of every loaded scene's objects (kept ones last).
  void ForEachObject(const std::function<bool(SceneObject&)>& visit) const;
  // Whether that walk meets `a` before `b` (components of one object in component order).
  // Both must be on objects in a scene.
  bool WalksBefore(const Component& a, const Component& b) const;

  // --- engine events ---
  void WakeAndEnable(Behaviour& behaviour);
  void Disable(Behaviour& behaviour);
  void ActivateSubtree(SceneObject& root);
  void DeactivateSubtree(SceneObject& root);
  void DestroySceneObject(SceneObject& object);
  void DestroyComponent(Component& component);
  void ParentChanged(SceneObject& object, Transform* oldParent, Transform* newParent,
                     bool wasActive);
  // Recomputes the kept active-in-hierarchy flags under `object`. The components of each
  // object whose flag flipped hear of it; with `moved` (the subtree changed its place in
  // the hierarchy), those of every object under it do.
  void RefreshActivity(SceneObject& object, bool moved);
  void QueueDestroy(Ref<Object> object, float delay);

  // Frame phases, in the order the frame loop calls them.
  void FlushStarts();
  void RunFixedUpdates();
  void RunUpdates();
  void RunLateUpdates();
  void RunEndOfFrame();
  void BroadcastFocus(bool focus);
  void BroadcastPause(bool pause);
  // The pause event as a message sent to each active root object: the behaviours on the
  // roots of the loaded scenes receive it, their children do not.
  void SendPauseToRoots(bool pause);
  void BroadcastQuit();

  // Engine calls into behaviours go through here: an escaping error is logged.
  template <class F>
  static void Guard(F&& call) noexcept;

  std::size_t liveBehaviourCount() const { return live_.size() - liveLeft_ + liveJoined_.size(); }
  uint64_t NextSequence() { return ++sequence_; }
  std::shared_ptr<PostQueue> postQueue() const { return postQueue_; }

  // While a scene is built, wakes wait until the whole scene is there.
  void SuspendWakes() { ++suspended_; }
  void ResumeWakes();

 private:
  Runtime();
  void DestroyAll();
  // The live behaviours in execution order.
  std::vector<Ref<Behaviour>> LiveSnapshot();
  // Calls `visit` for each behaviour live as the walk starts whose kind handles `phase`
  // (a HandlerPhase). The frame phases walk this way: the list is kept across frames, so a
  // steady frame does not allocate (a walk started from inside another takes the next
  // list).
  template <class F>
  void ForEachLive(uint8_t phase, F&& visit);
  bool ShouldRun(const Behaviour& behaviour) const;
  void CollectBehaviours(SceneObject& root, bool onlyActive, std::vector<Ref<Behaviour>>& out);

  std::unique_ptr<Scene> active_;
  std::unique_ptr<Scene> kept_;
  std::map<std::string, SceneManager::Builder, std::less<>> builders_;
  std::optional<std::string> pendingLoad_;
  std::vector<std::pair<int, std::function<void(Scene&)>>> loadedHandlers_;
  int nextLoadedHandler_ = 1;

  // The live behaviours. A behaviour joins at the end of `live_` when it runs after all
  // of it (a new behaviour of the latest order), else in `liveJoined_`; one that leaves
  // empties its entry. The next walk merges the joined ones in and drops the empty
  // entries, in one pass, so that making or dropping many behaviours in a frame does not
  // move the whole list each time.
  struct LiveEntry {
    int order;
    uint64_t sequence;
    uint8_t phases;            // its kind's HandlerPhase bits
    Ref<Behaviour> behaviour;  // none once it has left
  };
  void Join(Behaviour& behaviour);
  void Leave(Behaviour& behaviour);
  void SettleLive();
  std::vector<LiveEntry> live_;  // sorted by (execution order, sequence)
  std::size_t liveLeft_ = 0;     // entries of `live_` emptied since the last settling
  std::vector<LiveEntry> liveJoined_;
  std::vector<LiveEntry> liveMerged_;  // the settling's scratch list
  // The walks over the live behaviours under way, each over the list as it was when it
  // began. A behaviour that leaves the list during a walk is kept in `walkKept_` until the
  // outermost walk ends, so the walks' plain pointers never outlive what they point to.
  std::deque<std::vector<Behaviour*>> walks_;
  std::size_t walking_ = 0;
  std::vector<Ref<Behaviour>> walkKept_;
  mutable std::deque<std::vector<Ref<SceneObject>>> rootWalks_;
  mutable std::size_t rootWalking_ = 0;
  std::vector<Ref<Behaviour>> pendingStarts_;
  std::vector<Ref<Behaviour>> deferredWakes_;
  struct PendingDestroy {
    Ref<Object> object;
    double due;
  };
  std::vector<PendingDestroy> pendingDestroys_;
  std::shared_ptr<PostQueue> postQueue_;
  uint64_t sequence_ = 0;
  int suspended_ = 0;
};

}  // namespace engine

#include "engine/core/error.h"

template <class F>
void engine::Runtime::Guard(F&& call) noexcept {
  try {
    call();
  } catch (...) {
    LogCurrentException();
  }
}
