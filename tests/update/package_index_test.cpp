// The update index as the host publishes it: what is read from it, what makes it unusable,
// and whether it agrees with a real package's central directory.
#include "update/package_index.h"

#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <string>

#include "base/json.h"
#include "update/package.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::HasSubstr;

const QString INDEX_URL = QStringLiteral("https://launcher.example/update/index.json");
const std::string DIGEST_A(64, 'a');

Json valid_index() {
  return Json{{"format", 1},
              {"serial", 42},
              {"expires", "2027-03-01T00:00:00Z"},
              {"version", "1.1.0"},
              {"package", {{"url", "1.1.0/update.zip"}, {"size", 1234}, {"sha256", DIGEST_A}}},
              {"files",
               {{{"name", "main.exe"}, {"size", 10}, {"sha256", DIGEST_A}},
                {{"name", "Data/Local/a.bmd"}, {"size", 20}, {"sha256", DIGEST_A}}}},
              {"launcher",
               {{"version", "1.3.0"},
                {"url", "launcher/1.3.0/Launcher.exe"},
                {"size", 99},
                {"sha256", DIGEST_A}}}};
}

std::variant<PackageIndex, QString> read(const Json& document) {
  return read_package_index(QByteArray::fromStdString(document.dump()), INDEX_URL);
}

