// The placed files are handed to the disk before the extraction reports success: every
// one of them, and never through what a placed name was swapped for.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <optional>
#include <string>

#include "system_fixtures.h"
#include "update/package.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::StartsWith;

const char* const THREE_FILES = R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('Data/', b'')
    z.writestr('Data/first.bmd', b'first' * 1000)
    z.writestr('Data/middle.bmd', b'middle' * 1000)
    z.writestr('last.exe', b'last' * 1000)
put('outside.bmd', b'outside')
)PY";

struct SwapCase {
  const char* label;
  const char* victim;  // the placed file swapped once the last member is placed, or none
  // puts something else at `path`; the reason when this system cannot
  std::function<std::optional<std::string>(const QString& path, const QString& outside)> swap;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

class PlacedFilesFlushed : public ::testing::TestWithParam<SwapCase> {};

TEST_P(PlacedFilesFlushed, BeforeSuccessAndNeverThroughASwappedName) {
  const SwapCase& c = GetParam();
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString folder = scratch.path() + "/game";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(testing::run_python(scratch.path(), THREE_FILES));
  const QString zip = scratch.path() + "/update.zip";
  const QString outside = scratch.path() + "/outside.bmd";
  const PackageListing listing = list_package(zip);
  ASSERT_FALSE(listing.error) << listing.error->toStdString();

  std::optional<std::string> no_fixture;
  const auto after_each = [&](std::size_t k) {
    if (!c.victim || k + 1 != listing.members.size()) return;
    const QString path = folder + "/" + c.victim;
    ASSERT_TRUE(QFile::remove(path));
    no_fixture = c.swap(path, outside);
  };
  const std::optional<QString> error = extract_package(zip, folder, listing.members, after_each);
  if (no_fixture) GTEST_SKIP() << *no_fixture;

  if (!c.victim) {
    EXPECT_EQ(error, std::nullopt) << error->toStdString();
    return;
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->toStdString(), StartsWith(std::string(c.victim) + ": "));
  QFile untouched(outside);
  ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
  EXPECT_EQ(untouched.readAll(), "outside");
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, PlacedFilesFlushed,
    ::testing::Values(
        SwapCase{"nothing_swapped", nullptr, {}},
        SwapCase{"first_file_a_link", "Data/first.bmd",
                 [](const QString& path, const QString& outside) {
                   return testing::make_link(outside, path);
                 }},
        SwapCase{"middle_file_a_folder", "Data/middle.bmd",
                 [](const QString& path, const QString&) -> std::optional<std::string> {
                   EXPECT_TRUE(QDir().mkdir(path));
                   return std::nullopt;
                 }},
        // a pipe with no writer: a flush that opened it for reading would wait for ever
        SwapCase{"last_file_a_fifo", "last.exe",
                 [](const QString& path, const QString&) { return testing::make_fifo(path); }}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelvanor
