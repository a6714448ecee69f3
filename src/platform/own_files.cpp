#include "platform/own_files.h"

#include <random>

namespace kelvanor::platform {

std::string temporary_letters() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::string text(6, 'a');
  for (char& c : text) c = letters[source() % (sizeof letters - 1)];
  return text;
}

Status replace_file_contents(const std::string& path, std::string_view bytes) {
  bool given = false;
  return replace_file_contents(path, [&] {
    const std::string_view piece = given ? std::string_view() : bytes;
    given = true;
    return piece;
  });
}

}  // namespace kelvanor::platform
