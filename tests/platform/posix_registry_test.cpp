// The Linux backend's registry: the per-user JSON file that stands for HKEY_CURRENT_USER.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace kelvanor::platform {
namespace {

using posixtest::read_file;
using posixtest::ScopedEnvironment;
using posixtest::TempFolder;
using posixtest::write_file;

Platform& os() { return native_platform(); }

const std::string CONFIG_KEY = "Software\\KelvanorTests\\Drakmar\\Config";

// Every test has a store of its own, chosen after the backend has long been made.
class PosixRegistry : public ::testing::Test {
 protected:
  std::string store_file() const { return config_ / "kelvanor/registry.json"; }

  // create, set, close
  void store(const std::string& key, const std::string& name, const std::string& value) {
    const KeyResult created = os().create_key(key);
    ASSERT_TRUE(created.status.ok) << created.status.error.message;
    const Status set = os().set_string_value(created.key, name, value);
    EXPECT_TRUE(set.ok) << set.error.message;
    EXPECT_TRUE(os().close_key(created.key).ok);
  }

  // open, query, close
  ValueResult load(const std::string& key, const std::string& name) {
    const KeyResult opened = os().open_key(key, RegistryAccess::read);
    if (!opened.status) return {opened.status, false, {}};
    ValueResult value = os().query_value(opened.key, name);
    EXPECT_TRUE(os().close_key(opened.key).ok);
    return value;
  }

