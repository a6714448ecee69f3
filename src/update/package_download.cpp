#include "update/package_download.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "base/json.h"
#include "base/text.h"
#include "net/http_range.h"
#include "platform/file_system.h"
#include "platform/json_reader.h"
#include "update/file_words.h"

namespace kelvanor {

namespace {

// Removes a file the download writes, whatever stands under its name: a link goes as a
// link, never what it names; a folder or a device is left and refused.
std::optional<QString> remove_own_file(const QString& path) {
  switch (platform::entry_kind(utf8(path))) {
    case platform::EntryKind::missing:
      return std::nullopt;
    case platform::EntryKind::link: {
      const platform::Status removed = platform::remove_link(utf8(path));
      if (removed) return std::nullopt;
      return path + ": " + QString::fromStdString(removed.error.message);
    }
    case platform::EntryKind::regular: {
      QFile file(path);
      if (file.remove()) return std::nullopt;
      return path + ": " + file.errorString();
    }
    case platform::EntryKind::directory:
    case platform::EntryKind::other:
      break;
  }
  return path + ": not a file the launcher wrote";
}

// large pieces: the fewer system calls and reports, the sooner the package is there
constexpr std::size_t CHUNK_LIMIT = std::size_t{512} * 1024;
constexpr std::array<std::chrono::milliseconds, 3> RETRY_PAUSES{std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(2000),
                                                                std::chrono::milliseconds(4000)};
// What the writer writes at once: curl hands the body over in TLS records of 16 KiB,
// and a write and a wake-up for each cost more than the write itself.
constexpr std::size_t WRITE_BYTES = std::size_t{512} * 1024;
// a writer with nothing queued for this long takes the part-filled buffer: a download that
// stalls, and a launcher that is closed during the stall, keep what arrived before it
constexpr std::chrono::milliseconds IDLE_HANDOVER{100};
// pieces received but not yet written: enough to ride out a slow write, never the package
constexpr std::size_t QUEUED_PIECES = 8;
// how often a pause looks at the stop flag: a closing launcher must not wait it out
constexpr std::chrono::milliseconds STOP_POLL{20};
// three short members; anything larger was not written by us
constexpr qint64 MAX_STATE_FILE_BYTES = qint64{16} * 1024;
const char* const STOPPED = "stopped";

struct SavedState {
  std::string url;
  std::string validator;
  long long size = 0;
};

// The state as saved, or why there is none to go by.
std::optional<SavedState> read_state(const QString& path, std::string& why) {
  const FileReading file = read_local_file(path, MAX_STATE_FILE_BYTES);
  if (file.state == FileReading::State::missing) {
    why = "no saved state";
    return std::nullopt;
  }
  if (file.state == FileReading::State::failed) {
    why = "the saved state cannot be read: " + file.error.toStdString();
    return std::nullopt;
  }
  const JsonReading reading = read_json(
      std::string_view(file.bytes.constData(), static_cast<std::size_t>(file.bytes.size())));
  const auto& doc = reading.document;
  if (!doc || !doc->is_object() || !doc->contains("url") || !(*doc)["url"].is_string() ||
      !doc->contains("validator") || !(*doc)["validator"].is_string() || !doc->contains("size") ||
      !(*doc)["size"].is_number_integer()) {
    why = "the saved state is damaged";
    return std::nullopt;
  }
  SavedState state{(*doc)["url"].get<std::string>(), (*doc)["validator"].get<std::string>(),
                   (*doc)["size"].get<long long>()};
  if (state.size <= 0 || state.validator.empty()) {
    why = "the saved state is damaged";
    return std::nullopt;
  }
  return state;
}

std::optional<QString> write_state(const QString& path, const SavedState& state) {
  const Json doc = {{"url", state.url}, {"validator", state.validator}, {"size", state.size}};
  if (auto error = write_file_atomically(path, json_file_text(doc))) return path + ": " + *error;
  return std::nullopt;
}

// Writes the package on a thread of its own, so that the thread that receives and
// decrypts the body never waits for the disk. What arrives is gathered into a few large
// buffers that are used again; a receiver that gets ahead waits for one to come free.
class PackageWriter {
 public:
  // `written`, when set, hears of the bytes on disk after each piece, counted from `base`.
  PackageWriter(QFile& file, const QString& path, std::function<void(long long)> written)
      : file_(file), path_(path), written_(std::move(written)) {
    thread_ = std::thread([this] { work(); });
  }

