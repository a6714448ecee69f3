// The update package on a server, read by HTTP byte ranges: its end with the central
// directory, then whatever ranges of it the caller wants. Every answer must come from the
// package of the first one (the same strong validator, the same size), so that bytes of
// two packages are never joined; a server that does not serve ranges is told apart from
// one that fails, so that the caller can fetch the whole body instead.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "update/package.h"

namespace kelvanor {

// Why a ranged read did not deliver every byte asked for.
enum class RangeTrouble {
  none,
  // the server serves no usable range of the package (a whole body, no strong validator,
  // another range than the one asked for): its whole body is the way left
  refused,
  // an answer came from another package than the first one
  changed,
  // no connection, a status other than 200, 206 and 416, a body cut short, a stop, or
  // the words of the caller's sink
  failed,
};

// Both ends included.
struct ByteRange {
  long long first = 0;
  long long last = 0;
  long long length() const { return last - first + 1; }
};

class RangedPackage {
 public:
  // The bytes of one answer, in order; an error text ends the request with it.
  using Sink = std::function<std::optional<std::string>(std::string_view)>;

  // `validator` and `size`, when known beforehand, bind the first answer as well. The
  // requests go over the connections that `request` names, or else over its own, one
  // after the other.
  RangedPackage(HttpRequest request, const std::atomic<bool>* stop, std::string validator = {},
                long long size = -1);
  RangedPackage(const RangedPackage&) = delete;
  RangedPackage& operator=(const RangedPackage&) = delete;

  // The bytes of `range` into `sink`: whether every one of them came.
  bool fetch(const ByteRange& range, const Sink& sink);
  // The last `count` bytes, or the whole package when it is shorter; `first` is set to
  // where they begin.
  bool fetch_last(long long count, long long& first, const Sink& sink);
  // Each range in turn, its bytes into sink(k, bytes) for the k-th; stops at the first
  // that does not come whole.
  bool fetch_each(
      const std::vector<ByteRange>& ranges,
      const std::function<std::optional<std::string>(std::size_t, std::string_view)>& sink);

  long long size() const { return size_; }  // -1 before the first answer
  const std::string& validator() const { return validator_; }
  RangeTrouble trouble() const { return trouble_; }
  // why the last fetch did not deliver, in the words to show or log
  const std::string& why() const { return why_; }
  long long fetched() const { return fetched_; }  // body bytes over every request
  // hears of every piece of a body as it arrives
  void on_bytes(std::function<void(long long)> counter) { counter_ = std::move(counter); }

 private:
  bool request(long long first, long long last, bool suffix, const Sink& sink);
  bool accept(const HttpResponse& head, long long first, long long last, bool suffix,
              long long& expected);
  bool refuse(RangeTrouble trouble, std::string why);

  std::unique_ptr<HttpConnections> own_connections_;
  HttpRequest request_;
  const std::atomic<bool>* const stop_;
  std::string validator_;
  long long size_;
  long long answered_first_ = 0;
  RangeTrouble trouble_ = RangeTrouble::none;
  std::string why_;
  long long fetched_ = 0;
  std::function<void(long long)> counter_;
};

// The package's end: its central directory, from a suffix range of 64 KiB and 22 bytes,
// then from the directory's start when it begins earlier (a ZIP64 end record, a long
// directory). `listing` receives the members listed from it (list_package_end). Without
// an end, `trouble` says why (refused: the end is no zip's as well) and `why` in words.
struct EndReading {
  std::optional<PackageEnd> end;
  RangeTrouble trouble = RangeTrouble::none;
  std::string why;
};
EndReading read_package_end(RangedPackage& source, PackageListing& listing);

}  // namespace kelvanor
