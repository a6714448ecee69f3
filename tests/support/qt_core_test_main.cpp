// The features' tests share one application object without widgets, for their event loop.
#include <QCoreApplication>
#include <gtest/gtest.h>
#ifdef KELVANOR_TEST_OPENSSL
#include <openssl/crypto.h>
#endif

int main(int argc, char** argv) {
#ifdef KELVANOR_TEST_OPENSSL
  // A test may end while a download still waits on its server, and the worker does not
  // keep the process alive: OpenSSL must not free its state at exit under that worker.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
