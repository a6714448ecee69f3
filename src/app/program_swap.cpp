#include "app/program_swap.h"

#include "platform/file_system.h"

namespace kelvanor {

namespace {

platform::Status failed(const std::string& step, const platform::ReplaceResult& result) {
  return platform::Status::failure(result.error.code, step + ": " + result.error.message);
}

}  // namespace

std::string old_program_path(const std::string& program) { return program + ".old"; }

platform::Status swap_program(const std::string& program, const std::string& fresh) {
  if (platform::entry_kind(fresh) != platform::EntryKind::regular) {
    return platform::Status::failure(0, fresh + ": not a file");
  }
  const std::string old = old_program_path(program);
  if (platform::Status removed = platform::remove_file(old); !removed) return removed;
  const platform::ReplaceResult aside = platform::replace_file(program, old);
  if (aside.outcome != platform::ReplaceOutcome::done) return failed("renaming " + program, aside);
  const platform::ReplaceResult placed = platform::replace_file(fresh, program);
  if (placed.outcome == platform::ReplaceOutcome::done) return platform::Status::success();
  // the running program's file goes back under its name, so the next start finds it
  const platform::ReplaceResult back = platform::replace_file(old, program);
  platform::Status failure = failed("placing " + fresh, placed);
  if (back.outcome != platform::ReplaceOutcome::done) {
    return platform::Status::failure(
        failure.error.code,
        failure.error.message + "; putting " + program + " back: " + back.error.message);
  }
  return failure;
}

platform::Status remove_old_program(const std::string& program) {
  return platform::remove_file(old_program_path(program));
}

}  // namespace kelvanor
