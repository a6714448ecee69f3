// The proxy for an address, chosen from a proxy list as Windows keeps it.
#pragma once

#include <string>

namespace kelvanor::platform {

// `list` is "host:port" for every scheme, or entries such as "http=a:80;https=b:443",
// separated by ';' or blanks. `bypass` holds host patterns with '*' wildcards, and
// "<local>" for names without a dot. Returns "http://host:port", or empty for no proxy.
std::string choose_proxy(const std::string& url, const std::string& list,
                         const std::string& bypass);

}  // namespace kelvanor::platform
