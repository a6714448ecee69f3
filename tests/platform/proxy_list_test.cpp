#include "platform/proxy_list.h"

#include <gtest/gtest.h>

namespace kelvanor::platform {
namespace {

struct ProxyCase {
  const char* url;
  const char* list;
  const char* bypass;
  const char* proxy;
};

class ChooseProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ChooseProxy, PicksTheEntryForTheSchemeUnlessBypassed) {
  const ProxyCase& c = GetParam();
  EXPECT_EQ(choose_proxy(c.url, c.list, c.bypass), c.proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseProxy,
    ::testing::Values(
        ProxyCase{"https://launcher.example.org/config.json", "", "", ""},
        ProxyCase{"https://launcher.example.org/x", "proxy.corp:8080", "",
                  "http://proxy.corp:8080"},
        ProxyCase{"https://a.example/x", "http=p1:80;https=p2:443", "", "http://p2:443"},
        ProxyCase{"http://a.example/x", "http=p1:80 https=p2:443", "", "http://p1:80"},
        ProxyCase{"https://a.example/x", "http=p1:80", "", ""},
        ProxyCase{"https://a.example/x", "http=p1:80;fallback:3128", "", "http://fallback:3128"},
        ProxyCase{"https://a.example/x", "p:1", "*.example;other.org", ""},
        ProxyCase{"https://A.EXAMPLE:8443/x", "p:1", "*.example", ""},
        ProxyCase{"https://intranet/x", "p:1", "<local>", ""},
        ProxyCase{"https://a.example/x", "p:1", "<local>", "http://p:1"},
        ProxyCase{"https://[::1]:8443/x", "p:1", "::1", ""},
        ProxyCase{"https://user@host.example/x", "p:1", "host.*", ""}));

}  // namespace
}  // namespace kelvanor::platform
