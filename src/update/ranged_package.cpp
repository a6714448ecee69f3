#include "update/ranged_package.h"

#include <algorithm>

#include "net/http_range.h"

namespace kelvanor {

namespace {

// large pieces: the fewer calls into the sink, the sooner the bytes are where they go
constexpr std::size_t CHUNK_LIMIT = std::size_t{512} * 1024;
// the end record with the longest comment a zip may have
constexpr long long END_BYTES = 0xffff + 22;
// what the package's end may hold in memory: the directory of a million members is less
constexpr long long MOST_END_BYTES = 256ll << 20;
// the ZIP64 end record and its locator, which stand right before the end record
constexpr long long ZIP64_END_BYTES = 56 + 20;
const char* const STOPPED = "stopped";

}  // namespace

RangedPackage::RangedPackage(HttpRequest request, const std::atomic<bool>* stop,
                             std::string validator, long long size)
    : request_(std::move(request)), stop_(stop), validator_(std::move(validator)), size_(size) {
  if (!request_.connections) {
    own_connections_ = std::make_unique<HttpConnections>();
    request_.connections = own_connections_.get();
  }
}

bool RangedPackage::refuse(RangeTrouble trouble, std::string why) {
  trouble_ = trouble;
  why_ = std::move(why);
  return false;
}

bool RangedPackage::fetch(const ByteRange& range, const Sink& sink) {
  return request(range.first, range.last, false, sink);
}

bool RangedPackage::fetch_last(long long count, long long& first, const Sink& sink) {
  if (!request(0, count, true, sink)) return false;
  first = answered_first_;
  return true;
}

bool RangedPackage::fetch_each(
    const std::vector<ByteRange>& ranges,
    const std::function<std::optional<std::string>(std::size_t, std::string_view)>& sink) {
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (!fetch(ranges[k], [&](std::string_view bytes) { return sink(k, bytes); })) return false;
  }
  return true;
}

// Whether the head answers [first, last] (the last `last` bytes when `suffix`) of the
// package of the first answer; sets `expected` to the body's length when it does.
bool RangedPackage::accept(const HttpResponse& head, long long first, long long last, bool suffix,
                           long long& expected) {
  // 416: a package too short for the range, which its whole body shows better
  if (head.status != 206 && head.status != 200 && head.status != 416) {
    return refuse(RangeTrouble::failed,
                  "File not found (HTTP " + std::to_string(head.status) + ")");
  }
  if (head.status != 206) return refuse(RangeTrouble::refused, "the server sent the whole package");
  const Validator validator = response_validator(head.headers);
  const auto encoding = header_value(head.headers, "content-encoding");
  // a plain value rather than an optional: GCC's -O2 takes the optional's fields for unset
  // on the paths below
  ContentRange served;
  bool placed = false;
  if (auto content_range = header_value(head.headers, "content-range")) {
    if (auto reading = parse_content_range(*content_range).range) {
      served = *reading;
      placed = served.total.has_value();
    }
  }
  // without one no two answers can be told to be of one package
  if (!validator.usable_in_if_range()) {
    return refuse(RangeTrouble::refused, "the package has no strong validator");
  }
  if ((encoding && *encoding != "identity") || !placed) {
    return refuse(RangeTrouble::refused,
                  "the server answered a range without its place in the package");
  }
  const long long total = served.total.value_or(0);
  if (!validator_.empty() && (validator.value != validator_ || total != size_)) {
    return refuse(RangeTrouble::changed, "the package changed on the server");
  }
  const long long want_first = suffix ? std::max(0LL, total - last) : first;
  const long long want_last = suffix ? total - 1 : last;
  if (served.first != want_first || served.last != want_last) {
    return refuse(RangeTrouble::refused,
                  "the server answered another range than the one asked for");
  }
  validator_ = validator.value;
  size_ = total;
  answered_first_ = want_first;
  expected = served.length();
  return true;
}

// One request: [first, last], or the last `last` bytes when `suffix`.
bool RangedPackage::request(long long first, long long last, bool suffix, const Sink& sink) {
  trouble_ = RangeTrouble::none;
  why_.clear();
  HttpRequest request = request_;
  request.headers.emplace_back(
      "Range", suffix ? "bytes=-" + std::to_string(last) : range_header(first, last));
  long long expected = 0, received = 0;
  const HttpResult result = http_get_streamed(
      request,
      [&](const HttpResponse& head) -> std::optional<std::string> {
        if (accept(head, first, last, suffix, expected)) return std::nullopt;
        return why_;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        if (stop_ && stop_->load()) {
          refuse(RangeTrouble::failed, STOPPED);
          return why_;
        }
        const auto size = static_cast<long long>(chunk.size());
        if (received + size > expected) {
          refuse(RangeTrouble::refused, "the server sent more than the range asked for");
          return why_;
        }
        received += size;
        fetched_ += size;
        if (counter_) counter_(size);
        if (auto error = sink(chunk)) {
          refuse(RangeTrouble::failed, std::move(*error));
          return why_;
        }
        return std::nullopt;
      },
      CHUNK_LIMIT);
  if (trouble_ != RangeTrouble::none) return false;
  if (result.error) return refuse(RangeTrouble::failed, *result.error);
  if (received != expected) {
    return refuse(RangeTrouble::failed, "The server sent " + std::to_string(received) + " of the " +
                                            std::to_string(expected) + " bytes asked for");
  }
  return true;
}

EndReading read_package_end(RangedPackage& source, PackageListing& listing) {
  EndReading reading;
  PackageEnd& end = reading.end.emplace();
  auto not_used = [&](RangeTrouble trouble, std::string why) {
    reading.end.reset();
    reading.trouble = trouble;
    reading.why = std::move(why);
    listing = {};
    return reading;
  };
  auto into = [](QByteArray& bytes) {
    return [&bytes](std::string_view chunk) -> std::optional<std::string> {
      bytes.append(chunk.data(), static_cast<int>(chunk.size()));
      return std::nullopt;
    };
  };
  if (!source.fetch_last(END_BYTES, end.at, into(end.bytes))) {
    return not_used(source.trouble(), source.why());
  }
  end.size = source.size();
  end.validator = source.validator();
  // the end records first, then what they say lies before them: the ZIP64 locator and end
  // record, the directory's records
  for (int round = 0; round < 4; ++round) {
    qint64 needs_from = -1;
    listing = list_package_end(end, &needs_from);
    if (!listing.error) return reading;
    if (needs_from < 0 || needs_from >= end.at) break;
    // the locator asked for alone brings the ZIP64 end record, which stands before it, along
    if (end.at - needs_from < ZIP64_END_BYTES) needs_from = std::max(0LL, end.at - ZIP64_END_BYTES);
    if (end.size - needs_from > MOST_END_BYTES) {
      return not_used(RangeTrouble::refused,
                      "the package's central directory is larger than the launcher holds");
    }
    // with room for the bytes at hand after them, so the directory is held once while joined
    QByteArray joined;
    joined.reserve(static_cast<int>(end.size - needs_from));
    if (!source.fetch({needs_from, end.at - 1}, into(joined))) {
      return not_used(source.trouble(), source.why());
    }
    joined.append(end.bytes);
    end.bytes = std::move(joined);
    end.at = needs_from;
  }
  return not_used(RangeTrouble::refused, "its end is no zip's");
}

}  // namespace kelvanor
