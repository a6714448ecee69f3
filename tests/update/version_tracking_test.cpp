// The installed version file, the published version and the decision of FULL CHECK, on
// real files in a scratch game folder.
#include <gmock/gmock.h>

#include "scratch_folder_fixture.h"
#include "system_fixtures.h"
#include "update/client_version.h"
#include "update/version_tracking.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The version functions on the folder alone.
class VersionTracking : public testing::ScratchFolderTest {
 protected:
  std::vector<std::string> version_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : os.stdout_lines()) {
      if (line.rfind("[VERSION] Remote config keys", 0) != 0 &&
          line.rfind("[VERSION] Remote version:", 0) != 0)
        lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(VersionTracking, LocalVersionIsTheTrimmedTextOrAbsent) {
  EXPECT_EQ(get_local_client_version(), std::nullopt);
  write_file("Launcher/version.txt", "  1.2.0\r\n\t");
  EXPECT_EQ(get_local_client_version(), QString("1.2.0"));
  write_file("Launcher/version.txt",
             "\xe2\x80\x83"
             "1.2.0\xe3\x80\x80");  // Unicode blanks
  EXPECT_EQ(get_local_client_version(), QString("1.2.0"));
  write_file("Launcher/version.txt", "\n");
  EXPECT_EQ(get_local_client_version(), QString(""));
  EXPECT_TRUE(os.stdout_lines().empty());
}

TEST_F(VersionTracking, UndecodableOrUnreadableFileCountsAsAbsentWithItsLine) {
  write_file("Launcher/version.txt", "1.2\xff\xfe");
  EXPECT_EQ(get_local_client_version(), std::nullopt);
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre(HasSubstr("[VERSION] Failed to read local version: ")));

  os.clear_record();
  QFile::remove("Launcher/version.txt");
  QDir().mkdir("Launcher/version.txt");
  EXPECT_EQ(get_local_client_version(), std::nullopt);
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre(HasSubstr("[VERSION] Failed to read local version: ")));
}

TEST_F(VersionTracking, StoresThePublishedTextWholeWithoutALineEnd) {
  for (const auto& [remote, text] :
       std::vector<std::pair<Json, QByteArray>>{{"1.3.0", "1.3.0"},
                                                {2, "2"},
                                                {1.5, "1.5"},
                                                {1.0, "1.0"},
                                                {u8"версия 2", u8"версия 2"}}) {
    set_local_client_version(remote);
    EXPECT_EQ(read_file("Launcher/version.txt"), text);
  }
}

TEST_F(VersionTracking, AFailedWriteIsLoggedAndLeavesThePreviousVersionWhole) {
  if (const auto why = testing::no_file_size_limit()) GTEST_SKIP() << *why;
  write_file("Launcher/version.txt", "1.0");
  {
    // the write itself fails half-way, as on a full disk
    const testing::FileSizeLimit full_disk(4);
    set_local_client_version("1.2.3-longer-than-the-limit");
  }
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre(HasSubstr("[VERSION] Failed to write local version: ")));
}

TEST_F(VersionTracking, AWriteWithoutItsFolderIsLogged) {
  QDir("Launcher").removeRecursively();
  set_local_client_version("1.3");
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre(HasSubstr("[VERSION] Failed to write local version: ")));
}

TEST_F(VersionTracking, RemoteReadLogsTheKeysAndTheValue) {
  EXPECT_EQ(get_remote_client_version({{"client_version", "social"}, Json("1.2.0")}),
            Json("1.2.0"));
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[VERSION] Remote config keys: ['client_version', 'social']",
                          "[VERSION] Remote version: 1.2.0"));
}

struct ManifestCase {
  const char* name;
  std::optional<QByteArray> manifest;  // nothing: no file
  bool directory = false;
  const char* line;  // "": no line
  bool full_check;
};

class ManifestDecision : public VersionTracking,
                         public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestDecision, EqualVersionsLookAtTheManifest) {
  const ManifestCase& c = GetParam();
  write_file("Launcher/version.txt", "1.2.0\n");
  if (c.directory) QDir().mkdir("update_hashes.json");
  if (c.manifest) write_file("update_hashes.json", *c.manifest);
  EXPECT_EQ(should_show_full_check(PublishedVersion{{"client_version"}, Json("1.2.0")}),
            c.full_check);
  std::vector<std::string> lines = version_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[VERSION] Remote: 1.2.0, Local: 1.2.0");
  if (*c.line) {
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::StartsWith(c.line));
  } else {
    EXPECT_EQ(lines.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, ManifestDecision,
    ::testing::Values(
        ManifestCase{"missing", std::nullopt, false,
                     "[VERSION] update_hashes.json not found - forcing FULL CHECK", true},
        ManifestCase{"unreadable", std::nullopt, true,
                     "[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: ", true},
        ManifestCase{"undecodable", QByteArray("{\"a\xff\": \"b\"}"), false,
                     "[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: ", true},
        ManifestCase{"empty", QByteArray(" \r\n\t "), false,
                     "[VERSION] update_hashes.json is empty - forcing FULL CHECK", true},
        ManifestCase{"unparsable", QByteArray("{\"main.exe\": "), false,
                     "[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: "
                     "[json.exception.parse_error",
                     true},
        ManifestCase{"array", QByteArray("[1, 2]"), false,
                     "[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: the "
                     "document's top level is not a JSON object",
                     true},
        ManifestCase{"string", QByteArray("\"text\""), false,
                     "[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: the "
                     "document's top level is not a JSON object",
                     true},
        ManifestCase{"object", QByteArray("\r\n{\"main.exe\": \"x\"}\r\n"), false, "", false},
        ManifestCase{"empty_object", QByteArray("{}"), false, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionTracking, RequestHeadersCarryTheInstalledVersion) {
  EXPECT_THAT(get_request_headers(),
              Contains(std::pair<std::string, std::string>("X-Launcher-Version", "1.0.0")));
  write_file("Launcher/version.txt", "");
  EXPECT_THAT(get_request_headers(),
              Contains(std::pair<std::string, std::string>("X-Launcher-Version", "1.0.0")));
  write_file("Launcher/version.txt", "2.4.1\n");
  EXPECT_THAT(get_request_headers(),
              Contains(std::pair<std::string, std::string>("X-Launcher-Version", "2.4.1")));
}

}  // namespace
}  // namespace kelvanor
