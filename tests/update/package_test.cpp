// The update package's archive side on real archives, built at test time with python3's
// zipfile, Info-ZIP zip and 7z: listing, skip rules, name cleaning and safe extraction.
#include "update/package.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <clocale>
#include <cstring>
#include <limits>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "scratch_folder_fixture.h"
#include "platform/file_system.h"
#include "update/zip_directory.h"
#include "system_fixtures.h"
#include "zip_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---------------------------------------------------------------- digests of written files

TEST(FileDigests, EachPathKeepsItsLastDigestWhileTheIndexGrows) {
  FileDigests digests;
  auto digest_of = [](int i) {
    FileDigests::Digest digest{};
    digest[0] = static_cast<unsigned char>(i);
    digest[15] = static_cast<unsigned char>(i >> 8);
    return digest;
  };
  auto path_of = [](int i) { return QString::fromUtf8("Data/Ünï/%1.bmd").arg(i); };
  for (int i = 0; i < 3000; ++i) digests.insert(path_of(i), digest_of(i));
  digests.insert(path_of(7), digest_of(2999));
  for (int i = 0; i < 3000; ++i) {
    const FileDigests::Digest* found = digests.find(path_of(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, digest_of(i == 7 ? 2999 : i)) << i;
  }
  EXPECT_EQ(digests.find(QStringLiteral("Data/Ünï/3000.bmd")), nullptr);
  EXPECT_EQ(digests.find(QStringLiteral("Data/Ünï/1.bm")), nullptr);
  // in the order the paths were first written
  EXPECT_EQ(digests.cbegin().key(), path_of(0));
  EXPECT_EQ((++digests.cbegin()).key(), path_of(1));
}

// ---------------------------------------------------------------- rules on names alone

struct SkipCase {
  const char* name;
  bool directory;
  bool skipped;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class MemberSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(MemberSkipping, OnlyTheWholeLastComponentCounts) {
  const SkipCase& c = GetParam();
  EXPECT_EQ(is_skipped_member({0, QString::fromUtf8(c.name), c.directory}), c.skipped) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MemberNames, MemberSkipping,
    ::testing::Values(
        SkipCase{"Launcher.exe", false, true}, SkipCase{"launcher.exe", false, true},
        SkipCase{"Sub/Launcher.EXE", false, true}, SkipCase{"a/b/LAUNCHER.exe", false, true},
        SkipCase{"../Launcher.exe", false, true}, SkipCase{"config.json", false, true},
        SkipCase{"Data/config.json", false, true}, SkipCase{"Launcher/Config.JSON", false, true},
        SkipCase{"MyLauncher.exe", false, false}, SkipCase{"Launcher.exe.bak", false, false},
        SkipCase{"Launcher.exe/readme.txt", false, false}, SkipCase{"my_config.json", false, false},
        SkipCase{"config.json5", false, false},
        // names that clean to a protected file are skipped as well
        SkipCase{"Launcher.exe.", false, true}, SkipCase{"Data/config.json...", false, true},
        SkipCase{"C:/Launcher.exe", false, true},
        // Windows drops trailing blanks and dots: these land on the same files
        SkipCase{"config.json ", false, true}, SkipCase{"Launcher.exe ", false, true},
        SkipCase{"Launcher/config.json . ", false, true},
        SkipCase{"Sub/Launcher.exe. .", false, true}, SkipCase{" Launcher.exe", false, false},
        SkipCase{"Launcher.exe/", true, false}, SkipCase{"config.json/", true, false}));

struct CleanCase {
  const char* name;
  const char* cleaned;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class MemberPathCleaning : public ::testing::TestWithParam<CleanCase> {};

TEST_P(MemberPathCleaning, GivesARelativePathInsideTheFolder) {
  const CleanCase& c = GetParam();
  const QString cleaned = clean_member_path(QString::fromUtf8(c.name));
  EXPECT_EQ(cleaned, QString::fromUtf8(c.cleaned)) << c.name;
  const QString root = QStringLiteral("/root/game");
  EXPECT_TRUE(QDir::cleanPath(root + "/" + cleaned).startsWith(root)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MemberNames, MemberPathCleaning,
    ::testing::Values(
        CleanCase{"Data/Local/a.bmd", "Data/Local/a.bmd"},
        CleanCase{"../outside.dll", "outside.dll"}, CleanCase{"a/../../b.dll", "a/b.dll"},
        CleanCase{"./a/./b", "a/b"}, CleanCase{"/abs/x.dll", "abs/x.dll"}, CleanCase{"a//b", "a/b"},
        CleanCase{"a\\b\\c.dll", "a/b/c.dll"}, CleanCase{"C:/Temp/x.dll", "Temp/x.dll"},
        CleanCase{"c:x.dll", "x.dll"}, CleanCase{"C:", ""}, CleanCase{"1:x.dll", "1_x.dll"},
        CleanCase{"Data/C:/x.dll", "Data/C_/x.dll"},
        CleanCase{"//server/share/dir/x.dll", "dir/x.dll"},
        CleanCase{"\\\\server\\share\\x.dll", "x.dll"}, CleanCase{"//server/share", ""},
        CleanCase{"//server", ""}, CleanCase{"x<a>b:c|d\"e?f*g", "x_a_b_c_d_e_f_g"},
        CleanCase{"a:b<c>.dll", "b_c_.dll"}, CleanCase{"a/b.../c", "a/b/c"},
        CleanCase{"dir./file.", "dir/file"}, CleanCase{"...", ""}, CleanCase{"x/.../y", "x/y"},
        CleanCase{".hidden", ".hidden"}, CleanCase{"./", ""}, CleanCase{"", ""},
        CleanCase{"Data /file.bmd ", "Data/file.bmd"}, CleanCase{"x. . ", "x"},
        CleanCase{" lead", " lead"}, CleanCase{"   /a", "a"},
        CleanCase{"Данные/файл.bmd", "Данные/файл.bmd"}));

struct DeviceCase {
  const char* path;    // as cleaned
  const char* device;  // the component Windows takes for a device, or ""
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.path; }

class DeviceNames : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNames, AreFoundInAnyComponentWithAnyExtension) {
  EXPECT_EQ(device_component(QString::fromUtf8(GetParam().path)),
            QString::fromUtf8(GetParam().device));
}

INSTANTIATE_TEST_SUITE_P(
    MemberNames, DeviceNames,
    ::testing::Values(DeviceCase{"NUL", "NUL"}, DeviceCase{"nul.txt", "nul.txt"},
                      DeviceCase{"Con.TXT", "Con.TXT"}, DeviceCase{"AUX.tar.gz", "AUX.tar.gz"},
                      DeviceCase{"prn", "prn"}, DeviceCase{"Data/COM1/x.bmd", "COM1"},
                      DeviceCase{"lpt9.log", "lpt9.log"}, DeviceCase{"COM0", "COM0"},
                      DeviceCase{"com\u00b9.dll", "com\u00b9.dll"},
                      DeviceCase{"con .txt", "con .txt"}, DeviceCase{"a/b/LPT3", "LPT3"},
                      DeviceCase{"CONIN$", "CONIN$"}, DeviceCase{"Data/conout$/x", "conout$"},
                      DeviceCase{"CONOUT$.log", "CONOUT$.log"}, DeviceCase{"CONIN", ""},
                      DeviceCase{"CONFIG.txt", ""}, DeviceCase{"NULL", ""}, DeviceCase{"COM10", ""},
                      DeviceCase{"LPT", ""}, DeviceCase{"COM", ""}, DeviceCase{"xnul", ""},
                      DeviceCase{"Data/nul_/x", ""}, DeviceCase{"console.exe", ""},
                      DeviceCase{" nul", ""}, DeviceCase{"", ""}));

struct PercentCase {
  const char* label;
  long long downloaded, total;
  int percent;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.label; }

class DownloadPercentage : public ::testing::TestWithParam<PercentCase> {};

TEST_P(DownloadPercentage, IsTheWholePartAndNeverWrapsIntoTheBarsRange) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(download_percentage(c.downloaded, c.total), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DownloadPercentage,
    ::testing::Values(PercentCase{"no_length", 5000, 0, 0}, PercentCase{"nothing_yet", 0, 800, 0},
                      PercentCase{"a_third", 1, 3, 33}, PercentCase{"whole", 800, 800, 100},
                      PercentCase{"longer_than_announced", 1500, 1000, 150},
                      // ×100 is 2^32 + 4: cast to int it read as 4 %
                      PercentCase{"wraps_into_range", 42949673, 1, std::numeric_limits<int>::max()},
                      PercentCase{"wraps_negative", 30000000, 1, std::numeric_limits<int>::max()},
                      PercentCase{"beyond_64_bits", std::numeric_limits<long long>::max() / 10, 1,
                                  std::numeric_limits<int>::max()}),
    [](const ::testing::TestParamInfo<PercentCase>& info) {
      return std::string(info.param.label);
    });

// ---------------------------------------------------------------- archives on disk

// Everything under `root`, relative and sorted; folders end in "/", links in "@". Links
// are judged by the platform, which sees those that Qt does not, and never entered.
void add_tree(const QString& root, const QString& relative, QStringList& entries) {
  const QDir folder(relative.isEmpty() ? root : root + "/" + relative);
  for (const QString& name :
       folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    const QString path = relative.isEmpty() ? name : relative + "/" + name;
    const auto kind = platform::entry_kind((root + "/" + path).toStdString());
    if (kind == platform::EntryKind::link) {
      entries << path + "@";
    } else if (kind == platform::EntryKind::directory) {
      entries << path + "/";
      add_tree(root, path, entries);
    } else {
      entries << path;
    }
  }
}

QStringList tree(const QString& root) {
  QStringList entries;
  add_tree(root, QString(), entries);
  entries.sort();
  return entries;
}

// A scratch folder holding "update.zip", the fixtures' sources and "outer/game", the
// game folder, two levels down so that an escape by "../" or "../../" shows.
class PackageTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(QDir(scratch.path()).mkpath("outer/game"));
    outer = scratch.path() + "/outer";
    folder = outer + "/game";
    zip = scratch.path() + "/update.zip";
  }

  bool build(const QString& script) {
    return kelvanor::testing::run_python(scratch.path(), script);
  }

  void write(const QString& relative, const QByteArray& content) {
    const QString path = folder + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
  }

  static QByteArray read_path(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QByteArray read(const QString& relative) const { return read_path(folder + "/" + relative); }

  // Lists the package and extracts every member, recording each after_each index.
  std::optional<QString> extract_all() {
    outside_before = outside();
    listing = list_package(zip);
    if (listing.error) return "listing: " + *listing.error;
    return extract_package(zip, folder, listing.members,
                           [this](std::size_t k) { done.push_back(k); });
  }

  std::vector<QString> names() const {
    std::vector<QString> result;
    for (const PackageMember& member : listing.members) result.push_back(member.name);
    return result;
  }

  QStringList outside() const {
    return tree(scratch.path()).filter(QRegularExpression("^(?!outer/game/)"));
  }
  // Nothing outside the game folder changed since extract_all began.
  void expect_nothing_outside() const { EXPECT_EQ(outside(), outside_before); }

  QTemporaryDir scratch;
  QString outer, folder, zip;
  std::optional<std::string> no_fixture;  // why this system cannot arrange the case
  std::unique_ptr<kelvanor::testing::FileInUse> held;
  PackageListing listing;
  std::vector<std::size_t> done;
  QStringList outside_before;
};

// Compressible but not trivial, over several read blocks.
const char* const PAYLOAD = R"PY(
payload = bytes((i * 7919 + (i >> 9)) % 251 for i in range(700000))
put('src/Data/big.bin', payload)
put('src/small.txt', b'small')
)PY";

struct MethodCase {
  const char* label;
  const char* build;  // a python script leaving update.zip with src/'s two files
  int method;         // what Data/big.bin must be stored with
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

class PackageMethods : public PackageTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(PackageMethods, EveryMemberIsReadWholeAndVerified) {
  const MethodCase& c = GetParam();
  ASSERT_TRUE(build(QString(PAYLOAD) + c.build +
                    QString("\nassert zipfile.ZipFile('update.zip').getinfo('Data/big.bin')"
                            ".compress_type == %1\n")
                        .arg(c.method)));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_EQ(read("Data/big.bin"), read_path(scratch.path() + "/src/Data/big.bin"));
  EXPECT_EQ(read("small.txt"), "small");
  EXPECT_THAT(tree(folder), ::testing::IsSupersetOf({"Data/", "Data/big.bin", "small.txt"}));
}

const char* const PYTHON_WRITES = R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.write('src/Data/big.bin', 'Data/big.bin', compress_type=METHOD)
    z.write('src/small.txt', 'small.txt', compress_type=METHOD)
)PY";

std::string python_with(const char* method) {
  return "METHOD = zipfile." + std::string(method) + "\n" + PYTHON_WRITES;
}

const std::string PYTHON_STORED = python_with("ZIP_STORED");
const std::string PYTHON_DEFLATED = python_with("ZIP_DEFLATED");
const std::string PYTHON_BZIP2 = python_with("ZIP_BZIP2");
const std::string PYTHON_LZMA = python_with("ZIP_LZMA");
const std::string PYTHON_PREFIXED =
    PYTHON_DEFLATED + "put('update.zip', b'MZ' * 500 + open('update.zip', 'rb').read())\n";

INSTANTIATE_TEST_SUITE_P(
    PackageCompression, PackageMethods,
    ::testing::Values(
        MethodCase{"python_stored", PYTHON_STORED.c_str(), 0},
        MethodCase{"python_deflate", PYTHON_DEFLATED.c_str(), 8},
        MethodCase{"python_bzip2", PYTHON_BZIP2.c_str(), 12},
        MethodCase{"python_lzma", PYTHON_LZMA.c_str(), 14},
        // offsets short by what stands before the archive, as in a self-extractor
        MethodCase{"python_after_a_prefix", PYTHON_PREFIXED.c_str(), 8},
        MethodCase{"infozip_stored",
                   "tool('zip', '-q', '-0', '../update.zip', 'Data/big.bin', "
                   "'small.txt', cwd='src')",
                   0},
        MethodCase{"infozip_deflate",
                   "tool('zip', '-q', '-9', '../update.zip', 'Data/big.bin', "
                   "'small.txt', cwd='src')",
                   8},
        MethodCase{"infozip_bzip2",
                   "tool('zip', '-q', '-Z', 'bzip2', '../update.zip', "
                   "'Data/big.bin', 'small.txt', cwd='src')",
                   12},
        // Zip64 end records and extra fields on a small archive
        MethodCase{"infozip_zip64",
                   "tool('zip', '-q', '-fz', '../update.zip', 'Data/big.bin', "
                   "'small.txt', cwd='src')",
                   8},
        // a stream to stdout has no sizes up front: data descriptors after each member
        MethodCase{"infozip_streamed",
                   "tool('sh', '-c', 'zip -q - Data/big.bin small.txt > "
                   "../update.zip', cwd='src')",
                   8},
        MethodCase{"7z_lzma",
                   "tool('7z', 'a', '-tzip', '-mm=LZMA', '../update.zip', "
                   "'Data/big.bin', 'small.txt', cwd='src')",
                   14},
        MethodCase{"7z_bzip2",
                   "tool('7z', 'a', '-tzip', '-mm=BZip2', '../update.zip', "
                   "'Data/big.bin', 'small.txt', cwd='src')",
                   12}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.label); });

