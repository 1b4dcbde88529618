#include "engine/core/kind_areas.h"

#include <mutex>

namespace engine {

namespace {
struct Areas {
  std::mutex mutex;
  std::vector<KindArea> list;
};
Areas& areas() {
  static Areas* a = new Areas();
  return *a;
}
}  // namespace

void AddKindArea(KindArea area) {
  std::lock_guard lock(areas().mutex);
  areas().list.push_back(area);
}

std::vector<KindArea> KindAreas() {
  std::lock_guard lock(areas().mutex);
  return areas().list;
}

}  // namespace engine
