// The one reader of every JSON document the launcher takes in: files a player may have
// damaged and answers a host may have got wrong. Qt-free, so the platform layer reads
// its own files with it too.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvanor {

// The launcher's documents nest two or three levels. The value's copy, comparison and
// writer recurse once per level, so a document nested far deeper than any of ours is
// refused before it is built.
inline constexpr int JSON_MAX_DEPTH = 64;

using JsonEvents = nlohmann::json_sax<nlohmann::ordered_json>;

struct JsonReading {
  std::optional<nlohmann::ordered_json> document;
  std::string error;  // the reader's words when there is no document
};

namespace json_reader_detail {

// The reader's checks around a consumer of its events (or none): a stop at the first
// container nested beyond the bound, and the reader's own error in words of a bounded
// length. What reaches the consumer is always within the bound.
class Checked final : public JsonEvents {
 public:
  explicit Checked(JsonEvents* consumer) : consumer_(consumer) {}

  bool null() override { return !consumer_ || consumer_->null(); }
  bool boolean(bool value) override { return !consumer_ || consumer_->boolean(value); }
  bool number_integer(number_integer_t value) override {
    return !consumer_ || consumer_->number_integer(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return !consumer_ || consumer_->number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return !consumer_ || consumer_->number_float(value, text);
  }
  bool string(string_t& value) override { return !consumer_ || consumer_->string(value); }
  bool binary(binary_t& value) override { return !consumer_ || consumer_->binary(value); }
  bool start_object(std::size_t size) override {
    return enter() && (!consumer_ || consumer_->start_object(size));
  }
  bool key(string_t& name) override { return !consumer_ || consumer_->key(name); }
  bool end_object() override {
    --depth_;
    return !consumer_ || consumer_->end_object();
  }
  bool start_array(std::size_t size) override {
    return enter() && (!consumer_ || consumer_->start_array(size));
  }
  bool end_array() override {
    --depth_;
    return !consumer_ || consumer_->end_array();
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::ordered_json::exception& error) override {
    error_ = error.what();
    // the reader quotes the token it stopped at, which may be megabytes of one number
    if (error_.size() > MAX_ERROR_BYTES) {
      std::size_t cut = MAX_ERROR_BYTES;
      while (cut > 0 && (static_cast<unsigned char>(error_[cut]) & 0xC0) == 0x80) --cut;
      error_.resize(cut);
      error_ += "...";
    }
    return false;
  }

  // Why the walk stopped.
  std::string error() const {
    if (!error_.empty()) return error_;
    if (too_deep_)
      return "the document is nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
    return "the document was refused by its reader";
  }

 private:
  static constexpr std::size_t MAX_ERROR_BYTES = 300;

  bool enter() {
    too_deep_ = ++depth_ > JSON_MAX_DEPTH;
    return !too_deep_;
  }

  JsonEvents* consumer_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace json_reader_detail

// The whole text as one JSON document, or the reason it is none: malformed text, a
// number no double holds (1e400, an integer of 400 digits), trailing characters, or
// nesting beyond JSON_MAX_DEPTH. Never throws a reader exception.
inline JsonReading read_json(std::string_view text) {
  using Json = nlohmann::ordered_json;
  json_reader_detail::Checked check(nullptr);
  if (!Json::sax_parse(text.begin(), text.end(), &check)) return {std::nullopt, check.error()};
  // the text passed the same reader already, so this cannot fail; the check stays in
  // case a later reader version draws the line elsewhere
  Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return {std::nullopt, "the document could not be read"};
  return {std::move(document), {}};
}

// The same reading for a caller that takes the document's events instead of the built
// value (a large document of many members): the reason it is no document, or nothing.
// The consumer sees events only up to the bound and never a parse error.
inline std::optional<std::string> read_json_events(std::string_view text, JsonEvents& consumer) {
  json_reader_detail::Checked check(&consumer);
  if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &check)) return check.error();
  return std::nullopt;
}

}  // namespace kelvanor
