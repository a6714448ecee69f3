// One application object for all the tests of a program: without widgets for the
// features' tests (their event loop), on the offscreen platform for the window's
// (KELVANOR_TEST_WIDGETS).
#ifdef KELVANOR_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif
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
#ifdef KELVANOR_TEST_WIDGETS
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // as the program does; a run with QT_SCALE_FACTOR=2 draws as a screen at 200 %
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
