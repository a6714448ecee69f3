#include "app/self_update.h"

#include <QFile>
#include <optional>
#include <string>
#include <vector>

#include "app/program_swap.h"
#include "app/single_instance.h"
#include "base/dbg.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "ui/launcher.h"
#include "update/file_words.h"
#include "update/publication.h"

namespace kelvanor {

namespace {

void say(const std::string& words) { _dbg("[UPDATE] " + words); }

// The running program's file goes back under its name, over the new one.
void put_back(const std::string& program) {
  const platform::ReplaceResult back = platform::replace_file(old_program_path(program), program);
  if (back.outcome != platform::ReplaceOutcome::done) {
    say("Putting " + program + " back failed: " + back.error.message);
  }
}

// Whether the pinned file is the published program; why not otherwise.
std::optional<std::string> differs(platform::PinnedFile& file, const LauncherUpdateCheck& ready) {
  platform::Sha256 sha;
  std::vector<char> block(std::size_t{1} << 20);
  long long size = 0;
  for (long long got = 0; (got = file.read(block.data(), block.size())) != 0;) {
    if (got < 0) return std::string("the new program cannot be read");
    sha.update(block.data(), static_cast<std::size_t>(got));
    size += got;
  }
  if (size != ready.size) {
    return "the new program holds " + std::to_string(size) + " bytes, the index says " +
           std::to_string(ready.size);
  }
  const std::string digest = sha.hex();
  if (digest != utf8(ready.sha256)) {
    return "the new program's SHA-256 is " + digest + ", the index says " + utf8(ready.sha256);
  }
  return std::nullopt;
}

}  // namespace

ProgramStart platform_program_start(platform::Platform& os) {
  return [&os](const std::string& program, const std::string& command_line,
               const std::string& folder) {
    return os.start_process(program, command_line, folder).status;
  };
}

bool replace_and_start(platform::Platform& os, const SelfUpdateSetup& setup,
                       const LauncherUpdateCheck& ready, const ProgramStart& start) {
  const QString fresh = fresh_program_path(setup.update.program);
  const std::string program = utf8(setup.update.program);
  const auto give_up = [&](const std::string& why) {
    say("Launcher update failed: " + why + "; the running launcher stays");
    if (const platform::Status removed = platform::remove_file(utf8(fresh)); !removed) {
      say(utf8(fresh) + " cannot be removed: " + removed.error.message);
    }
    return false;
  };
  // Recorded first: an index older than this one must never bring the old program back.
  if (auto error = record_accepted_serial(setup.update.folder, ready.serial)) {
    return give_up("the serial cannot be recorded: " + utf8(*error));
  }
  // A file the download wrote has no mode to run with on Linux; the running program's is
  // the one to take. Windows has no such bit, and this changes nothing there.
  QFile(fresh).setPermissions(QFile(setup.update.program).permissions());
  if (const platform::Status swapped = swap_program(program, utf8(fresh)); !swapped) {
    return give_up(swapped.error.message);
  }
  // Other accounts may write in this folder: the program is checked again as it lies under
  // its name, and held so that nothing changes it before it is started from there.
  platform::PinResult pinned = platform::pin_file(program);
  const std::optional<std::string> wrong =
      pinned.status ? differs(*pinned.file, ready) : std::optional(pinned.status.error.message);
  if (wrong) {
    pinned.file.reset();
    put_back(program);
    return give_up(*wrong);
  }
  // the successor's guard must find the name free, or it would take itself for a second start
  os.release_named_mutex(INSTANCE_MUTEX_NAME);
  const platform::Status started = start(
      program, platform::join_windows_command_line(setup.arguments), utf8(setup.working_folder));
  pinned.file.reset();
  if (!started) {
    put_back(program);
    os.create_named_mutex(INSTANCE_MUTEX_NAME);
    return give_up("launcher " + utf8(ready.version) + " did not start: " + started.error.message);
  }
  say("Launcher " + utf8(ready.version) + " started in place of " +
      utf8(setup.update.running_version));
  return true;
}

SelfUpdate::SelfUpdate(Launcher& window, platform::Platform& os, SelfUpdateSetup setup,
                       ProgramStart start)
    : QObject(&window),
      window_(window),
      os_(os),
      setup_(std::move(setup)),
      start_(std::move(start)),
      job_(std::make_shared<LauncherUpdateJob>(setup_.update)) {
  connect(job_.get(), &BackgroundJob::finished, this, &SelfUpdate::_on_checked,
          Qt::QueuedConnection);
  BackgroundJob::start(job_);
}

void SelfUpdate::_on_checked() {
  const LauncherUpdateCheck& check = job_->check();
  if (check.outcome != LauncherUpdateCheck::Outcome::ready) return;
  // closing would end the game; the program waits beside this one for the next start
  if (window_.game_running()) {
    say("Launcher " + utf8(check.version) + " waits for the next start: a game runs");
    return;
  }
  if (replace_and_start(os_, setup_, check, start_)) window_.close();
}

}  // namespace kelvanor
