// A window whose web service is the HTTPS test server on loopback: one server for the
// whole suite, forgotten routes between tests.
#pragma once

#include <string>

#include "launcher_fixture.h"
#include "served_folder_fixture.h"

namespace kelvanor::testing {

class ServedLauncherTest : public LauncherTest {
 protected:
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    LauncherTest::SetUp();
    server->clear();
    serve_from("good");
  }

  void serve_from(const std::string& listener) { testing::serve_from(server, service, listener); }

  static inline SharedHttpsTestServer server;
};

}  // namespace kelvanor::testing