TEST_F(PackageTest, ListingAndExtractionFollowTheCentralDirectoryNotTheLocalHeaders) {
  // stored in the order a, same (first), b, same (second); listed in reverse
  ASSERT_TRUE(build(R"PY(
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.txt', b'a')
    z.writestr('same.txt', b'first')
    z.writestr('b.txt', b'b')
    z.writestr('same.txt', b'second')
reorder_central_directory('update.zip', [3, 2, 1, 0])
)PY"));
  listing = list_package(zip);
  ASSERT_EQ(listing.error, std::nullopt);
  EXPECT_THAT(names(), ElementsAre("same.txt", "b.txt", "same.txt", "a.txt"));
  for (std::size_t i = 0; i < listing.members.size(); ++i) {
    EXPECT_EQ(listing.members[i].index, static_cast<int>(i));
  }

  // each report comes once its member is in place
  std::vector<QByteArray> seen;
  EXPECT_EQ(extract_package(zip, folder, listing.members,
                            [&](std::size_t k) { seen.push_back(read(listing.members[k].name)); }),
            std::nullopt);
  EXPECT_THAT(seen, ElementsAre("second", "b", "first", "a"));
  // the member listed last wins, whatever the order of the data
  EXPECT_EQ(read("same.txt"), "first");
}

// The directory's bytes from elsewhere than an open file, as a package's end fetched in
// pieces: the bytes it is asked for, or a failure in its own words.
class BytesSource final : public ZipSource {
 public:
  BytesSource(QByteArray bytes, std::optional<QString> failure = std::nullopt)
      : bytes_(std::move(bytes)), failure_(std::move(failure)) {}
  qint64 size() const override { return bytes_.size(); }
  QByteArray read_at(qint64 at, qint64 size) override {
    if (failure_ || at < 0) return {};
    return bytes_.mid(static_cast<int>(at), static_cast<int>(size));
  }
  QString error_words() const override { return failure_.value_or(QString()); }

 private:
  QByteArray bytes_;
  std::optional<QString> failure_;
};

struct SourceCase {
  const char* label;
  const char* build;
  bool zip64 = false;  // the archive has the ZIP64 end records
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class DirectorySources : public PackageTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(DirectorySources, ReadTheSameDirectoryAsTheFile) {
  ASSERT_TRUE(build(GetParam().build));
  QFile file(zip);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  BytesSource source(read_path(zip));
  const auto from_file = read_central_directory(file);
  const auto from_bytes = read_central_directory(source);
  ASSERT_TRUE(std::holds_alternative<CentralDirectory>(from_file));
  ASSERT_TRUE(std::holds_alternative<CentralDirectory>(from_bytes));
  const CentralDirectory& expected = std::get<CentralDirectory>(from_file);
  const CentralDirectory& got = std::get<CentralDirectory>(from_bytes);
  EXPECT_EQ(got.start, expected.start);
  EXPECT_EQ(got.start_stated, expected.start_stated);
  EXPECT_EQ(got.zip64, GetParam().zip64);
  EXPECT_EQ(expected.zip64, GetParam().zip64);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const CentralRecord a = got.record(i);
    const CentralRecord b = expected.record(i);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.local_header, b.local_header);
    EXPECT_EQ(a.data_start, b.data_start);
    EXPECT_EQ(a.data_end, b.data_end);
    EXPECT_EQ(a.uncompressed, b.uncompressed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PackageShapes, DirectorySources,
    ::testing::Values(SourceCase{"plain", R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.dll', b'data of a.dll')
    z.writestr('Data/b.bmd', b'data of b.bmd')
)PY"},
                      // a self-extracting prefix: every stated offset is short by its size
                      SourceCase{"prefixed", R"PY(
with zipfile.ZipFile('inner.zip', 'w') as z:
    z.writestr('a.dll', b'data of a.dll')
put('update.zip', b'MZ' + bytes(998) + open('inner.zip', 'rb').read())
)PY"},
                      // ZIP64 end records and extra fields, as large packages have them
                      SourceCase{"zip64", R"PY(
put('src/a.dll', b'data of a.dll')
put('src/Data/b.bmd', b'data of b.bmd')
tool('zip', '-q', '-fz', '../update.zip', 'a.dll', 'Data/b.bmd', cwd='src')
)PY",
                                 true}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.label); });