struct Fault {
  const char* name;
  std::function<void(Json&)> change;
  const char* words;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

const Fault FAULTS[] = {
    {"not_an_object", [](Json& d) { d = Json::array(); }, "it is not a JSON object"},
    {"unknown_format", [](Json& d) { d["format"] = 2; }, "its format is not one"},
    {"format_as_text", [](Json& d) { d["format"] = "1"; }, "its format is not one"},
    {"no_serial", [](Json& d) { d.erase("serial"); }, "serial is missing"},
    {"negative_serial", [](Json& d) { d["serial"] = -1; }, "serial is not a whole number"},
    {"fractional_serial", [](Json& d) { d["serial"] = 1.5; }, "serial is not a whole number"},
    {"serial_as_text", [](Json& d) { d["serial"] = "42"; }, "serial is not a whole number"},
    {"expires_with_an_offset", [](Json& d) { d["expires"] = "2027-03-01T00:00:00+02:00"; },
     "expires is not a UTC time"},
    {"expires_without_seconds", [](Json& d) { d["expires"] = "2027-03-01T00:00Z"; },
     "expires is not a UTC time"},
    {"expires_on_no_day", [](Json& d) { d["expires"] = "2027-02-30T00:00:00Z"; },
     "expires is not a real time"},
    {"no_version", [](Json& d) { d.erase("version"); }, "version is missing"},
    {"empty_version", [](Json& d) { d["version"] = ""; }, "version is not a text"},
    {"no_package", [](Json& d) { d.erase("package"); }, "package is missing"},
    {"package_over_http", [](Json& d) { d["package"]["url"] = "http://cdn.example/update.zip"; },
     "package.url is not an https URL: http://cdn.example/update.zip"},
    {"package_scheme_relative_to_http",
     [](Json& d) { d["package"]["url"] = "ftp://cdn.example/update.zip"; },
     "package.url is not an https URL"},
    {"package_without_size", [](Json& d) { d["package"].erase("size"); },
     "package.size is missing"},
    {"short_package_digest", [](Json& d) { d["package"]["sha256"] = std::string(63, 'a'); },
     "package.sha256 is not a SHA-256 in hex"},
    {"package_digest_not_hex", [](Json& d) { d["package"]["sha256"] = std::string(63, 'a') + "g"; },
     "package.sha256 is not a SHA-256 in hex"},
    {"files_not_a_list", [](Json& d) { d["files"] = Json::object(); }, "files is not a list"},
    {"file_not_an_object", [](Json& d) { d["files"][1] = "main.exe"; },
     "files[1] is not an object"},
    {"file_without_name", [](Json& d) { d["files"][0].erase("name"); }, "files[0].name is missing"},
    {"file_digest_not_hex", [](Json& d) { d["files"][1]["sha256"] = "abc"; },
     "files[1].sha256 is not a SHA-256 in hex"},
    {"file_named_twice", [](Json& d) { d["files"][1]["name"] = "main.exe"; },
     "files names main.exe twice"},
    {"launcher_over_http", [](Json& d) { d["launcher"]["url"] = "http://launcher.example/L.exe"; },
     "launcher.url is not an https URL"},
    {"launcher_without_version", [](Json& d) { d["launcher"].erase("version"); },
     "launcher.version is missing"},
};

class IndexFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(IndexFaults, AreRefusedWithTheirWords) {
  Json document = valid_index();
  GetParam().change(document);
  const auto result = read(document);
  ASSERT_TRUE(std::holds_alternative<QString>(result));
  EXPECT_THAT(std::get<QString>(result).toStdString(),
              HasSubstr(std::string("The update index cannot be used: ") + GetParam().words));
}

INSTANTIATE_TEST_SUITE_P(Index, IndexFaults, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IndexText, ThatIsNoJsonIsRefused) {
  for (const char* text : {"", "{", "{\"format\": 1} trailing", "[1e400]"}) {
    const auto result = read_package_index(text, INDEX_URL);
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << text;
    EXPECT_THAT(std::get<QString>(result).toStdString(), HasSubstr("cannot be used")) << text;
  }
}

struct Location {
  const char* name;
  std::function<void(Json&)> change;
  const char* package_url;
};

void PrintTo(const Location& location, std::ostream* out) { *out << location.name; }

const Location LOCATIONS[] = {
    {"beside_the_index", [](Json&) {}, "https://launcher.example/update/1.1.0/update.zip"},
    {"absent_is_update_zip_beside_it", [](Json& d) { d["package"].erase("url"); },
     "https://launcher.example/update/update.zip"},
    {"from_the_root", [](Json& d) { d["package"]["url"] = "/cdn/update.zip"; },
     "https://launcher.example/cdn/update.zip"},
    {"on_a_cdn", [](Json& d) { d["package"]["url"] = "https://cdn.example/k/update.zip"; },
     "https://cdn.example/k/update.zip"},
    {"on_a_cdn_by_scheme", [](Json& d) { d["package"]["url"] = "//cdn.example/k/update.zip"; },
     "https://cdn.example/k/update.zip"},
};

class IndexLocations : public ::testing::TestWithParam<Location> {};

TEST_P(IndexLocations, ResolveAgainstTheIndex) {
  Json document = valid_index();
  GetParam().change(document);
  const auto result = read(document);
  ASSERT_TRUE(std::holds_alternative<PackageIndex>(result))
      << std::get<QString>(result).toStdString();
  EXPECT_EQ(std::get<PackageIndex>(result).package.name.toStdString(), GetParam().package_url);
}

INSTANTIATE_TEST_SUITE_P(Index, IndexLocations, ::testing::ValuesIn(LOCATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IndexReading, KeepsWhatTheHostPublished) {
  Json document = valid_index();
  document["files"][1]["sha256"] = std::string(64, 'F');
  document["expires"] = "2027-03-01T10:20:30.5Z";
  const auto result = read(document);
  ASSERT_TRUE(std::holds_alternative<PackageIndex>(result))
      << std::get<QString>(result).toStdString();
  const PackageIndex& index = std::get<PackageIndex>(result);
  EXPECT_EQ(index.serial, 42);
  EXPECT_EQ(index.version, "1.1.0");
  ASSERT_TRUE(index.expires);
  EXPECT_EQ(*index.expires, QDateTime(QDate(2027, 3, 1), QTime(10, 20, 30, 500), Qt::UTC));
  ASSERT_EQ(index.files.size(), 2u);
  EXPECT_EQ(index.files[1].name, "Data/Local/a.bmd");
  EXPECT_EQ(index.files[1].size, 20);
  EXPECT_EQ(index.files[1].sha256, QString(64, 'f'));
  ASSERT_TRUE(index.launcher);
  EXPECT_EQ(index.launcher->version, "1.3.0");
  EXPECT_EQ(index.launcher->program.name,
            "https://launcher.example/update/launcher/1.3.0/Launcher.exe");
  EXPECT_EQ(index.launcher->program.size, 99);
}

// The package holds a folder, two kept files and the files an update never replaces.
const char* const PACKAGE_SCRIPT = R"(
with zipfile.ZipFile('update.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Data/', b'')
    z.writestr('main.exe', b'0123456789')
    z.writestr('Data/Local/a.bmd', b'a' * 20)
    z.writestr('Launcher.exe', b'new launcher')
    z.writestr('Data/config.json', b'{}')
)";

struct Agreement {
  const char* name;
  std::function<void(Json&)> change;
  const char* words;  // empty: they agree
};

void PrintTo(const Agreement& agreement, std::ostream* out) { *out << agreement.name; }

Json file_entry(const char* name, int size) {
  return Json{{"name", name}, {"size", size}, {"sha256", DIGEST_A}};
}

const Agreement AGREEMENTS[] = {
    {"the_kept_files", [](Json&) {}, ""},
    {"a_member_missing", [](Json& d) { d["files"].erase(0); }, "main.exe is not in the index"},
    {"an_extra_entry", [](Json& d) { d["files"].push_back(file_entry("Data/Local/b.bmd", 1)); },
     "Data/Local/b.bmd is not in the package"},
    {"a_skipped_member_listed",
     [](Json& d) { d["files"].push_back(file_entry("Launcher.exe", 12)); },
     "Launcher.exe is not in the package"},
    {"another_size", [](Json& d) { d["files"][1]["size"] = 21; },
     "Data/Local/a.bmd holds 20 bytes, the index says 21"},
    {"another_letter_case", [](Json& d) { d["files"][0]["name"] = "Main.exe"; },
     "main.exe is not in the index"},
};

class IndexAgreement : public ::testing::TestWithParam<Agreement> {};

TEST_P(IndexAgreement, WithThePackagesDirectory) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(testing::run_python(folder.path(), PACKAGE_SCRIPT));
  const PackageListing listing = list_package(folder.path() + "/update.zip");
  ASSERT_FALSE(listing.error) << listing.error->toStdString();

  Json document = valid_index();
  GetParam().change(document);
  const auto result = read(document);
  ASSERT_TRUE(std::holds_alternative<PackageIndex>(result))
      << std::get<QString>(result).toStdString();
  const std::optional<QString> disagreement =
      check_index_agrees(std::get<PackageIndex>(result), listing);
  if (*GetParam().words == '\0') {
    EXPECT_FALSE(disagreement) << disagreement->toStdString();
  } else {
    ASSERT_TRUE(disagreement);
    EXPECT_THAT(disagreement->toStdString(),
                HasSubstr(std::string("does not match the package: ") + GetParam().words));
  }
}

INSTANTIATE_TEST_SUITE_P(Index, IndexAgreement, ::testing::ValuesIn(AGREEMENTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
