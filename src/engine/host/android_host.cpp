#include "engine/host/android_host.h"

#include <mutex>

namespace engine::host {

namespace {
std::mutex& HostMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<AndroidHost>& Slot() {
  static std::shared_ptr<AndroidHost> host = std::make_shared<AbsentAndroidHost>();
  return host;
}
}  // namespace

AndroidHost& AndroidHost::Current() {
  std::lock_guard lock(HostMutex());
  return *Slot();
}

void AndroidHost::Install(std::shared_ptr<AndroidHost> host) {
  std::lock_guard lock(HostMutex());
  Slot() = host ? std::move(host) : std::make_shared<AbsentAndroidHost>();
}

}  // namespace engine::host
