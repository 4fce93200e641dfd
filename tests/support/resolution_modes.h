// Tests of what is reached beneath a registered data root run twice: with
// the kernel's resolution (openat2, where it has it) and with the
// component-by-component walk forced, as on a kernel without it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/race_free_open.h"

namespace vantmoor::test_support {

// The parameter is true for the forced walk. A fixture that has a SetUp of
// its own calls this one first and returns when the test was skipped.
class ResolutionModeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifdef VANTMOOR_TESTING
    platform::force_component_walk(GetParam());
#else
    if (GetParam())
      GTEST_SKIP() << "the walk can be forced only in a test build";
#endif
  }
  void TearDown() override {
#ifdef VANTMOOR_TESTING
    platform::force_component_walk(false);
#endif
  }
};

inline std::string resolution_mode_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ForcedWalk" : "Kernel";
}

}  // namespace vantmoor::test_support