// A directory of many records is held in pieces and read back from any thread in any
// order: each reader must see every record as the archive states it, and a change in its
// last record must still tell another package's directory from it.
TEST_F(PackageTest, ADirectoryOfManyPiecesReadsAsStatedOnEveryThread) {
  ASSERT_TRUE(build(R"PY(
names = ['Data/%s/%05d.bmd' % ('x' * (i % 91), i) for i in range(1500)]
with zipfile.ZipFile('update.zip', 'w') as z:
    for i, name in enumerate(names):
        z.writestr(name, b'y' * (i % 7))
with zipfile.ZipFile('update.zip') as z:
    put('expected.txt', ''.join('%s\t%d\t%d\n' % (m.filename, m.header_offset, m.file_size)
                                for m in z.infolist()).encode())
data = bytearray(open('update.zip', 'rb').read())
last = data.rfind(names[-1].encode())
data[last] = ord('E')
put('renamed.zip', bytes(data))
)PY"));
  struct Stated {
    QString name;
    qint64 local_header = 0;
    quint64 size = 0;
  };
  std::vector<Stated> stated;
  for (const QByteArray& line : read_path(scratch.path() + "/expected.txt").split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() == 3) {
      stated.push_back(
          {QString::fromUtf8(fields[0]), fields[1].toLongLong(), fields[2].toULongLong()});
    }
  }
  ASSERT_EQ(stated.size(), 1500u);
  QFile file(zip);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto read = read_central_directory(file);
  ASSERT_TRUE(std::holds_alternative<CentralDirectory>(read));
  const CentralDirectory& directory = std::get<CentralDirectory>(read);
  ASSERT_EQ(directory.size(), stated.size());

  // forwards, backwards and by strides that jump between pieces, all at once
  const std::size_t n = stated.size();
  const std::vector<std::function<std::size_t(std::size_t)>> orders = {
      [](std::size_t k) { return k; }, [n](std::size_t k) { return n - 1 - k; },
      [n](std::size_t k) { return k * 7 % n; }, [n](std::size_t k) { return k * 601 % n; }};
  std::vector<int> wrong(orders.size(), 0);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < orders.size(); ++t) {
    readers.emplace_back([&, t] {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = orders[t](k);
        const CentralRecord record = directory.record(i);
        wrong[t] += record.name != stated[i].name || directory.name(i) != stated[i].name ||
                    record.local_header != stated[i].local_header ||
                    directory.local_header(i) != stated[i].local_header ||
                    directory.uncompressed(i) != stated[i].size ||
                    directory.record_bytes(i).size() != record.record_size;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_THAT(wrong, ::testing::Each(0));

  FileZipSource same(file);
  EXPECT_EQ(holds_directory(same, directory), (std::variant<bool, QString>(true)));
  QFile renamed(scratch.path() + "/renamed.zip");
  ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
  FileZipSource other(renamed);
  EXPECT_EQ(holds_directory(other, directory), (std::variant<bool, QString>(false)));
}

// A package read from its end while it arrives is placed only when the whole file on disk
// has the same directory as that end.
struct ArrivingCase {
  const char* label;
  const char* on_disk;  // what the download left in update.zip, listed from `update.zip`'s end
  std::optional<QString> error;
};
void PrintTo(const ArrivingCase& c, std::ostream* os) { *os << c.label; }

class ArrivingPackages : public PackageTest, public ::testing::WithParamInterface<ArrivingCase> {};

TEST_P(ArrivingPackages, ArePlacedOnlyWithTheDirectoryTheyWereListedBy) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('Data/a.dll', b'data of a.dll')
    z.writestr('b.dll', b'data of b.dll')
)PY"));
  PackageEnd end;
  end.bytes = read_path(zip);
  end.size = end.bytes.size();
  const PackageListing listed = list_package_end(end, nullptr);
  ASSERT_FALSE(listed.error);
  ASSERT_TRUE(build(GetParam().on_disk));
  ArrivingPackage arriving("validator");
  arriving.began(0, "validator");
  arriving.written(QFileInfo(zip).size());
  arriving.ended(true);
  const ArrivingOutcome outcome = extract_arriving_package(zip, folder, listed.members, {}, nullptr,
                                                           nullptr, *listed.directory, arriving);
  EXPECT_FALSE(outcome.abandoned);
  EXPECT_EQ(outcome.error, GetParam().error);
  EXPECT_EQ(read("b.dll"), outcome.error ? QByteArray("<missing>") : QByteArray("data of b.dll"));
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, ArrivingPackages,
    ::testing::Values(ArrivingCase{"the_same_package", "", std::nullopt},
                      // the same sizes everywhere: only the bytes of the directory differ
                      ArrivingCase{"a_member_renamed", R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('Data/a.dll', b'data of a.dll')
    z.writestr('c.dll', b'data of b.dll')
)PY",
                                   QString("The update package changed while it was downloaded")},
                      ArrivingCase{"another_package", R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('b.dll', b'data of b.dll')
)PY",
                                   QString("The update package changed while it was downloaded")}),
    [](const ::testing::TestParamInfo<ArrivingCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(PackageTest, ASourceThatCannotReadGivesItsOwnWords) {
  BytesSource source(QByteArray(100, 'x'), QStringLiteral("the host closed the connection"));
  const auto read = read_central_directory(source);
  ASSERT_TRUE(std::holds_alternative<QString>(read));
  EXPECT_EQ(std::get<QString>(read), "the host closed the connection");
}

TEST_F(PackageTest, NamesAreDecodedByTheirFlagWhateverTheLocale) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('@@.txt', b'cp437')
    z.writestr('Данные/файл.bmd', b'utf8')
    z.writestr('Data\\Sub\\win.bmd', b'backslashes')
    z.writestr('#' * 64, b'upper half, first part')
    z.writestr('%' * 64, b'upper half, second part')
patch('update.zip', b'@@.txt', b'\x81\x94.txt')
patch('update.zip', b'#' * 64, bytes(range(0x80, 0xc0)))
patch('update.zip', b'%' * 64, bytes(range(0xc0, 0x100)))
with zipfile.ZipFile('update.zip') as z:
    assert [i.flag_bits & 0x800 for i in z.infolist()] == [0, 0x800, 0, 0, 0]
put('cp437.txt', bytes(range(0x80, 0x100)).decode('cp437').encode('utf-8'))
)PY"));
  const QString cp437 = QString::fromUtf8(read_path(scratch.path() + "/cp437.txt"));
  ASSERT_EQ(cp437.size(), 128);

  // libarchive alone would give these names no text at all in the C locale
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  const std::optional<QString> result = extract_all();
  std::setlocale(LC_ALL, previous.c_str());

  EXPECT_EQ(result, std::nullopt);
  EXPECT_THAT(names(),
              ElementsAre(QString::fromUtf8("üö.txt"), QString::fromUtf8("Данные/файл.bmd"),
                          "Data/Sub/win.bmd", cp437.left(64), cp437.mid(64)));
  EXPECT_EQ(read(QString::fromUtf8("üö.txt")), "cp437");
  EXPECT_EQ(read(QString::fromUtf8("Данные/файл.bmd")), "utf8");
  EXPECT_EQ(read("Data/Sub/win.bmd"), "backslashes");
  EXPECT_EQ(read(cp437.left(64)), "upper half, first part");
}

