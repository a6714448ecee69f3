#include "update/client_version.h"

#include <cmath>

namespace kelvanor {

namespace {
const QString UNKNOWN = QStringLiteral("Unknown");
}

bool is_empty_remote_version(const Json& remote) { return is_empty_json(remote); }

namespace {

// The digits of a whole double given in the writer's exponent form ("1.8446744073709552e+19"
// gives 18446744073709552000).
QString whole_digits(const std::string& exponent_form) {
  const std::size_t e = exponent_form.find_first_of("eE");
  if (e == std::string::npos) return QString::fromStdString(exponent_form);
  std::string mantissa = exponent_form.substr(0, e);
  const int exponent = std::stoi(exponent_form.substr(e + 1));
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  const std::size_t point = mantissa.find('.');
  const int before_point = static_cast<int>(point == std::string::npos ? mantissa.size() : point);
  if (point != std::string::npos) mantissa.erase(point, 1);
  const int length = before_point + exponent;
  if (length < static_cast<int>(mantissa.size())) return QString::fromStdString(exponent_form);
  return QString::fromStdString(sign + mantissa + std::string(length - mantissa.size(), '0'));
}

}  // namespace

QString remote_version_text(const Json& remote) {
  if (remote.is_string()) return QString::fromStdString(remote.get<std::string>());
  if (remote.is_null()) return QStringLiteral("(none)");
  if (remote.is_number_float()) {
    const double value = remote.get<double>();
    // 2^63: below it every whole number the reader sees is held as an integer
    if (std::isfinite(value) && std::trunc(value) == value &&
        std::fabs(value) >= 9223372036854775808.0) {
      return whole_digits(remote.dump());
    }
  }
  // the writer already gives integers as digits and other numbers in their shortest
  // round-trip form with ".0" kept
  return QString::fromStdString(remote.dump());
}

std::optional<QString> version_text_problem(const QString& text) {
  if (text.size() > MAX_VERSION_LENGTH) {
    return QStringLiteral("it is %1 characters long, more than %2")
        .arg(text.size())
        .arg(MAX_VERSION_LENGTH);
  }
  for (int i = 0; i < text.size(); ++i) {
    if (text[i].category() == QChar::Other_Control) {
      return QStringLiteral("it holds the control character U+%1")
          .arg(QString::number(text[i].unicode(), 16).toUpper().rightJustified(4, '0'));
    }
  }
  return std::nullopt;
}

bool versions_equal(const Json& remote, const std::optional<QString>& local) {
  if (remote.is_null()) return !local.has_value();
  return remote.is_string() && local.has_value() &&
         QString::fromStdString(remote.get<std::string>()) == *local;
}

VersionDisplay version_display(const Json& remote, const std::optional<QString>& local,
                               const QString& unknown) {
  const QString shown_local = local && !local->isEmpty() ? *local : UNKNOWN;
  const bool remote_empty = is_empty_remote_version(remote);
  const QString shown_remote = remote_empty ? UNKNOWN : remote_version_text(remote);
  if (shown_local == UNKNOWN && shown_remote == UNKNOWN) {
    return {QStringLiteral("Version: ") + unknown, VersionDisplay::Style::unchanged};
  }
  // a published number never equals the installed text, even when it reads the same
  const bool remote_is_text = remote_empty || remote.is_string();
  if (!remote_is_text || shown_local != shown_remote) {
    return {QStringLiteral("Version: %1 \u2192 %2").arg(shown_local, shown_remote),
            VersionDisplay::Style::orange};
  }
  return {QStringLiteral("Version: ") + shown_local, VersionDisplay::Style::grey};
}

}  // namespace kelvanor
