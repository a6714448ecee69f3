#include "update/manifest_state.h"

#include <unordered_map>

#include "base/text.h"
#include "platform/json_reader.h"

namespace kelvanor {

namespace {

// Reads the top level's members in one pass, in the file's order, without building the
// document: an ordered object's lookup is linear, which makes a large manifest cost the
// square of its size. A name given twice keeps its first place and its last value, as in
// the document. The reader bounds the nesting and words the errors.
class ManifestEntries final : public JsonEvents {
 public:
  bool null() override { return value({}); }
  bool boolean(bool) override { return value({}); }
  bool number_integer(number_integer_t) override { return value({}); }
  bool number_unsigned(number_unsigned_t) override { return value({}); }
  bool number_float(number_float_t, const string_t&) override { return value({}); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool binary(binary_t&) override { return value({}); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::ordered_json::exception&) override {
    return false;
  }

  bool top_is_object() const { return top_is_object_; }
  std::vector<ManifestEntry> take() { return std::move(entries_); }

 private:
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    if (depth_ == 1) value({});  // a nested value is a member that holds no digest
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool value(std::optional<std::string> digest) {
    if (depth_ != 1 || !top_is_object_) return true;
    const auto [at, added] = index_.try_emplace(key_, entries_.size());
    if (added) {
      entries_.push_back({key_, std::move(digest)});
    } else {
      entries_[at->second].digest = std::move(digest);
    }
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  std::string key_;
  std::vector<ManifestEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

ManifestReading read_manifest(const QString& path) {
  const TextReading read = read_text_file(path, MAX_MANIFEST_FILE_BYTES);
  if (read.missing) return {ManifestState::missing, {}, {}};
  if (!read.ok) return {ManifestState::unreadable, read.error, {}};
  const QString trimmed = read.text.trimmed();
  if (trimmed.isEmpty()) return {ManifestState::empty, {}, {}};
  ManifestEntries entries;
  if (const std::optional<std::string> error = read_json_events(trimmed.toStdString(), entries)) {
    return {ManifestState::unparsable, QString::fromStdString(*error), {}};
  }
  if (!entries.top_is_object()) {
    return {ManifestState::not_an_object,
            QStringLiteral("the document's top level is not a JSON object"),
            {}};
  }
  return {ManifestState::well_formed, {}, entries.take()};
}

std::optional<std::string> ManifestReading::digest_of(const std::string& path) const {
  for (const ManifestEntry& entry : entries) {
    if (entry.path == path) return entry.digest;
  }
  return std::nullopt;
}

}  // namespace kelvanor
