// MD5 of a stream of bytes, with the fastest digest the system offers: OpenSSL's on
// Linux, CNG's on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelvanor::platform {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t size);
  // The 32 lower-case hexadecimal digits of everything given so far; ends the stream.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvanor::platform
