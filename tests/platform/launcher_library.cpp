// A stand-in for the PC launcher's library: it records the calls it receives. Built
// twice, once without QH_UserAuthentic.
#include <cstdint>
#include <string>

namespace {
std::string g_calls;
int g_authResult = 1;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QH_Open360Game() {
  g_calls += "open;";
  return 7;
}

__attribute__((visibility("default"))) int QH_OpenPayUrl(const char* url) {
  g_calls += std::string("pay ") + (url ? url : "(null)") + ";";
  return 1;
}

#ifndef LAUNCHER_WITHOUT_AUTH
__attribute__((visibility("default"))) int QH_UserAuthentic(intptr_t window) {
  g_calls += "auth " + std::to_string(window) + ";";
  return g_authResult;
}
#endif

// For the tests: what was called, and the answer of the next authentication.
__attribute__((visibility("default"))) const char* launcher_test_calls() {
  return g_calls.c_str();
}
__attribute__((visibility("default"))) void launcher_test_set_auth_result(int result) {
  g_authResult = result;
}
}