TEST_F(PackageTest, NoMemberLandsOutsideTheFolder) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"../outside.dll", "outside.dll"},
      {"../../up_two.dll", "up_two.dll"},
      {"/absolute.dll", "absolute.dll"},
      {"C:/Temp/drive.dll", "Temp/drive.dll"},
      {"//server/share/unc.dll", "unc.dll"},
      {"\\\\server\\share\\back\\unc.dll", "back/unc.dll"},
      {"a\\..\\..\\b.dll", "a/b.dll"},
      {"win<d>o:w|s\"?*.txt", "win_d_o_w_s___.txt"},
      {"trail.../dots.txt.", "trail/dots.txt"},
  };
  QString script = "with zipfile.ZipFile('update.zip', 'w') as z:\n";
  for (const auto& [name, cleaned] : cases) {
    script += "    z.writestr('" + QString(name).replace("\\", "\\\\") + "', b'" + cleaned + "')\n";
  }
  ASSERT_TRUE(build(script));
  EXPECT_EQ(extract_all(), std::nullopt);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // listed as stored, backslashes read as "/"
    EXPECT_EQ(listing.members[i].name, QString(cases[i].first).replace("\\", "/"));
    EXPECT_EQ(read(cases[i].second), cases[i].second.toUtf8()) << cases[i].first.toStdString();
  }
  expect_nothing_outside();
}

TEST_F(PackageTest, DirectoryMembersCreateTheirFoldersAndWriteNothingElse) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('Data/', b'')
    z.writestr('Data/Local/a.bmd', b'a')
    z.writestr('Empty/', b'')
    z.writestr('Odd/', b'data a folder cannot hold')
    z.writestr('Data/', b'')
)PY"));
  EXPECT_EQ(extract_all(), std::nullopt);
  std::vector<bool> directories;
  for (const PackageMember& member : listing.members) directories.push_back(member.directory);
  EXPECT_THAT(directories, ElementsAre(true, false, true, true, true));
  EXPECT_THAT(done, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(tree(folder),
              ElementsAre("Data/", "Data/Local/", "Data/Local/a.bmd", "Empty/", "Odd/"));
}

TEST_F(PackageTest, SkipRulesLeaveTheLauncherAndTheSettingsAlone) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    for name in ['Launcher.exe', 'Sub/Launcher.EXE', 'Data/config.json', 'MyLauncher.exe',
                 'Data/a.bmd']:
        z.writestr(name, b'new ' + name.encode())
)PY"));
  write("Launcher.exe", "running");
  write("Data/config.json", "settings");
  listing = list_package(zip);
  ASSERT_EQ(listing.error, std::nullopt);
  std::vector<PackageMember> kept;
  for (const PackageMember& member : listing.members) {
    if (!is_skipped_member(member)) kept.push_back(member);
  }
  EXPECT_EQ(extract_package(zip, folder, kept, [this](std::size_t k) { done.push_back(k); }),
            std::nullopt);
  EXPECT_THAT(done, ElementsAre(0, 1));
  EXPECT_EQ(read("Launcher.exe"), "running");
  EXPECT_EQ(read("Data/config.json"), "settings");
  EXPECT_EQ(read("MyLauncher.exe"), "new MyLauncher.exe");
  EXPECT_THAT(tree(folder), ElementsAre("Data/", "Data/a.bmd", "Data/config.json", "Launcher.exe",
                                        "MyLauncher.exe"));
}

TEST_F(PackageTest, LinksDevicesAndFalseFoldersBecomePlainFilesWithTheStoredData) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    for name, mode, data in [('link.dll', 0o120777, b'../../target.dll'),
                             ('device.dll', 0o020644, b'device'),
                             ('folder.dll', 0o040755, b'folder')]:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = mode << 16 | (0x10 if mode == 0o040755 else 0)
        z.writestr(info, data)
os.makedirs('src', exist_ok=True)
os.symlink('../../target.dll', 'src/zip_link.dll')
tool('zip', '-q', '-y', '../update.zip', 'zip_link.dll', cwd='src')
)PY"));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_THAT(tree(folder), ElementsAre("device.dll", "folder.dll", "link.dll", "zip_link.dll"));
  for (const char* name : {"link.dll", "zip_link.dll"}) {
    EXPECT_TRUE(QFileInfo(folder + "/" + name).isFile()) << name;
    EXPECT_EQ(read(name), "../../target.dll") << name;
  }
  EXPECT_EQ(read("device.dll"), "device");
  EXPECT_EQ(read("folder.dll"), "folder");
  expect_nothing_outside();
}

// ---------------------------------------------------------------- failures