  // Where the answer's first piece goes in the package; before the first push.
  void start_at(long long base) { on_disk_ = base; }
  ~PackageWriter() { finish(); }
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Takes a copy of `piece`; the words of a write that failed before, or nothing.
  std::optional<std::string> push(std::string_view piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_.capacity() < WRITE_BYTES) filling_.reserve(WRITE_BYTES);
    filling_.append(piece.data(), piece.size());
    if (filling_.size() < WRITE_BYTES) return std::nullopt;
    return queue_filled(lock);
  }

  // Once every piece taken is written: the words of a write that failed, or nothing.
  std::optional<std::string> finish() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!filling_.empty()) queue_filled(lock);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      const bool woken =
          work_.wait_for(lock, IDLE_HANDOVER, [this] { return ending_ || !queued_.empty(); });
      if (!woken) {
        if (filling_.empty()) continue;
        queued_.push_back(std::move(filling_));
        filling_.clear();
        take_spare();
      }
      if (queued_.empty() || error_) return;
      std::string piece = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      std::optional<std::string> failed = write(piece);
      if (!failed) {
        on_disk_ += static_cast<long long>(piece.size());
        if (written_) written_(on_disk_);
      }
      lock.lock();
      spare_.push_back(std::move(piece));
      if (failed) {
        error_ = std::move(failed);
        queued_.clear();
      }
      room_.notify_one();
      if (error_) return;
    }
  }

  // The buffer being filled goes to the writer, and a spare one takes its place.
  std::optional<std::string> queue_filled(std::unique_lock<std::mutex>& lock) {
    room_.wait(lock, [this] { return error_ || queued_.size() < QUEUED_PIECES; });
    if (error_) return error_;
    queued_.push_back(std::move(filling_));
    filling_.clear();
    take_spare();
    lock.unlock();
    work_.notify_one();
    return std::nullopt;
  }

  // Under `mutex_`: a written buffer, when there is one, is filled next.
  void take_spare() {
    if (spare_.empty()) return;
    filling_ = std::move(spare_.back());
    spare_.pop_back();
    filling_.clear();
  }

  std::optional<std::string> write(const std::string& piece) {
    const qint64 size = static_cast<qint64>(piece.size());
    // a short write is no failure yet: the next write fails with the system's words
    for (qint64 written = 0; written < size;) {
      const qint64 n = file_.write(piece.data() + written, size - written);
      if (n <= 0) return utf8(path_) + ": " + file_.errorString().toStdString();
      written += n;
    }
    return std::nullopt;
  }

  QFile& file_;
  const QString path_;
  const std::function<void(long long)> written_;
  long long on_disk_ = 0;  // the writer's own, once it runs
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::string> queued_;  // under `mutex_`, like the members below
  std::vector<std::string> spare_;
  std::optional<std::string> error_;
  std::string filling_;  // filled by the receiver; the writer takes it when it idles
  bool ending_ = false;
  std::thread thread_;
};

// How one request ended.
struct Attempt {
  enum class End { done, failed, broken, start_over };
  End end = End::done;
  QString words;          // failed, broken: what to show; start_over: why
  long long fetched = 0;  // body bytes of this request written to the package
};

class Download {
 public:
  Download(const DownloadFiles& files, const HttpRequest& request, const std::atomic<bool>* stop,
           const DownloadProgress& progress, const DownloadWatch* watch)
      : files_(files), request_(request), stop_(stop), progress_(progress), watch_(watch) {}

  std::optional<QString> run() {
    std::size_t retries = 0;
    bool may_resume = true;
    while (true) {
      const Attempt attempt = once(may_resume);
      may_resume = true;
      switch (attempt.end) {
        case Attempt::End::done:
          return std::nullopt;
        case Attempt::End::failed:
          return attempt.words;
        case Attempt::End::start_over:
          _dbg("[UPDATE] Download starts over: " + attempt.words.toStdString());
          may_resume = false;
          continue;
        case Attempt::End::broken:
          break;
      }
      if (stopped()) return QString::fromLatin1(STOPPED);
      if (attempt.fetched == 0 || retries == RETRY_PAUSES.size()) return attempt.words;
      const auto pause = RETRY_PAUSES[retries++];
      _dbg("[UPDATE] Download broken off at " + std::to_string(received_) +
           " bytes: " + QString(attempt.words).replace('\n', ' ').trimmed().toStdString() +
           "; retry " + std::to_string(retries) + " of " + std::to_string(RETRY_PAUSES.size()) +
           " in " + std::to_string(pause.count() / 1000) + " s");
      if (!wait(pause)) return QString::fromLatin1(STOPPED);
    }
  }

 private:
  bool stopped() const { return stop_ && stop_->load(); }

