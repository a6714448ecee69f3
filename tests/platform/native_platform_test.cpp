// The system's own backend, on whatever system the tests run (natively or under Wine).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace kelvanor::platform {
namespace {

TEST(NativePlatform, SecondCreationOfANamedMutexSeesThatItExists) {
  Platform& os = native_platform();
  const std::string name = "KelvanorTestMutex-" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(&os));
  MutexResult first = os.create_named_mutex(name);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.last_error, 0u);
  MutexResult second = os.create_named_mutex(name);
  EXPECT_EQ(second.last_error, ALREADY_EXISTS_ERROR);
}

TEST(NativePlatform, FindsNoWindowWithAnUnusedTitle) {
  EXPECT_EQ(native_platform().find_window("Kelvanor test: no window has this title"), 0u);
}

}  // namespace
}  // namespace kelvanor::platform
