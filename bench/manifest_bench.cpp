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

}  // namespace

BENCHMARK_MAIN();
