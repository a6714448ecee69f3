// The digest is read in blocks: its time grows with the file, its memory does not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "update/manifest.h"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Md5OfFile(benchmark::State& state) {
  QTemporaryDir folder;
  const QString path = folder.path() + "/data.dll";
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  const QByteArray block(1 << 20, 'k');
  for (int i = 0; i < state.range(0); ++i) file.write(block);
  file.close();
  const long before = peak_rss_kib();
  for (auto _ : state) benchmark::DoNotOptimize(kelvanor::md5_of_file(path));
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(Md5OfFile)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void ManifestOfAnInstallation(benchmark::State& state) {
  QTemporaryDir folder;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(folder.path());
  QDir().mkpath("Data/Local/Items");
  for (int i = 0; i < state.range(0); ++i) {
    QFile file(QString(i % 2 ? "Data/Local/Items/%1.bmd" : "lib%1.dll").arg(i));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(4096, static_cast<char>(i)));
  }
  for (auto _ : state) kelvanor::save_update_hashes();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  QDir::setCurrent(previous);
}
BENCHMARK(ManifestOfAnInstallation)->Arg(2000)->Unit(benchmark::kMillisecond);

// The check before a start and FULL CHECK's look at a ready client: what it holds grows
// with the manifest, so a client of many small files shows it.
void VerificationOfAnInstallation(benchmark::State& state) {
  QTemporaryDir folder;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(folder.path());
  // the manifest is written here line by line, so that its making leaves no high mark
  QFile manifest("update_hashes.json");
  manifest.open(QIODevice::WriteOnly);
  manifest.write("{");
  for (int i = 0; i < state.range(0); ++i) {
    if (i % 1000 == 0) QDir().mkpath(QString("Data/Local/Part%1").arg(i / 1000));
    const QString path = QString("Data/Local/Part%1/item%2.bmd").arg(i / 1000).arg(i);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(4096, static_cast<char>(i)));
    file.close();
    const QByteArray line = (i ? ",\n  \"" : "\n  \"") + path.toUtf8() + "\": \"" +
                            kelvanor::md5_of_file(path).hex->toUtf8() + "\"";
    manifest.write(line);
  }
  manifest.write("\n}\n");
  manifest.close();
  const long before = peak_rss_kib();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvanor::verify_update_hashes(kelvanor::GameFolder()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
  QDir::setCurrent(previous);
}
BENCHMARK(VerificationOfAnInstallation)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