// Members first.txt, then the victim, then last.txt; the folder holds older copies. The
// message begins with the first of `words`.
struct FailureCase {
  const char* label;
  const char* build;
  std::function<void(PackageTest&)> arrange;  // what the folder holds beyond first.txt
  std::vector<const char*> words;             // in the message
  QStringList left;                           // the folder afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class PackageFailures : public PackageTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PackageFailures, StopAtTheFailingMemberAndLoseNothing) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(build(c.build));
  write("first.txt", "old first");
  c.arrange(*this);
  if (no_fixture) GTEST_SKIP() << *no_fixture;

  const std::optional<QString> error = extract_all();
  ASSERT_TRUE(error.has_value());
  // the member's name and the reason first: the bar shows the start of the message
  EXPECT_THAT(error->toStdString(), ::testing::StartsWith(c.words.at(0)));
  for (const char* words : c.words) EXPECT_THAT(error->toStdString(), HasSubstr(words));
  EXPECT_THAT(done, ElementsAre(0));
  EXPECT_EQ(read("first.txt"), "new first");
  const QFileInfo victim(folder + "/victim.bmd");
  if (victim.isFile() && !victim.isSymLink()) {
    EXPECT_EQ(read("victim.bmd"), "previous");
  }
  const QString link_target = scratch.path() + "/elsewhere/target.bmd";
  if (QFileInfo::exists(link_target)) {
    EXPECT_EQ(read_path(link_target), "outside");
  }
  // no temporary file stays behind, and nothing after the failure was written
  EXPECT_THAT(tree(folder), ElementsAreArray(c.left));
  expect_nothing_outside();
}

void previous_victim(PackageTest& test) { test.write("victim.bmd", "previous"); }

// The three members by python; VICTIM is the failing member's name, ADD how it goes in.
std::string three_members(const std::string& victim, const std::string& add,
                          const std::string& after = "") {
  return "with zipfile.ZipFile('update.zip', 'w') as z:\n"
         "    z.writestr('first.txt', b'new first')\n"
         "    " +
         add +
         "\n"
         "    z.writestr('last.txt', b'last')\n"
         "VICTIM = '" +
         victim + "'\n" + after;
}

const std::string BAD_CRC =
    three_members("victim.bmd", "z.writestr('victim.bmd', b'v' * 300000)",
                  "overwrite('update.zip', data_offset('update.zip', VICTIM) + 250000, b'w')\n");
const std::string BAD_DEFLATE = three_members(
    "victim.bmd",
    "z.writestr('victim.bmd', bytes(range(256)) * 1000, compress_type=zipfile.ZIP_DEFLATED)",
    "overwrite('update.zip', data_offset('update.zip', VICTIM) + 5, b'\\xff' * 40)\n");
const std::string EMPTY_NAME = three_members("...", "z.writestr('...', b'nowhere')");
const std::string THROUGH_A_FILE =
    three_members("blocked/victim.bmd", "z.writestr('blocked/victim.bmd', b'new')");
const std::string THROUGH_A_LINK =
    three_members("linked/victim.bmd", "z.writestr('linked/victim.bmd', b'new')");
const std::string ONTO_A_LINK = three_members("victim.bmd", "z.writestr('victim.bmd', b'new')");
const std::string ONTO_A_FOLDER = ONTO_A_LINK;
const std::string XZ_MEMBER = R"PY(
VICTIM = 'victim.bmd'
raw_zip('update.zip', [{'name': 'first.txt', 'content': b'new first'},
                       {'name': VICTIM, 'content': b'x' * 5000, 'method': 95},
                       {'name': 'last.txt', 'content': b'last'}])
)PY";
// encoded with a small dictionary, then claiming 4 GiB: the decoder would take that much
const std::string LZMA_HUGE_DICTIONARY = three_members(
    "victim.bmd", "z.writestr('victim.bmd', b'v' * 5000, compress_type=zipfile.ZIP_LZMA)",
    "overwrite('update.zip', data_offset('update.zip', VICTIM) + 5, struct.pack('<I', "
    "0xffffffff))\n");
// the same behind an encryption flag that only the central directory sets
const std::string LZMA_HUGE_DICTIONARY_CENTRAL_FLAG =
    LZMA_HUGE_DICTIONARY +
    "data = open('update.zip', 'rb').read()\n"
    "at = data.index(b'PK\\x01\\x02', data.index(b'PK\\x01\\x02') + 1)\n"
    "overwrite('update.zip', at + 8, struct.pack('<H', struct.unpack('<H', data[at + 8:at + "
    "10])[0] | 1))\n";
const std::string MORE_THAN_DECLARED = R"PY(
VICTIM = 'victim.bmd'
raw_zip('update.zip', [{'name': 'first.txt', 'content': b'new first'},
                       {'name': VICTIM, 'content': b'v' * 300000, 'method': 8, 'declared': 1000},
                       {'name': 'last.txt', 'content': b'last'}])
)PY";
const std::string DEVICE_FILE = three_members("CON.bmd", "z.writestr('CON.bmd', b'new')");
const std::string DEVICE_FOLDER =
    three_members("Data/com1/victim.bmd", "z.writestr('Data/com1/victim.bmd', b'new')");
const std::string DEVICE_WITH_BLANKS =
    three_members("aux .txt ", "z.writestr('aux .txt ', b'new')");
const std::string CONSOLE_DEVICE = three_members("CONOUT$", "z.writestr('CONOUT$', b'new')");
const char* const ENCRYPTED = R"PY(
put('src/first.txt', b'new first')
put('src/victim.bmd', b'secret data')
put('src/last.txt', b'last')
tool('zip', '-q', '../update.zip', 'first.txt', cwd='src')
tool('zip', '-q', '-P', 'secret', '../update.zip', 'victim.bmd', cwd='src')
tool('zip', '-q', '../update.zip', 'last.txt', cwd='src')
)PY";
const char* const UNSUPPORTED_METHOD = R"PY(
put('src/first.txt', b'new first')
put('src/victim.bmd', bytes(range(256)) * 1000)
put('src/zz_last.txt', b'last')
# 7z keeps its members sorted by name
tool('7z', 'a', '-tzip', '../update.zip', 'first.txt', cwd='src')
tool('7z', 'a', '-tzip', '-mm=Deflate64', '../update.zip', 'victim.bmd', cwd='src')
tool('7z', 'a', '-tzip', '../update.zip', 'zz_last.txt', cwd='src')
assert zipfile.ZipFile('update.zip').namelist() == ['first.txt', 'victim.bmd', 'zz_last.txt']
)PY";

