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

// A launcher that hands over to its successor lets go of the guard first.
TEST(NativePlatform, AReleasedMutexIsFreeForTheNextCreation) {
  Platform& os = native_platform();
  const std::string name =
      "KelvanorReleasedMutex-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  ASSERT_EQ(os.create_named_mutex(name).last_error, 0u);
  ASSERT_EQ(os.create_named_mutex(name).last_error, ALREADY_EXISTS_ERROR);
  os.release_named_mutex(name);
  const MutexResult again = os.create_named_mutex(name);
  EXPECT_TRUE(again.created);
  EXPECT_EQ(again.last_error, 0u);
  os.release_named_mutex(name);
}

TEST(NativePlatform, FindsNoWindowWithAnUnusedTitle) {
  EXPECT_EQ(native_platform().find_window("Kelvanor test: no window has this title"), 0u);
}

}  // namespace
}  // namespace kelvanor::platform