  TempFolder config_{"config"};
  ScopedEnvironment xdg_{"XDG_CONFIG_HOME", config_.path()};
};

struct RoundTrip {
  const char* name;
  std::string value;
};

class PosixRegistryRoundTrip : public PosixRegistry,
                               public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PosixRegistryRoundTrip, ValueReadsBackAsWritten) {
  store(CONFIG_KEY, "ID", GetParam().value);

  const ValueResult value = load(CONFIG_KEY, "ID");

  EXPECT_TRUE(value.status.ok) << value.status.error.message;
  EXPECT_TRUE(value.is_string);
  EXPECT_EQ(value.text, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    PosixPlatform, PosixRegistryRoundTrip,
    ::testing::Values(RoundTrip{"ascii", "player1"}, RoundTrip{"non_ascii", "Spieler Ö 龍 🐉"},
                      RoundTrip{"empty", ""},
                      RoundTrip{"quotes_and_backslashes", "C:\\Games\\\"x\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixRegistry, FileHoldsOneMemberPerKeyWithTypedValues) {
  store(CONFIG_KEY, "ID", "player1");
  store(CONFIG_KEY, "Language", "de");

  const auto file = nlohmann::ordered_json::parse(read_file(store_file()));

  EXPECT_EQ(file, nlohmann::ordered_json::parse(R"({"Software\\KelvanorTests\\Drakmar\\Config": {
      "ID": {"type": "REG_SZ", "data": "player1"},
      "Language": {"type": "REG_SZ", "data": "de"}}})"));
}

TEST_F(PosixRegistry, KeysAndNamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  store(CONFIG_KEY, "ID", "player1");
  store("software\\kelvanortests\\drakmar\\CONFIG", "id", "player2");

  const ValueResult value = load("SOFTWARE\\KELVANORTESTS\\DRAKMAR\\CONFIG", "Id");

  EXPECT_EQ(value.text, "player2");
  EXPECT_EQ(read_file(store_file()).find("CONFIG"), std::string::npos);
  EXPECT_NE(read_file(store_file()).find("\"ID\""), std::string::npos);
}

struct Lookup {
  const char* name;
  std::string key;
  bool exists;
};

class PosixRegistryKeys : public PosixRegistry, public ::testing::WithParamInterface<Lookup> {};

// Created are "Software\KelvanorTests\Drakmar\Config" and "Software\KelvanorTests\DrakmarX".
TEST_P(PosixRegistryKeys, ExistWhenCreatedOrParentOfOne) {
  store(CONFIG_KEY, "ID", "player1");
  const KeyResult other = os().create_key("Software\\KelvanorTests\\DrakmarX");
  ASSERT_TRUE(other.status.ok);
  os().close_key(other.key);

  const KeyResult opened = os().open_key(GetParam().key, RegistryAccess::read);
  if (opened.status) os().close_key(opened.key);

  EXPECT_EQ(opened.status.ok, GetParam().exists);
  EXPECT_EQ(opened.status.error.code, GetParam().exists ? 0 : NOT_FOUND_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    PosixPlatform, PosixRegistryKeys,
    ::testing::Values(Lookup{"created", CONFIG_KEY, true},
                      Lookup{"created_without_values", "Software\\KelvanorTests\\DrakmarX", true},
                      Lookup{"parent", "Software\\KelvanorTests\\Drakmar", true},
                      Lookup{"grandparent", "Software\\KelvanorTests", true},
                      Lookup{"missing", "Software\\KelvanorTests\\Elsewhere", false},
                      Lookup{"name_prefix_only", "Software\\KelvanorTests\\Drak", false},
                      Lookup{"child_of_created", CONFIG_KEY + "\\Deeper", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixRegistry, MissingValueIsNotFoundAndTellsItselfApartFromABadHandle) {
  store(CONFIG_KEY, "ID", "player1");

  const ValueResult missing = load(CONFIG_KEY, "Password");
  const ValueResult no_handle = os().query_value(987654, "ID");

  EXPECT_FALSE(missing.status.ok);
  EXPECT_EQ(missing.status.error.code, NOT_FOUND_ERROR);
  EXPECT_FALSE(no_handle.status.ok);
  EXPECT_NE(no_handle.status.error.code, NOT_FOUND_ERROR);
  EXPECT_FALSE(os().close_key(987654).ok);
}

// What Windows refuses: writing through a key opened for reading, and reading through
// one opened for writing.
TEST_F(PosixRegistry, AccessIsThatOfTheOpening) {
  store(CONFIG_KEY, "ID", "player1");
  const KeyResult reading = os().open_key(CONFIG_KEY, RegistryAccess::read);
  const KeyResult writing = os().open_key(CONFIG_KEY, RegistryAccess::write);
  ASSERT_TRUE(reading.status.ok && writing.status.ok);

  const Status set = os().set_string_value(reading.key, "ID", "player2");
  const ValueResult queried = os().query_value(writing.key, "ID");
  os().close_key(reading.key);
  os().close_key(writing.key);

  EXPECT_EQ(set.error.code, static_cast<unsigned long>(EACCES));
  EXPECT_EQ(queried.status.error.code, static_cast<unsigned long>(EACCES));
  EXPECT_EQ(load(CONFIG_KEY, "ID").text, "player1");
}

TEST_F(PosixRegistry, OnlyStringTypesReadAsStrings) {
  std::filesystem::create_directories(config_ / "kelvanor");
  write_file(store_file(), R"({"Software\\Game": {
      "Width": {"type": "REG_DWORD", "data": 1024},
      "Path": {"type": "REG_EXPAND_SZ", "data": "%HOME%\\game"},
      "Odd": "not a typed value"}})");

  const ValueResult width = load("Software\\Game", "Width");
  const ValueResult path = load("Software\\Game", "Path");
  const ValueResult odd = load("Software\\Game", "Odd");

  EXPECT_TRUE(width.status.ok);
  EXPECT_FALSE(width.is_string);
  EXPECT_TRUE(path.is_string);
  EXPECT_EQ(path.text, "%HOME%\\game");
  EXPECT_TRUE(odd.status.ok);
  EXPECT_FALSE(odd.is_string);
}

// Another process (the reg tool, the game client) shares the file, so each call reads it.
TEST_F(PosixRegistry, SeesWhatAnotherProcessWroteAndKeepsItsValues) {
  store(CONFIG_KEY, "ID", "player1");
  write_file(store_file(), R"({"Software\\KelvanorTests\\Drakmar\\Config": {
      "ID": {"type": "REG_SZ", "data": "from elsewhere"},
      "Width": {"type": "REG_DWORD", "data": 1024}}})");

  EXPECT_EQ(load(CONFIG_KEY, "ID").text, "from elsewhere");
  store(CONFIG_KEY, "Language", "de");
  EXPECT_FALSE(load(CONFIG_KEY, "Width").is_string);
  EXPECT_TRUE(load(CONFIG_KEY, "Width").status.ok) << "a write lost a value it did not touch";
}

TEST_F(PosixRegistry, EveryWriteReplacesTheFileWhole) {
  store(CONFIG_KEY, "ID", "player1");
  struct stat before {};
  ASSERT_EQ(stat(store_file().c_str(), &before), 0);

  store(CONFIG_KEY, "ID", "player2");

  struct stat after {};
  ASSERT_EQ(stat(store_file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not renamed over";
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config_ / "kelvanor")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(PosixRegistry, AFileOfAnotherKindIsReportedAndLeftAlone) {
  std::filesystem::create_directories(config_ / "kelvanor");
  write_file(store_file(), "[1, 2, 3]");

  const KeyResult created = os().create_key(CONFIG_KEY);

  EXPECT_FALSE(created.status.ok);
  EXPECT_NE(created.status.error.code, NOT_FOUND_ERROR);
  EXPECT_EQ(read_file(store_file()), "[1, 2, 3]");
}

// A store whose key holds, beside the account name, one value the reader must refuse
// (or, at the bound, take).
std::string store_with(const std::string& value) {
  return R"({"Software\\KelvanorTests\\Drakmar\\Config": {"ID": {"type": "REG_SZ", "data": "player1"}, "x": )" +
         value + "}}";
}
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct HostileStore {
  const char* name;
  std::string content;
  bool read;  // the store is taken as one of ours
};

void PrintTo(const HostileStore& c, std::ostream* out) { *out << c.name; }

class PosixRegistryHostileStore : public PosixRegistry,
                                  public ::testing::WithParamInterface<HostileStore> {};

TEST_P(PosixRegistryHostileStore, IsAFileOfAnotherKindOrReadWhole) {
  std::filesystem::create_directories(config_ / "kelvanor");
  write_file(store_file(), GetParam().content);

  const ValueResult value = load(CONFIG_KEY, "ID");
  const KeyResult created = os().create_key(CONFIG_KEY);
  Status set = created.status;
  if (created.status.ok) {
    set = os().set_string_value(created.key, "ID", "player2");
    EXPECT_TRUE(os().close_key(created.key).ok);
  }

  if (GetParam().read) {
    EXPECT_EQ(value.text, "player1");
    EXPECT_TRUE(set.ok) << set.error.message;
    EXPECT_EQ(load(CONFIG_KEY, "ID").text, "player2");
    EXPECT_NE(read_file(store_file()).find("\"x\": ["), std::string::npos)
        << "the other value is kept";
  } else {
    EXPECT_FALSE(value.status.ok);
    EXPECT_EQ(value.status.error.code, EINVAL);
    EXPECT_FALSE(created.status.ok);
    EXPECT_EQ(created.status.error.code, EINVAL);
    EXPECT_EQ(read_file(store_file()), GetParam().content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PosixRegistryHostileStore,
    ::testing::Values(HostileStore{"number_overflow", store_with("1e400"), false},
                      HostileStore{"negative_overflow", store_with("-1e999"), false},
                      HostileStore{"integer_of_400_digits", store_with(std::string(400, '9')),
                                   false},
                      HostileStore{"nested_100000_deep", store_with(nested_arrays(100000)), false},
                      HostileStore{"nested_past_the_bound", store_with(nested_arrays(63)), false},
                      HostileStore{"nested_to_the_bound", store_with(nested_arrays(62)), true},
                      HostileStore{"trailing_garbage", store_with("1") + "x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixRegistry, FollowsTheConfigFolderOfTheMomentAndFallsBackToHome) {
  store(CONFIG_KEY, "ID", "player1");
  TempFolder home("home");
  {
    TempFolder other("other");
    ScopedEnvironment moved("XDG_CONFIG_HOME", other.path());
    EXPECT_EQ(load(CONFIG_KEY, "ID").status.error.code, NOT_FOUND_ERROR);
  }
  ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnvironment moved_home("HOME", home.path());

  store(CONFIG_KEY, "ID", "at home");

  EXPECT_NE(read_file(home / ".config/kelvanor/registry.json").find("at home"), std::string::npos);
  EXPECT_EQ(read_file(store_file()).find("at home"), std::string::npos);
}

}  // namespace
}  // namespace kelvanor::platform