INSTANTIATE_TEST_SUITE_P(
    PackageDamage, PackageFailures,
    ::testing::Values(
        FailureCase{"crc_mismatch",
                    BAD_CRC.c_str(),
                    previous_victim,
                    {"victim.bmd: ", "CRC"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"damaged_deflate_data",
                    BAD_DEFLATE.c_str(),
                    previous_victim,
                    {"victim.bmd: ", "ZIP decompression failed"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"encrypted_member",
                    ENCRYPTED,
                    previous_victim,
                    {"victim.bmd: ", "Passphrase required"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"unsupported_method",
                    UNSUPPORTED_METHOD,
                    previous_victim,
                    {"victim.bmd: ", "Unsupported ZIP compression method"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"name_cleans_to_nothing",
                    EMPTY_NAME.c_str(),
                    [](PackageTest&) {},
                    {"...: the name leaves no file name to write"},
                    {"first.txt"}},
        FailureCase{"xz_member",
                    XZ_MEMBER.c_str(),
                    previous_victim,
                    {"victim.bmd: Unsupported ZIP compression method 95: only stored, deflate, "
                     "bzip2 and LZMA members are read"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"lzma_dictionary_of_4_gib",
                    LZMA_HUGE_DICTIONARY.c_str(),
                    previous_victim,
                    {"victim.bmd: its LZMA dictionary of 4096 MiB is larger than the 64 MiB "
                     "the launcher allows"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"lzma_dictionary_behind_a_central_encryption_flag",
                    LZMA_HUGE_DICTIONARY_CENTRAL_FLAG.c_str(),
                    previous_victim,
                    {"victim.bmd: its LZMA dictionary of 4096 MiB is larger than the 64 MiB "
                     "the launcher allows"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"more_data_than_declared",
                    MORE_THAN_DECLARED.c_str(),
                    previous_victim,
                    {"victim.bmd: it holds more data than the 1000 bytes the archive declares"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"device_name",
                    DEVICE_FILE.c_str(),
                    [](PackageTest&) {},
                    {"CON.bmd: CON.bmd is a device name on Windows, never a file or folder"},
                    {"first.txt"}},
        FailureCase{"device_name_as_a_folder",
                    DEVICE_FOLDER.c_str(),
                    [](PackageTest&) {},
                    {"Data/com1/victim.bmd: com1 is a device name on Windows"},
                    {"first.txt"}},
        FailureCase{"device_name_with_trailing_blanks",
                    DEVICE_WITH_BLANKS.c_str(),
                    [](PackageTest&) {},
                    {"aux .txt : aux .txt is a device name"},
                    {"first.txt"}},
        FailureCase{"console_device_name",
                    CONSOLE_DEVICE.c_str(),
                    [](PackageTest&) {},
                    {"CONOUT$: CONOUT$ is a device name on Windows, never a file or folder"},
                    {"first.txt"}},
        FailureCase{"target_in_use",
                    ONTO_A_LINK.c_str(),
                    [](PackageTest& t) {
                      previous_victim(t);
                      t.held =
                          std::make_unique<kelvanor::testing::FileInUse>(t.folder + "/victim.bmd");
                    },
                    {"victim.bmd: the file is in use; is the game still running?"},
                    {"first.txt", "victim.bmd"}},
        FailureCase{"folder_is_a_file",
                    THROUGH_A_FILE.c_str(),
                    [](PackageTest& t) { t.write("blocked", "a file"); },
                    {"blocked/victim.bmd: blocked: Not a directory"},
                    {"blocked", "first.txt"}},
        FailureCase{"folder_is_a_link",
                    THROUGH_A_LINK.c_str(),
                    [](PackageTest& t) {
                      QDir().mkpath(t.scratch.path() + "/elsewhere");
                      t.no_fixture = kelvanor::testing::make_link(t.scratch.path() + "/elsewhere",
                                                                  t.folder + "/linked");
                    },
                    {"linked/victim.bmd: the folder linked is a link, and the update never "
                     "writes through one"},
                    {"first.txt", "linked@"}},
        // refused as well: a check of where a link points holds only until it is re-pointed
        FailureCase{"folder_is_a_link_inside_the_folder",
                    THROUGH_A_LINK.c_str(),
                    [](PackageTest& t) {
                      QDir().mkpath(t.folder + "/real");
                      t.no_fixture =
                          kelvanor::testing::make_link(t.folder + "/real", t.folder + "/linked");
                    },
                    {"linked/victim.bmd: the folder linked is a link"},
                    {"first.txt", "linked@", "real/"}},
        FailureCase{"target_is_a_link",
                    ONTO_A_LINK.c_str(),
                    [](PackageTest& t) {
                      QDir().mkpath(t.scratch.path() + "/elsewhere");
                      QFile outside(t.scratch.path() + "/elsewhere/target.bmd");
                      ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
                      outside.write("outside");
                      outside.close();
                      t.no_fixture = kelvanor::testing::make_link(outside.fileName(),
                                                                  t.folder + "/victim.bmd");
                    },
                    {"victim.bmd: the file is a link, and the update never writes through one"},
                    {"first.txt", "victim.bmd@"}},
        FailureCase{"target_is_a_folder",
                    ONTO_A_FOLDER.c_str(),
                    [](PackageTest& t) { QDir().mkpath(t.folder + "/victim.bmd"); },
                    {"victim.bmd: "},
                    {"first.txt", "victim.bmd/"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(PackageTest, AFullDiskLeavesThePreviousFileWholeAndNoTemporaryFile) {
  if (const auto why = kelvanor::testing::no_file_size_limit()) GTEST_SKIP() << *why;
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('big.bmd', b'b' * 1000000, compress_type=zipfile.ZIP_DEFLATED)
)PY"));
  write("big.bmd", "previous");
  listing = list_package(zip);
  ASSERT_EQ(listing.error, std::nullopt);
  std::optional<QString> error;
  {
    // the write itself fails part of the way, as on a full disk
    const kelvanor::testing::FileSizeLimit full_disk(100000);
    error = extract_package(zip, folder, listing.members, {});
  }

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, QString("big.bmd: ") + std::strerror(EFBIG));
  EXPECT_EQ(read("big.bmd"), "previous");
  EXPECT_THAT(tree(folder), ElementsAre("big.bmd"));
}

TEST_F(PackageTest, AStopEndsBetweenMembersWithWhatWasWrittenKept) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    for name in ['one.txt', 'Later/', 'three.txt']:
        z.writestr(name, name.encode())
)PY"));
  listing = list_package(zip);
  ASSERT_EQ(listing.error, std::nullopt);
  std::atomic<bool> stop{true};
  EXPECT_EQ(extract_package(zip, folder, listing.members, {}, &stop), QString("stopped"));
  EXPECT_THAT(tree(folder), IsEmpty());

  stop = false;
  EXPECT_EQ(extract_package(
                zip, folder, listing.members,
                [&](std::size_t k) {
                  done.push_back(k);
                  stop = true;
                },
                &stop),
            QString("stopped"));
  EXPECT_THAT(done, ElementsAre(0));
  EXPECT_THAT(tree(folder), ElementsAre("one.txt"));
}

TEST_F(PackageTest, AReplacedFileKeepsItsPermissionsAndANewOneGetsThoseOfAnyNewFile) {
  if (const auto why = kelvanor::testing::no_permission_modes()) GTEST_SKIP() << *why;
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('main.exe', b'new game')
    z.writestr('Data/new.dll', b'new library')
)PY"));
  write("main.exe", "old game");
  const auto program = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                       QFileDevice::ReadGroup | QFileDevice::ExeGroup;
  ASSERT_TRUE(QFile::setPermissions(folder + "/main.exe", program));
  listing = list_package(zip);
  ASSERT_EQ(extract_package(zip, folder, listing.members, {}), std::nullopt);
  EXPECT_EQ(read("main.exe"), "new game");
  EXPECT_EQ(QFileInfo(folder + "/main.exe").permissions(), program);
  // readable by others, as a file the game made itself would be
  EXPECT_TRUE(QFileInfo(folder + "/Data/new.dll").permissions() & QFileDevice::ReadOther);
}

struct UnreadableCase {
  const char* label;
  const char* build;  // leaves update.zip, or not
  const char* words;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

class PackageUnreadable : public PackageTest,
                          public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(PackageUnreadable, ListingFailsInTheReadersWords) {
  ASSERT_TRUE(build(GetParam().build));
  listing = list_package(zip);
  ASSERT_TRUE(listing.error.has_value());
  EXPECT_THAT(listing.error->toStdString(), HasSubstr(GetParam().words));
  EXPECT_THAT(listing.members, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    PackageDamage, PackageUnreadable,
    ::testing::Values(
        UnreadableCase{"truncated", R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.bmd', bytes(range(256)) * 400)
    z.writestr('b.bmd', bytes(range(256)) * 400)
data = open('update.zip', 'rb').read()
put('update.zip', data[:len(data) // 2])
)PY",
                       "Unrecognized archive format"},
        UnreadableCase{"not_a_zip", "put('update.zip', b'<html>Not Found</html>\\n' * 50)",
                       "Unrecognized archive format"},
        UnreadableCase{"empty_file", "put('update.zip', b'')", "Unrecognized archive format"},
        UnreadableCase{"missing", "pass", "update.zip: "},
        UnreadableCase{"central_directory_damaged", R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.bmd', b'a')
data = open('update.zip', 'rb').read()
overwrite('update.zip', data.rfind(b'PK\x01\x02'), b'XX')
)PY",
                       "is damaged"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
      return std::string(info.param.label);
    });

// Archives that libarchive's own guess refused although they are sound zips.
struct SoundCase {
  const char* label;
  const char* build;
  std::vector<const char*> names;  // listed and extracted, in order
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.label; }

class PackageSound : public PackageTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(PackageSound, IsListedAndExtractedWhole) {
  ASSERT_TRUE(build(GetParam().build));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_THAT(names(), ElementsAreArray(GetParam().names));
  QStringList files;
  for (const char* name : GetParam().names) {
    files << name;
    EXPECT_EQ(read(name), QByteArray("data of ") + name);
  }
  EXPECT_THAT(tree(folder), ElementsAreArray(files));
}

INSTANTIATE_TEST_SUITE_P(PackageShapes, PackageSound,
                         ::testing::Values(
                             // what python's zipfile writes for no members: the end record alone
                             SoundCase{"empty_archive",
                                       R"PY(
zipfile.ZipFile('update.zip', 'w').close()
assert os.path.getsize('update.zip') == 22
)PY",
                                       {}},
                             SoundCase{"empty_archive_with_a_comment",
                                       R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.comment = b'version bump only'
)PY",
                                       {}},
                             SoundCase{"comment_of_40_kib",
                                       R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.dll', b'data of a.dll')
    z.writestr('b.bmd', b'data of b.bmd')
    z.comment = b'c' * 40000
)PY",
                                       {"a.dll", "b.bmd"}},
                             SoundCase{"longest_comment",
                                       R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('a.dll', b'data of a.dll')
    z.comment = bytes(range(1, 256)) * 257
assert len(zipfile.ZipFile('update.zip').comment) == 65535
)PY",
                                       {"a.dll"}}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                           return std::string(info.param.label);
                         });

// Packages refused before any member is written: the folder keeps what it had.
struct RefusedCase {
  const char* label;
  const char* build;
  const char* words;  // in the message
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class PackageRefused : public PackageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PackageRefused, BeforeAnyMemberIsWritten) {
  ASSERT_TRUE(build(GetParam().build));
  write("first.txt", "old first");
  const std::optional<QString> error = extract_all();
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->toStdString(), HasSubstr(GetParam().words));
  EXPECT_THAT(done, IsEmpty());
  EXPECT_THAT(tree(folder), ElementsAre("first.txt"));
  EXPECT_EQ(read("first.txt"), "old first");
  expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(
    PackageDamage, PackageRefused,
    ::testing::Values(
        // one 2 MiB member, deflated to a few KiB, listed four times
        RefusedCase{"records_sharing_one_member", R"PY(
raw_zip('update.zip', [{'name': 'first.txt', 'content': b'new first'},
                       {'name': 'big.bin', 'content': b'\0' * (2 << 20), 'method': 8},
                       {'name': 'copy1.bin', 'shares': 1}, {'name': 'copy2.bin', 'shares': 1},
                       {'name': 'copy3.bin', 'shares': 1}])
)PY",
                    "copy1.bin: the archive stores it where it stores big.bin, and overlapping "
                    "members are refused"},
        // a member whose stored data is itself a whole member
        RefusedCase{"member_inside_another", R"PY(
inner = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(b'inner'), 5, 5,
                    9, 0) + b'inner.txt' + b'inner'
raw_zip('update.zip', [{'name': 'outer.bin', 'content': inner},
                       {'name': 'inner.txt', 'content': b'inner', 'at': 30 + len('outer.bin')}])
)PY",
                    "inner.txt: the archive stores it where it stores outer.bin"},
        // the same, its record listed after one of a member that lies further on
        RefusedCase{"member_inside_another_listed_out_of_order", R"PY(
inner = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(b'inner'), 5, 5,
                    9, 0) + b'inner.txt' + b'inner'
raw_zip('update.zip', [{'name': 'outer.bin', 'content': inner}, {'name': 'later.txt', 'content': b'l'},
                       {'name': 'inner.txt', 'content': b'inner', 'at': 30 + len('outer.bin')}])
)PY",
                    "inner.txt: the archive stores it where it stores outer.bin"},
        RefusedCase{"data_runs_into_the_directory", R"PY(
raw_zip('update.zip', [{'name': 'first.txt', 'content': b'new first'},
                       {'name': 'long.bin', 'content': b'l' * 100, 'stored_size': 150}])
)PY",
                    "long.bin: its data runs past the end of the archive's members"},
        // a PiB declared, a few bytes stored: no disk holds what the package says it needs
        RefusedCase{"declared_beyond_the_free_space", R"PY(
raw_zip('update.zip', [{'name': 'first.txt', 'content': b'new first'},
                       {'name': 'huge.bmd', 'content': b'h' * 100, 'method': 8,
                        'declared': 1 << 50}])
)PY",
                    "Not enough free disk space: the update needs 1.00 PiB and the disk has "}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.label);
    });

