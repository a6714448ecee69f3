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

}  // namespace kelvanor::platform
