#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"

namespace engine {

class SceneObject;

// A loaded scene: its name and its root objects, in the order they were made.
class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<Ref<SceneObject>>& rootObjects() const { return roots_; }
  int rootCount() const { return static_cast<int>(roots_.size()); }
  // Changes whenever the roots of a scene or the children of a transform change (a move in
  // the hierarchy, a new sibling order, a destroy).
  static uint64_t hierarchyVersion() { return listVersion_; }

 private:
  friend class Runtime;
  friend class SceneObject;
  friend class Transform;
  // The root list for a change: every change goes through here, so that the roots'
  // sibling indices are numbered again.
  std::vector<Ref<SceneObject>>& EditRoots() {
    rootsVersion_ = NextListVersion();
    return roots_;
  }
  // A fresh version for a changed list of roots or children.
  static uint64_t NextListVersion() { return ++listVersion_; }
  static uint64_t listVersion_;

  std::string name_;
  std::vector<Ref<SceneObject>> roots_;
  uint64_t rootsVersion_ = NextListVersion();
};

// Scenes by name. A scene is a builder that makes its objects; loading takes
// effect at the end of the frame, destroying the root objects not kept across loads.
class SceneManager {
 public:
  using Builder = std::function<void(Scene&)>;

  static void Register(std::string name, Builder builder);
  static bool IsRegistered(std::string_view name);
  // Asks for the scene to load at the end of this frame; false (and an error logged) for an
  // unknown name.
  static bool LoadScene(std::string_view name);
  static Scene& GetActiveScene();
  // Called after each scene load, with the scene that was loaded.
  static int AddLoadedHandler(std::function<void(Scene&)> handler);
  static void RemoveLoadedHandler(int id);
};

}  // namespace engine