// ---------------------------------------------------------------- the folder as it changes

TEST_F(PackageTest, AFolderSwappedForALinkBetweenTwoMembersIsNeverWrittenThrough) {
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    for name in ['Data/a.dll', 'Data/b.dll', 'Data/c.dll']:
        z.writestr(name, b'new ' + name.encode())
)PY"));
  const QString elsewhere = scratch.path() + "/elsewhere";
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  outside_before = outside();
  listing = list_package(zip);
  ASSERT_EQ(listing.error, std::nullopt);
  const std::optional<QString> error =
      extract_package(zip, folder, listing.members, [&](std::size_t k) {
        done.push_back(k);
        if (k != 0) return;
        ASSERT_TRUE(QDir(folder).rename("Data", "Moved"));
        no_fixture = kelvanor::testing::make_link(elsewhere, folder + "/Data");
      });
  if (no_fixture) GTEST_SKIP() << *no_fixture;
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->toStdString(),
              ::testing::StartsWith("Data/b.dll: the folder Data is a link, and the update never "
                                    "writes through one"));
  EXPECT_THAT(done, ElementsAre(0));
  EXPECT_THAT(tree(elsewhere), IsEmpty());
  EXPECT_THAT(tree(folder), ElementsAre("Data@", "Moved/", "Moved/a.dll"));
}

struct ShortNameCase {
  const char* label;
  const char* protected_file;
  const char* otherwise;  // its short name where the system gives it none
};

void PrintTo(const ShortNameCase& c, std::ostream* os) { *os << c.label; }

class ShortNames : public PackageTest, public ::testing::WithParamInterface<ShortNameCase> {};

TEST_P(ShortNames, NeverReachAProtectedFile) {
  const ShortNameCase& c = GetParam();
  write(c.protected_file, "the player's own");
  const QString path = folder + "/" + c.protected_file;
  const QString member =
      QFileInfo(c.protected_file).path() + "/" + kelvanor::testing::short_name(path, c.otherwise);
  ASSERT_TRUE(
      build("with zipfile.ZipFile('update.zip', 'w') as z:\n"
            "    z.writestr('" +
            member +
            "', b'from the package')\n"
            "    z.writestr('after.dll', b'after')\n"));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_EQ(read(c.protected_file), "the player's own") << member.toStdString();
  EXPECT_EQ(read("after.dll"), "after");
  EXPECT_THAT(done, ElementsAre(0, 1));
}

