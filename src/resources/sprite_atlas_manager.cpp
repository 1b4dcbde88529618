#include "resources/sprite_atlas_manager.h"

#include <fmt/format.h>

#include "common/regex.h"

namespace krodu {

OrderedMap<std::string, engine::Ref<engine::Sprite>> SpriteAtlasManager::spriteFramesCache;
OrderedMap<std::string, SpriteAtlasManager::FrameNames> SpriteAtlasManager::spriteFrameNamesCache;

namespace {

std::vector<std::string> Matching(const std::string& pattern, int options) {
  Regex regex(pattern, SpriteAtlasManager::RegexFlags(options));
  std::vector<std::string> out;
  for (const auto& [path, names] : SpriteAtlasManager::spriteFrameNamesCache)
    if (regex.Search(path)) out.push_back(path);
  return out;
}

}  // namespace

uint32_t SpriteAtlasManager::RegexFlags(int options) {
  constexpr int kKnown = IgnoreCase | Multiline | ExplicitCapture | Compiled | Singleline |
                         IgnorePatternWhitespace | RightToLeft | ECMAScript | CultureInvariant;
  if (options < 0 || (options & ~kKnown) ||
      ((options & ECMAScript) && (options & ~(ECMAScript | IgnoreCase | Multiline | Compiled))))
    throw RegexError(fmt::format("regular-expression options {} are not valid", options));
  uint32_t flags = Regex::kNone;
  if (options & IgnoreCase) flags |= Regex::kIgnoreCase;
  if (options & Multiline) flags |= Regex::kMultiline;
  if (options & ExplicitCapture) flags |= Regex::kNoAutoCapture;
  if (options & Singleline) flags |= Regex::kDotAll;
  if (options & IgnorePatternWhitespace) flags |= Regex::kExtended;
  if (options & ECMAScript) flags |= Regex::kAsciiClasses;
  return flags;
}

void SpriteAtlasManager::AddSpriteFrames(
    const std::optional<std::string>& spriteAtlasFilePath,
    const std::optional<std::vector<engine::Ref<engine::Object>>>& objects) {
  if (!spriteAtlasFilePath || !objects || objects->empty()) return;
  FrameNames names;
  for (const auto& object : *objects) {
    auto sprite = std::dynamic_pointer_cast<engine::Sprite>(object);
    if (!engine::IsAlive(sprite)) continue;
    spriteFramesCache.Set(sprite->name(), sprite);
    names.Add(sprite->name());
  }
  spriteFrameNamesCache.Set(*spriteAtlasFilePath, std::move(names));
}

void SpriteAtlasManager::AddSpriteFramesWithFile(
    const std::optional<std::string>& spriteAtlasFilePath, bool asyc,
    const AssetBundleLoadResultCallback& cb) {
  if (spriteAtlasFilePath && spriteFrameNamesCache.Contains(*spriteAtlasFilePath)) {
    if (cb) cb(spriteAtlasFilePath);
    return;
  }
  if (!asyc) {
    AddSpriteFrames(spriteAtlasFilePath,
                    AssetBundleUtil::LoadAllAsset(spriteAtlasFilePath, false, nullptr));
    if (cb) cb(spriteAtlasFilePath);
    return;
  }
  AssetBundleUtil::LoadAllAsset(
      spriteAtlasFilePath, true,
      [spriteAtlasFilePath, cb](
          const std::optional<std::string>&,
          const std::optional<std::vector<engine::Ref<engine::Object>>>& all) {
        AddSpriteFrames(spriteAtlasFilePath, all);
        if (cb) cb(spriteAtlasFilePath);
      });
}

engine::Ref<engine::Sprite> SpriteAtlasManager::GetSprite(
    const std::optional<std::string>& spriteFrameName) {
  if (!spriteFrameName) return nullptr;
  const auto* sprite = spriteFramesCache.Find(*spriteFrameName);
  return sprite ? *sprite : nullptr;
}

bool SpriteAtlasManager::RemoveSpriteFramesFromFile(
    const std::optional<std::string>& spriteAtlasFilePath) {
  if (!spriteAtlasFilePath) return false;
  const FrameNames* names = spriteFrameNamesCache.Find(*spriteAtlasFilePath);
  if (!names) return false;
  for (const std::string& name : names->names()) spriteFramesCache.Remove(name);
  spriteFrameNamesCache.Remove(*spriteAtlasFilePath);
  return true;
}

int SpriteAtlasManager::RemoveSpriteFramesFromFileByPattern(const std::string& filePattern,
                                                            int options) {
  int removed = 0;
  for (const std::string& path : Matching(filePattern, options))
    removed += RemoveSpriteFramesFromFile(path) ? 1 : 0;
  return removed;
}

std::vector<std::string> SpriteAtlasManager::GetSpriteFilesInCache() {
  std::vector<std::string> out;
  for (const auto& [path, names] : spriteFrameNamesCache) out.push_back(path);
  return out;
}

std::vector<std::string> SpriteAtlasManager::GetSpriteFilesInCacheByPattern(
    const std::string& filePattern, int options) {
  return Matching(filePattern, options);
}

void SpriteAtlasManager::Clear() {
  spriteFramesCache.Clear();
  spriteFrameNamesCache.Clear();
}

int SpriteAtlasManager::RemoveInvalidSpriteFrames() {
  std::vector<std::string> dead;
  for (const auto& [name, sprite] : spriteFramesCache)
    if (!engine::IsAlive(sprite)) dead.push_back(name);
  for (const std::string& name : dead) spriteFramesCache.Remove(name);
  return static_cast<int>(dead.size());
}

}  // namespace krodu
