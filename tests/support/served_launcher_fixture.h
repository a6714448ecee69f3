// A window whose web service is the HTTPS test server on loopback: one server for the
// whole suite, forgotten routes between tests.
#pragma once

#include <memory>

#include "https_test_server.h"
#include "launcher_fixture.h"

namespace kelvanor::testing {

class ServedLauncherTest : public LauncherTest {
 protected:
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    LauncherTest::SetUp();
    server->clear();
    serve_from("good");
  }

  // Both origins on one listener ("good", "wrong_host" or "untrusted").
  void serve_from(const std::string& listener) {
    service.launcher_base_url = QString::fromStdString(server->origin(listener));
    service.site_base_url = service.launcher_base_url;
    service.ca_bundle = QString::fromStdString(server->ca_bundle());
  }

  static inline SharedHttpsTestServer server;
};

}  // namespace kelvanor::testing
