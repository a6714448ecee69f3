// SHA-256 of a stream of bytes, with the system's own digest: OpenSSL's on Linux, CNG's
// on Windows. The published index names every file by it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelvanor::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The 64 lower-case hexadecimal digits of everything given so far; ends the stream.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvanor::platform