INSTANTIATE_TEST_SUITE_P(
    ProtectedFiles, ShortNames,
    // "Launcher.exe" is a short name already, and the name rule skips it
    ::testing::Values(ShortNameCase{"settings", "Launcher/config.json", "CONFIG~1.JSO"},
                      ShortNameCase{"settings_deeper", "Data/Sub Folder/config.json",
                                    "CONFIG~1.JSO"}),
    [](const ::testing::TestParamInfo<ShortNameCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(PackageTest, AReadOnlyFileIsReplacedByEveryUpdate) {
  write("Data/game.dll", "old");
  ASSERT_TRUE(QFile::setPermissions(folder + "/Data/game.dll",
                                    QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
  for (const char* content : {"first update", "second update"}) {
    ASSERT_TRUE(build(QString("with zipfile.ZipFile('update.zip', 'w') as z:\n"
                              "    z.writestr('Data/game.dll', b'%1')\n")
                          .arg(content)));
    EXPECT_EQ(extract_all(), std::nullopt) << content;
    EXPECT_EQ(read("Data/game.dll"), content);
    // where a file's only mode is Windows' read-only attribute, a replacement that took it
    // would stop the next update on Windows (Wine lets it pass)
    if (kelvanor::testing::no_permission_modes()) {
      EXPECT_TRUE(QFileInfo(folder + "/Data/game.dll").permissions() & QFileDevice::WriteOwner);
    }
  }
}

TEST_F(PackageTest, AFolderOnAnotherFileSystemIsStagedBesideIt) {
  if (const auto why = kelvanor::testing::no_mounts()) GTEST_SKIP() << *why;
  const QString other = scratch.path() + "/other_volume";
  ASSERT_TRUE(QDir().mkpath(other));
  ASSERT_TRUE(QDir().mkpath(folder + "/Mounted"));
  const kelvanor::testing::Mount mount(other, folder + "/Mounted");
  ASSERT_FALSE(::testing::Test::HasFailure());
  write("Mounted/old.dll", "old");
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w') as z:
    z.writestr('Mounted/old.dll', b'replaced')
    z.writestr('Mounted/Deep/new.dll', b'new')
    z.writestr('root.dll', b'root')
)PY"));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_EQ(read("Mounted/old.dll"), "replaced");
  EXPECT_EQ(read("Mounted/Deep/new.dll"), "new");
  EXPECT_EQ(read("root.dll"), "root");
  // no staging folder stays, on either file system
  EXPECT_THAT(tree(folder), ElementsAre("Mounted/", "Mounted/Deep/", "Mounted/Deep/new.dll",
                                        "Mounted/old.dll", "root.dll"));
}

TEST_F(PackageTest, UnpackingAheadNeverTakesTheSpaceThePlacingNeeds) {
  if (const auto why = kelvanor::testing::no_mounts()) GTEST_SKIP() << *why;
  // eight files of 2 MiB replaced in place: one at a time needs 2 MiB, and the disk has 3
  constexpr int MIB = 1 << 20;
  const kelvanor::testing::Mount small_disk(19LL * MIB, folder);
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (int i = 0; i < 8; ++i) write(QString("part%1.bmd").arg(i), QByteArray(2 * MIB, 'o'));
  ASSERT_TRUE(build(R"PY(
with zipfile.ZipFile('update.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(8):
        z.writestr('part%d.bmd' % i, b'n' * (2 << 20))
)PY"));
  EXPECT_EQ(extract_all(), std::nullopt);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(read(QString("part%1.bmd").arg(i)), QByteArray(2 * MIB, 'n')) << i;
  }
}

// ---------------------------------------------------------------- what earlier runs left

const char* const STAGING_MARKER = ".kelvanor-staging.lock";

enum class Holder { nobody, another_launcher };

struct LeftoverCase {
  const char* label;
  // made in the game folder: "name/" a folder, "name@" a link to the outside folder,
  // "name!" the marker of a staging folder, anything else a file
  std::vector<const char*> made;
  Holder holder;
  QStringList left;  // the game folder after an extraction of one file, new.dll
  bool removes_a_link = false;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }

class Leftovers : public PackageTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, OnlyUnusedStagingOfTheLaunchersOwnIsRemoved) {
  const LeftoverCase& c = GetParam();
  const QString elsewhere = scratch.path() + "/elsewhere";
  write("../../elsewhere/precious.dat", "the player's");
  QString marker;
  for (const QString entry : c.made) {
    const QString name = entry.left(entry.size() - 1);
    if (entry.endsWith('/')) {
      ASSERT_TRUE(QDir().mkpath(folder + "/" + name));
    } else if (entry.endsWith('@')) {
      if (const auto why = kelvanor::testing::make_link(elsewhere, folder + "/" + name)) {
        GTEST_SKIP() << *why;
      }
    } else if (entry.endsWith('!')) {
      write(name + "/" + STAGING_MARKER, "");
      marker = folder + "/" + name + "/" + STAGING_MARKER;
    } else {
      write(entry, "kept");
    }
  }
  platform::LockResult live;
  if (c.holder == Holder::another_launcher) {
    live = platform::lock_file(marker.toStdString());
    ASSERT_TRUE(live.lock) << live.status.error.message;
  }
  ASSERT_TRUE(
      build("with zipfile.ZipFile('update.zip', 'w') as z:\n"
            "    z.writestr('new.dll', b'new')\n"));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_EQ(read("new.dll"), "new");
  EXPECT_EQ(read_path(elsewhere + "/precious.dat"), "the player's");
  expect_nothing_outside();
  if (c.removes_a_link) {
    if (const auto why = kelvanor::testing::no_folder_link_removal()) GTEST_SKIP() << *why;
  }
  EXPECT_THAT(tree(folder), ElementsAreArray(c.left));
}

TEST_F(PackageTest, StagingOnAnotherFileSystemGoesWithTheRunThatRecordedIt) {
  // an interrupted run staged beside a folder on another file system, and recorded where
  write("Mounted/.kelvanor-staging-sub001/.kelvanor-staging.lock", "");
  write("Mounted/.kelvanor-staging-sub001/AbCdEf", "unpacked");
  write("../../elsewhere/.kelvanor-staging-out001/.kelvanor-staging.lock", "");
  write(".kelvanor-staging-root01/.kelvanor-staging.lock", "");
  write(".kelvanor-staging-root01/.kelvanor-staging.elsewhere",
        (folder + "/Mounted/.kelvanor-staging-sub001\n" + scratch.path() +
         "/elsewhere/.kelvanor-staging-out001\n" + folder + "/Mounted/../../x\n")
            .toUtf8());
  ASSERT_TRUE(
      build("with zipfile.ZipFile('update.zip', 'w') as z:\n"
            "    z.writestr('new.dll', b'new')\n"));
  EXPECT_EQ(extract_all(), std::nullopt);
  EXPECT_THAT(tree(folder), ElementsAre("Mounted/", "new.dll"));
  // only what the game folder holds is ever removed
  EXPECT_TRUE(QFileInfo::exists(scratch.path() + "/elsewhere/.kelvanor-staging-out001"));
}

INSTANTIATE_TEST_SUITE_P(
    GameFolder, Leftovers,
    ::testing::Values(
        LeftoverCase{"link_named_like_a_staging_folder",
                     {".kelvanor-staging-a1b2c3@"},
                     Holder::nobody,
                     {"new.dll"},
                     true},
        LeftoverCase{"link_with_the_name_of_earlier_staging",
                     {".update-AbCdEf@"},
                     Holder::nobody,
                     {".update-AbCdEf@", "new.dll"}},
        LeftoverCase{"players_folder",
                     {".update-backup/", ".update-backup/save.dat"},
                     Holder::nobody,
                     {".update-backup/", ".update-backup/save.dat", "new.dll"}},
        LeftoverCase{"named_like_staging_without_the_marker",
                     {".kelvanor-staging-mine/", ".kelvanor-staging-mine/notes.txt"},
                     Holder::nobody,
                     {".kelvanor-staging-mine/", ".kelvanor-staging-mine/notes.txt", "new.dll"}},
        LeftoverCase{"left_by_an_interrupted_run",
                     {".kelvanor-staging-x7y8z9!", ".kelvanor-staging-x7y8z9/0/",
                      ".kelvanor-staging-x7y8z9/0/AbCdEf", ".kelvanor-staging-x7y8z9/0/escape@"},
                     Holder::nobody,
                     {"new.dll"},
                     true},
        LeftoverCase{
            "in_use_by_another_launcher",
            {".kelvanor-staging-live01!", ".kelvanor-staging-live01/0/",
             ".kelvanor-staging-live01/0/AbCdEf"},
            Holder::another_launcher,
            {".kelvanor-staging-live01/", ".kelvanor-staging-live01/.kelvanor-staging.lock",
             ".kelvanor-staging-live01/0/", ".kelvanor-staging-live01/0/AbCdEf", "new.dll"}}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace kelvanor
