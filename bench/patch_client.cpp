// One player's launcher on patch day, without a window: the update of the game folder it
// is started in, as FULL CHECK runs it (the package, the manifest of the files written,
// the installed version), for bench/patch_day.sh to start many of at once.
//
//   patch_client ORIGIN CA_BUNDLE VERSION
//
// Prints "done=<ms>" and exits 0 once the folder holds VERSION, or "failed=<words>" and
// exits 1.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <memory>

#include "base/background_job.h"
#include "base/game_folder.h"
#include "base/json.h"
#include "net/web_service.h"
#include "platform/platform.h"
#include "update/manifest_job.h"
#include "update/update_job.h"
#include "update/update_run.h"
#include "update/version_tracking.h"

namespace {

using kelvanor::BackgroundJob;

// Runs `job` on its thread and waits for its report; the failure's words, or nothing.
std::optional<QString> run_job(const std::shared_ptr<BackgroundJob>& job) {
  QEventLoop loop;
  std::optional<QString> failure;
  QObject::connect(job.get(), &BackgroundJob::finished, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  QObject::connect(
      job.get(), &BackgroundJob::failed, &loop,
      [&](const QString& message) {
        failure = message;
        loop.quit();
      },
      Qt::QueuedConnection);
  BackgroundJob::start(job);
  loop.exec();
  return failure;
}

int fail(const QString& words) {
  std::printf("failed=%s\n", QString(words).replace('\n', ' ').toUtf8().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ORIGIN CA_BUNDLE VERSION\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  kelvanor::WebService service;
  service.launcher_base_url = QString::fromUtf8(argv[1]);
  service.site_base_url = service.launcher_base_url;
  service.ca_bundle = QString::fromUtf8(argv[2]);
  const kelvanor::GameFolder folder;

  kelvanor::HttpRequest request =
      kelvanor::web_request(kelvanor::platform::native_platform(), service,
                            service.launcher_base_url + "/update/update.zip", 10, {});
  auto update = std::make_shared<kelvanor::UpdateRun>();
  if (auto failure =
          run_job(std::make_shared<kelvanor::UpdateJob>(folder, std::move(request), update))) {
    return fail("the update: " + *failure);
  }
  if (auto failure = run_job(std::make_shared<kelvanor::ManifestJob>(folder, update))) {
    return fail("the manifest: " + *failure);
  }
  // an update from the index records the index's version, as FULL CHECK does
  const QString version = update->version().value_or(QString::fromUtf8(argv[3]));
  kelvanor::set_local_client_version(kelvanor::Json(version.toStdString()), folder);
  std::printf("done=%lld\n", static_cast<long long>(clock.elapsed()));
  return 0;
}
