#include "platform/proxy_list.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kelvanor::platform {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

bool wildcard_match(const std::string& pattern, const std::string& text) {
  // iterative '*' matching: the last star absorbs what the rest cannot place
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct Address {
  std::string scheme;
  std::string host;
};

Address parse(const std::string& url) {
  Address address;
  std::size_t start = 0;
  if (auto sep = url.find("://"); sep != std::string::npos) {
    address.scheme = lower(url.substr(0, sep));
    start = sep + 3;
  }
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    address.host = authority.substr(1, authority.find(']') - 1);
  } else {
    address.host = authority.substr(0, authority.find(':'));
  }
  address.host = lower(address.host);
  return address;
}

}  // namespace

std::string choose_proxy(const std::string& url, const std::string& list,
                         const std::string& bypass) {
  const Address address = parse(url);
  for (const std::string& entry : entries(bypass)) {
    const std::string pattern = lower(entry);
    if (pattern == "<local>") {
      if (address.host.find('.') == std::string::npos) return {};
    } else if (wildcard_match(pattern, address.host)) {
      return {};
    }
  }
  std::string for_all;
  for (const std::string& entry : entries(list)) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      if (for_all.empty()) for_all = entry;
    } else if (lower(entry.substr(0, equals)) == address.scheme) {
      const std::string proxy = entry.substr(equals + 1);
      if (!proxy.empty()) return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    }
  }
  if (for_all.empty()) return {};
  return for_all.find("://") == std::string::npos ? "http://" + for_all : for_all;
}

}  // namespace kelvanor::platform
