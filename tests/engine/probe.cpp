#include "probe.h"

namespace testing_support {

KRODU_DEFINE_TYPE(Probe, "Tests.Probe")
KRODU_DEFINE_TYPE(EarlyProbe, "Tests.EarlyProbe", {.executionOrder = -100})
KRODU_DEFINE_TYPE(LateProbe, "Tests.LateProbe", {.executionOrder = 100})
KRODU_DEFINE_TYPE(EditProbe, "Tests.EditProbe", {.executeInEditMode = true})

std::vector<std::string>& Probe::journal() {
  static std::vector<std::string> j;
  return j;
}

bool& Probe::journalFixedSteps() {
  static bool on = false;
  return on;
}

}  // namespace testing_support
