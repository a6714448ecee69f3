// The real backend's registry calls on the current user's keys, checked with the
// registry API called directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

platform::Platform& os() { return platform::native_platform(); }

class Registry : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(key_).c_str()); }

  void store(const std::string& name, const std::string& value) {
    const platform::KeyResult created = os().create_key(key_);
    ASSERT_TRUE(created.status.ok) << created.status.error.message;
    const platform::Status set = os().set_string_value(created.key, name, value);
    EXPECT_TRUE(set.ok) << set.error.message;
    EXPECT_TRUE(os().close_key(created.key).ok);
  }

  platform::ValueResult load(const std::string& name) {
    const platform::KeyResult opened = os().open_key(key_, platform::RegistryAccess::read);
    if (!opened.status) return {opened.status, false, {}};
    platform::ValueResult value = os().query_value(opened.key, name);
    EXPECT_TRUE(os().close_key(opened.key).ok);
    return value;
  }

  // written past the backend, for the types it does not write itself
  void store_raw(const std::string& name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(key_).c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExW(key, to_wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }

  const std::string key_ = "Software\\KelvanorTests\\" + unique_suffix();
};

struct StringCase {
  const char* name;
  std::string value;
};

class RegistryRoundTrip : public Registry, public ::testing::WithParamInterface<StringCase> {};

TEST_P(RegistryRoundTrip, StoredAsRegSzWithItsZeroAndReadBack) {
  store("ID", GetParam().value);

  const platform::ValueResult value = load("ID");

  EXPECT_TRUE(value.status.ok) << value.status.error.message;
  EXPECT_TRUE(value.is_string);
  EXPECT_EQ(value.text, GetParam().value);
  DWORD type = 0;
  DWORD bytes = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, to_wide(key_).c_str(), L"ID", RRF_RT_ANY | RRF_NOEXPAND,
                         &type, nullptr, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, (to_wide(GetParam().value).size() + 1) * sizeof(wchar_t));
}

INSTANTIATE_TEST_SUITE_P(
    Win32, RegistryRoundTrip,
    ::testing::Values(StringCase{"ascii", "player1"},
                      StringCase{"non_ascii", "Spieler Ö Прогон 龍 🐉"}, StringCase{"empty", ""},
                      StringCase{"longer_than_a_small_buffer", std::string(5000, 'k')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, CreateMakesTheMissingParents) {
  const std::string deep = key_ + "\\Drakmar\\Config";
  const platform::KeyResult created = os().create_key(deep);
  ASSERT_TRUE(created.status.ok) << created.status.error.message;
  os().close_key(created.key);

  HKEY parent = nullptr;
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key_ + "\\Drakmar").c_str(), 0, KEY_READ, &parent),
      ERROR_SUCCESS);
  if (parent) RegCloseKey(parent);
}

TEST_F(Registry, MissingKeyAndMissingValueAreNotFound) {
  const platform::KeyResult missing_key =
      os().open_key(key_ + "\\Nothing", platform::RegistryAccess::read);
  store("ID", "player1");
  const platform::ValueResult missing_value = load("Password");

  EXPECT_FALSE(missing_key.status.ok);
  EXPECT_EQ(missing_key.status.error.code, platform::NOT_FOUND_ERROR);
  EXPECT_FALSE(missing_key.status.error.message.empty());
  EXPECT_FALSE(missing_value.status.ok);
  EXPECT_EQ(missing_value.status.error.code, platform::NOT_FOUND_ERROR);
  EXPECT_FALSE(missing_value.status.error.message.empty());
}

// The Linux store refuses the same, so that code tried there behaves here.
TEST_F(Registry, AccessIsThatOfTheOpening) {
  store("ID", "player1");
  const platform::KeyResult reading = os().open_key(key_, platform::RegistryAccess::read);
  const platform::KeyResult writing = os().create_key(key_);
  ASSERT_TRUE(reading.status.ok && writing.status.ok);

  const platform::Status set = os().set_string_value(reading.key, "ID", "player2");
  const platform::ValueResult queried = os().query_value(writing.key, "ID");
  os().close_key(reading.key);
  os().close_key(writing.key);

  EXPECT_EQ(set.error.code, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(queried.status.error.code, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
}

struct RawCase {
  const char* name;
  DWORD type;
  std::vector<wchar_t> data;  // written as it is, zeros included or not
  std::size_t units;          // how many of them are written; 0 for all
  bool is_string;
  std::string text;
};

class RegistryOtherWriters : public Registry, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RegistryOtherWriters, ReadsWhatOtherProgramsStore) {
  const RawCase& c = GetParam();
  const std::size_t units = c.units ? c.units : c.data.size();
  store_raw("Value", c.type, c.data.data(), static_cast<DWORD>(units * sizeof(wchar_t)));

  const platform::ValueResult value = load("Value");

  EXPECT_TRUE(value.status.ok) << value.status.error.message;
  EXPECT_EQ(value.is_string, c.is_string);
  EXPECT_EQ(value.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, RegistryOtherWriters,
    ::testing::Values(
        // a DWORD of 1024 seen as two UTF-16 units
        RawCase{"dword", REG_DWORD, {0x0400, 0x0000}, 0, false, ""},
        RawCase{"expand_sz_unexpanded", REG_EXPAND_SZ, {L'%', L'X', L'%', 0}, 0, true, "%X%"},
        // the system adds a zero that was left out when one follows in memory, so none does
        RawCase{"sz_without_its_zero", REG_SZ, {L'a', L'b', L'c'}, 2, true, "ab"},
        RawCase{"sz_with_two_zeros", REG_SZ, {L'a', L'b', 0, 0}, 0, true, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor::wintest
