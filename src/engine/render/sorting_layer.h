#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The sorting layers of the project, by id and name; "Default" (id 0) always exists.
class SortingLayer {
 public:
  static int NameToID(std::string_view name);  // 0 for an unknown name
  static std::string IDToName(int id);         // "" for an unknown id
  static bool IsValid(int id);
  // Adds a layer (or finds it) and gives its id.
  static int Add(std::string name);
  static std::vector<std::string> layers();
  // The layer's place in the list (its sorting rank); 0 for an unknown id.
  static int GetLayerValueFromID(int id);
};

}  // namespace engine
