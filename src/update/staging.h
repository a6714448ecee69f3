// The staging folders of an extraction: where members are unpacked whole before they are
// renamed into place, and what an interrupted extraction left of them.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <variant>

#include "platform/file_system.h"

namespace kelvanor {

// Removes what interrupted extractions left in `folder`: only staging folders that the
// launcher made and no other launcher is using; a link named like one is removed as a
// link. Logs what it removes and what it leaves alone.
void remove_stale_staging(const QString& folder);

// A staging folder of this run: made with its marker locked, removed with what it holds.
class Staging {
 public:
  // Made inside `folder`; `record`, when given, is told its path before it exists.
  static std::variant<std::unique_ptr<Staging>, QString> make(const QString& folder,
                                                              Staging* record = nullptr);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const QString& path() const { return path_; }

 private:
  explicit Staging(QString path) : path_(std::move(path)) {}

  std::optional<QString> note_elsewhere(const QString& other);

  QString path_;
  std::unique_ptr<platform::HeldLock> lock_;
};

// A staged file copied into `folder` under a temporary name, with its permissions.
struct Copied {
  QString path;
  std::optional<QString> error;
};
Copied copy_into(const QString& source, const QString& folder);

}  // namespace kelvanor
