// A scratch game folder whose web service is the HTTPS test server on loopback: one
// server for the whole suite, forgotten routes between tests.
#pragma once

#include <string>

#include "https_test_server.h"
#include "net/web_service.h"
#include "scratch_folder_fixture.h"

namespace kelvanor::testing {

// Both origins on one listener of the server ("good", "wrong_host" or "untrusted").
inline void serve_from(SharedHttpsTestServer& server, WebService& service,
                       const std::string& listener) {
  service.launcher_base_url = QString::fromStdString(server->origin(listener));
  service.site_base_url = service.launcher_base_url;
  service.ca_bundle = QString::fromStdString(server->ca_bundle());
}

class ServedFolderTest : public ScratchFolderTest {
 protected:
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    ScratchFolderTest::SetUp();
    server->clear();
    serve_from("good");
  }

  void serve_from(const std::string& listener) { testing::serve_from(server, service, listener); }

  WebService service;
  static inline SharedHttpsTestServer server;
};

}  // namespace kelvanor::testing