  // Sleeps for `pause` unless stopped first; whether it slept it out.
  bool wait(std::chrono::milliseconds pause) const {
    const auto end = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < end) {
      if (stopped()) return false;
      std::this_thread::sleep_for(STOP_POLL);
    }
    return !stopped();
  }

  // Where the saved state says the rest begins, or nothing (and why, when there was
  // something to resume) to start from the first byte.
  std::optional<SavedState> resumable(std::string& why, long long& offset) const {
    const QString package = files_.file;
    const platform::EntryKind kind = platform::entry_kind(utf8(package));
    std::optional<SavedState> state = read_state(files_.state, why);
    if (kind == platform::EntryKind::missing) {
      // nothing to resume, whatever a state may say
      why.clear();
      return std::nullopt;
    }
    if (!state) return std::nullopt;
    if (kind != platform::EntryKind::regular) {
      why = QFileInfo(package).fileName().toStdString() + " is not a regular file";
      return std::nullopt;
    }
    if (state->url != request_.url) {
      why = "the saved state is for another address";
      return std::nullopt;
    }
    offset = QFile(package).size();
    if (offset <= 0 || offset >= state->size) {
      why = QFileInfo(package).fileName().toStdString() + " holds " + std::to_string(offset) +
            " bytes, the saved state " + std::to_string(state->size);
      return std::nullopt;
    }
    // a weak ETag may not ask for a part of the package
    if (state->validator.rfind("W/", 0) == 0) {
      why = "the saved validator cannot resume it";
      return std::nullopt;
    }
    return state;
  }

  // The head of a whole package: the package file truncated, the state of this
  // download saved when a later one could resume it.
  std::optional<std::string> begin_whole(const HttpResponse& head, QFile& package) {
    if (head.status != 200) return "File not found (HTTP " + std::to_string(head.status) + ")";
    total_ = 0;
    if (auto length = header_value(head.headers, "content-length")) {
      const std::optional<long long> parsed = whole_number(QString::fromStdString(*length));
      if (!parsed) return "invalid content-length: '" + *length + "' is not a whole number";
      total_ = *parsed;
    }
    if (files_.size_limit > 0 && total_ > files_.size_limit) {
      return request_.url + ": the server announces " + std::to_string(total_) +
             " bytes, more than the " + std::to_string(files_.size_limit) + " bytes expected";
    }
    // the old state goes first, so that it never describes the new bytes
    if (auto error = remove_own_file(files_.state)) return error->toStdString();
    // The launcher runs elevated: a link put in the package's place must never carry the
    // download elsewhere. The name is freed, then made anew and exclusively, which no
    // link made in between survives.
    if (auto error = remove_own_file(files_.file)) return error->toStdString();
    // unbuffered, so that a full disk shows at the piece that did not fit
    if (!package.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      return utf8(files_.file) + ": " + package.errorString().toStdString();
    }
    received_ = 0;
    const Validator validator = response_validator(head.headers);
    if (validator.usable_in_if_range() && total_ > 0) {
      const SavedState state{request_.url, validator.value, total_};
      if (auto error = write_state(files_.state, state)) return error->toStdString();
    }
    return std::nullopt;
  }

  // The head of the rest asked for from `offset`: whether it is the rest of the same
  // package. Sets `start_over` when it is not and the whole must be fetched instead.
  std::optional<std::string> begin_rest(const HttpResponse& head, QFile& package,
                                        const SavedState& state, long long offset,
                                        std::optional<QString>& start_over) {
    if (head.status == 200) {
      _dbg("[UPDATE] Download starts over: the server sent the whole package");
      return begin_whole(head, package);
    }
    if (head.status != 206) {
      if (head.status == 416) {
        start_over = "the server has no bytes from " + QString::number(offset);
        return std::string("start over");
      }
      return "File not found (HTTP " + std::to_string(head.status) + ")";
    }
    const std::string asked = range_header_from(offset);
    const std::optional<std::string> answered = header_value(head.headers, "content-range");
    const ContentRangeReading range = parse_content_range(answered.value_or(""));
    const Validator validator = response_validator(head.headers);
    if (!range.range || range.range->first != offset || range.range->total != state.size ||
        range.range->last != state.size - 1) {
      start_over = QString::fromStdString("the server answered " + asked + " with '" +
                                          answered.value_or("no Content-Range") + "'");
    } else if (validator.kind != Validator::Kind::none && validator.value != state.validator) {
      start_over = QString::fromStdString("the package changed on the server");
    }
    if (start_over) return std::string("start over");
    // The launcher runs elevated: what stands under the name now, not what was looked at
    // before the request, is what gets the bytes, so the name itself is opened and judged
    // by what was opened. Another file or a link in its place starts over.
    const platform::AppendResult opened = platform::open_to_append(utf8(files_.file));
    if (!opened.status || opened.size != offset) {
      if (opened.status) platform::close_descriptor(opened.descriptor);
      start_over =
          QFileInfo(files_.file).fileName() + QStringLiteral(" changed since it was looked at");
      return std::string("start over");
    }
    if (!package.open(opened.descriptor,
                      QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle)) {
      platform::close_descriptor(opened.descriptor);
      return utf8(files_.file) + ": " + package.errorString().toStdString();
    }
    total_ = state.size;
    received_ = offset;
    _dbg("[UPDATE] Download resumes at " + std::to_string(offset) + " of " +
         std::to_string(state.size) + " bytes");
    if (progress_) progress_(received_, total_);
    return std::nullopt;
  }

  Attempt once(bool may_resume) {
    HttpRequest request = request_;
    std::string why;
    long long offset = 0;
    std::optional<SavedState> state;
    if (may_resume) {
      state = resumable(why, offset);
      if (!state && !why.empty()) _dbg("[UPDATE] Download starts over: " + why);
    }
    if (state) {
      request.headers.emplace_back("Range", range_header_from(offset));
      request.headers.emplace_back("If-Range", state->validator);
    }

    Attempt attempt;
    std::optional<QString> start_over;
    bool own_words = false;  // the transfer was ended here, not by the connection
    QFile package(files_.file);
    PackageWriter writer(package, files_.file,
                         watch_ ? watch_->written : std::function<void(long long)>());
    const HttpResult result = http_get_streamed(
        request,
        [&](const HttpResponse& head) -> std::optional<std::string> {
          auto error = state ? begin_rest(head, package, *state, offset, start_over)
                             : begin_whole(head, package);
          own_words = error.has_value();
          if (!error) {
            writer.start_at(received_);
            if (watch_ && watch_->began) {
              watch_->began(received_, response_validator(head.headers).value);
            }
          }
          return error;
        },
        [&](std::string_view chunk) -> std::optional<std::string> {
          own_words = true;
          if (stopped()) return std::string(STOPPED);
          const auto size = static_cast<long long>(chunk.size());
          if (files_.size_limit > 0 && received_ + size > files_.size_limit) {
            return request_.url + ": more than the " + std::to_string(files_.size_limit) +
                   " bytes expected";
          }
          if (auto error = writer.push(chunk)) return error;
          own_words = false;
          received_ += size;
          attempt.fetched += size;
          if (progress_) progress_(received_, total_);
          return std::nullopt;
        },
        CHUNK_LIMIT);
    const std::optional<std::string> unwritten = writer.finish();
    package.close();
    if (unwritten && !start_over) {
      // the disk's words, also when the connection broke while the last pieces waited
      attempt.end = Attempt::End::failed;
      attempt.words = QString::fromStdString(*unwritten);
      return attempt;
    }
    if (start_over) {
      attempt.end = Attempt::End::start_over;
      attempt.words = *start_over;
    } else if (result.error) {
      attempt.end = own_words ? Attempt::End::failed : Attempt::End::broken;
      attempt.words = QString::fromStdString(*result.error);
    }
    return attempt;
  }

  const DownloadFiles& files_;
  const HttpRequest& request_;
  const std::atomic<bool>* stop_;
  const DownloadProgress& progress_;
  const DownloadWatch* const watch_;
  long long total_ = 0;
  long long received_ = 0;
};

}  // namespace

std::optional<QString> download_package(const GameFolder& folder, const HttpRequest& request,
                                        const std::atomic<bool>* stop,
                                        const DownloadProgress& progress,
                                        const DownloadWatch* watch) {
  return download_file({folder.package(), folder.package_state(), 0}, request, stop, progress,
                       watch);
}

std::optional<QString> download_file(const DownloadFiles& files, const HttpRequest& request,
                                     const std::atomic<bool>* stop,
                                     const DownloadProgress& progress, const DownloadWatch* watch) {
  return Download(files, request, stop, progress, watch).run();
}

std::optional<QString> remove_package_state(const GameFolder& folder) {
  return remove_own_file(folder.package_state());
}

void PackageRemoval::start(const GameFolder& folder) {
  wait();
  thread_ = std::thread([path = folder.package()] {
    QFile package(path);
    // nothing to show: the update is done, and the next download truncates what is left
    if (package.exists() && !package.remove()) {
      _dbg("[UPDATE] The package cannot be removed: " + utf8(path) + ": " +
           package.errorString().toStdString());
    }
  });
}

void PackageRemoval::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kelvanor
