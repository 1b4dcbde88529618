#include "engine/render/sorting_layer.h"

#include <mutex>

namespace engine {

namespace {

struct Layers {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> list{{0, "Default"}};
  int nextId = 1;
};

Layers& All() {
  static Layers layers;
  return layers;
}

}  // namespace

int SortingLayer::NameToID(std::string_view name) {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  for (const auto& [id, n] : l.list)
    if (n == name) return id;
  return 0;
}

std::string SortingLayer::IDToName(int id) {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  for (const auto& [i, n] : l.list)
    if (i == id) return n;
  return "";
}

bool SortingLayer::IsValid(int id) {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  for (const auto& [i, n] : l.list)
    if (i == id) return true;
  return false;
}

int SortingLayer::Add(std::string name) {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  for (const auto& [id, n] : l.list)
    if (n == name) return id;
  int id = l.nextId++;
  l.list.emplace_back(id, std::move(name));
  return id;
}

int SortingLayer::GetLayerValueFromID(int id) {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  for (std::size_t i = 0; i < l.list.size(); ++i)
    if (l.list[i].first == id) return static_cast<int>(i);
  return 0;
}

std::vector<std::string> SortingLayer::layers() {
  auto& l = All();
  std::lock_guard lock(l.mutex);
  std::vector<std::string> out;
  for (const auto& [id, n] : l.list) out.push_back(n);
  return out;
}

}  // namespace engine
