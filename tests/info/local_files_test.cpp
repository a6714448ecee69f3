// The launcher's own files when they are not what they seem: a pipe, an endless device, a
// huge sparse file, a document past its bound. Each reader refuses them at once, as it
// refuses a file it cannot read: nothing waits, nothing runs out of memory.
#include <QFile>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <thread>

#include "base/text.h"
#include "info/news.h"
#include "scratch_folder_fixture.h"
#include "settings/settings_file.h"
#include "settings/translations.h"
#include "system_fixtures.h"
#include "update/manifest_state.h"
#include "update/version_tracking.h"

namespace kelvanor {
namespace {

struct Place {
  const char* name;
  const char* path;
  QByteArray document;  // a file the reader takes
  qint64 bound;
  // "read" when the reader took the document, else the words it refused the file with
  std::function<std::string()> read;
};

const Place PLACES[] = {
    {"version", "Launcher/version.txt", "1.2.0", 64 * 1024,
     [] { return get_local_client_version() == QString("1.2.0") ? "read" : "refused"; }},
    {"manifest", "update_hashes.json", R"({"main.exe": "c8d46d341bea4fd5bff866a65ff8aea9"})",
     MAX_MANIFEST_FILE_BYTES,
     [] {
       const ManifestReading manifest = read_manifest();
       return manifest.state == ManifestState::well_formed ? std::string("read")
                                                           : manifest.error.toStdString();
     }},
    {"settings", "Launcher/config.json", R"({"lang": "RU"})", MAX_DOCUMENT_FILE_BYTES,
     [] { return SettingsFile().load_config().contains("lang") ? "read" : "refused"; }},
    {"translations", "Launcher/lang/ru.json", R"({"Add": "Добавить"})", MAX_DOCUMENT_FILE_BYTES,
     [] { return load_translations("RU").contains("Add") ? "read" : "refused"; }},
    {"news", "Launcher/news.txt", "[a]b", MAX_NEWS_FILE_BYTES,
     [] {
       const NewsReading news = read_news();
       if (news.state == NewsReading::State::read && news.sections.size() == 1)
         return std::string("read");
       return news.error.toStdString();
     }},
};

enum class Kind { document, pipe, endless_device, sparse_gibibyte, one_past_the_bound };

std::string name_of(Kind kind) {
  switch (kind) {
    case Kind::document:
      return "document";
    case Kind::pipe:
      return "pipe";
    case Kind::endless_device:
      return "endless_device";
    case Kind::sparse_gibibyte:
      return "sparse_gibibyte";
    case Kind::one_past_the_bound:
      return "one_past_the_bound";
  }
  return "";
}

class LocalFile : public testing::ScratchFolderTest,
                  public ::testing::WithParamInterface<std::tuple<Place, Kind>> {
 protected:
  // The reader on a thread of its own: should it wait on the pipe, the test releases it
  // and fails instead of hanging the suite.
  std::string read_guarded(const Place& place, bool waited_on_pipe_counts) {
    std::promise<std::string> result;
    std::future<std::string> outcome = result.get_future();
    std::thread reader([&] { result.set_value(place.read()); });
    bool waited = false;
    while (outcome.wait_for(std::chrono::seconds(waited ? 1 : 20)) != std::future_status::ready) {
      waited = true;
      testing::release_pipe_reader(place.path);
    }
    reader.join();
    if (waited && waited_on_pipe_counts) ADD_FAILURE() << "the reader waited on the pipe";
    return outcome.get();
  }
};

TEST_P(LocalFile, IsReadOnlyWhenARegularFileWithinItsBound) {
  const auto& [place, kind] = GetParam();
  QDir().mkpath(QFileInfo(place.path).path());
  switch (kind) {
    case Kind::document:
      write_file(place.path, place.document);
      break;
    case Kind::pipe:
      if (const auto why = testing::make_fifo(place.path)) GTEST_SKIP() << *why;
      break;
    case Kind::endless_device:
      if (const auto why = testing::make_endless_device_link(place.path)) GTEST_SKIP() << *why;
      break;
    case Kind::sparse_gibibyte: {
      QFile file(place.path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(qint64{1} << 30));
      break;
    }
    case Kind::one_past_the_bound:
      write_file(place.path,
                 place.document +
                     QByteArray(static_cast<int>(place.bound + 1 - place.document.size()), ' '));
      break;
  }

  const std::string read = read_guarded(place, kind == Kind::pipe);

  if (kind == Kind::document) {
    EXPECT_EQ(read, "read");
  } else {
    EXPECT_NE(read, "read");
    EXPECT_FALSE(read.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LocalFile,
    ::testing::Combine(::testing::ValuesIn(PLACES),
                       ::testing::Values(Kind::document, Kind::pipe, Kind::endless_device,
                                         Kind::sparse_gibibyte, Kind::one_past_the_bound)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + name_of(std::get<1>(info.param));
    });

}  // namespace
}  // namespace kelvanor
