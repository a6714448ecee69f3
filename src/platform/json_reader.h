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

struct JsonReading {
  std::optional<nlohmann::ordered_json> document;
  std::string error;  // the reader's words when there is no document
};

namespace json_reader_detail {

// Walks the text without building anything: the reader's own error, or a stop at the
// first container nested beyond the bound.
class DepthCheck : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::ordered_json::exception& error) override {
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

  std::string error() const {
    return error_.empty() ? "the document nests deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"
                          : error_;
  }

 private:
  static constexpr std::size_t MAX_ERROR_BYTES = 300;

  bool enter() { return ++depth_ <= JSON_MAX_DEPTH; }
  bool leave() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string error_;
};

}  // namespace json_reader_detail

// The whole text as one JSON document, or the reason it is none: malformed text, a
// number no double holds (1e400, an integer of 400 digits), trailing characters, or
// nesting beyond JSON_MAX_DEPTH. Never throws a reader exception.
inline JsonReading read_json(std::string_view text) {
  using Json = nlohmann::ordered_json;
  json_reader_detail::DepthCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check)) return {std::nullopt, check.error()};
  // the text passed the same reader already, so this cannot fail; the check stays in
  // case a later reader version draws the line elsewhere
  Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return {std::nullopt, "the document could not be read"};
  return {std::move(document), {}};
}

}  // namespace kelvanor
