#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ordered_map.h"
#include "engine/render/sprite.h"
#include "resources/asset_bundle_util.h"

namespace krodu {

// Sprite frames by name, whatever asset file holds them, and which names came from
// which file. Names are global: a sprite registered later under a name replaces the
// earlier one. The cache holds references only; the sprites belong to their bundles.
// All static; main thread only.
class SpriteAtlasManager {
 public:
  // The names registered from one file, in registration order.
  class FrameNames {
   public:
    void Add(const std::string& name) {
      if (members_.insert(name).second) order_.push_back(name);
    }
    bool Contains(const std::string& name) const { return members_.count(name) > 0; }
    const std::vector<std::string>& names() const { return order_; }
    std::size_t size() const { return order_.size(); }

   private:
    std::vector<std::string> order_;
    std::unordered_set<std::string> members_;
  };

  static OrderedMap<std::string, engine::Ref<engine::Sprite>> spriteFramesCache;
  // A file is cached while it has an entry here, even an empty one.
  static OrderedMap<std::string, FrameNames> spriteFrameNamesCache;

  // The sprites among the objects under their names; the file's name set is made anew.
  // Nothing at all for none or no objects.
  static void AddSpriteFrames(
      const std::optional<std::string>& spriteAtlasFilePath,
      const std::optional<std::vector<engine::Ref<engine::Object>>>& objects);
  // Loads the file with all its sub-assets (AssetBundleUtil::LoadAllAsset) and registers
  // them; cb(path) once done, at once for a cached file, also when the load failed.
  static void AddSpriteFramesWithFile(const std::optional<std::string>& spriteAtlasFilePath,
                                      bool asyc, const AssetBundleLoadResultCallback& cb);
  static engine::Ref<engine::Sprite> GetSprite(const std::optional<std::string>& spriteFrameName);
  // Drops the file's names from the frames (also where a later file registered the same
  // name) and forgets the file; false when it is not cached.
  static bool RemoveSpriteFramesFromFile(const std::optional<std::string>& spriteAtlasFilePath);
  // Removes every cached file the pattern matches anywhere; how many. `options` are the
  // scripts' regular-expression options (RegexFlags). Raises for a pattern that does not
  // compile.
  static int RemoveSpriteFramesFromFileByPattern(const std::string& filePattern, int options);
  static const OrderedMap<std::string, FrameNames>& GetSpriteFrameNamesCache() {
    return spriteFrameNamesCache;
  }
  static std::vector<std::string> GetSpriteFilesInCache();
  static std::vector<std::string> GetSpriteFilesInCacheByPattern(const std::string& filePattern,
                                                                 int options);
  static void Clear();
  // Drops the frames whose sprite is gone (its bundle unloaded with its objects); how
  // many. The files keep their name sets.
  static int RemoveInvalidSpriteFrames();

  // The scripts' regular-expression option values, as Regex flags: IgnoreCase 1,
  // Multiline 2, ExplicitCapture 4, Compiled 8, Singleline 16, IgnorePatternWhitespace
  // 32, RightToLeft 64, ECMAScript 256 (with IgnoreCase, Multiline and Compiled only),
  // CultureInvariant 512. Compiling, the direction and the culture change nothing for a
  // search anywhere in a path. Raises for any other value.
  static uint32_t RegexFlags(int options);
  enum RegexOptions {
    None = 0,
    IgnoreCase = 1,
    Multiline = 2,
    ExplicitCapture = 4,
    Compiled = 8,
    Singleline = 16,
    IgnorePatternWhitespace = 32,
    RightToLeft = 64,
    ECMAScript = 256,
    CultureInvariant = 512,
  };
};

}  // namespace krodu
