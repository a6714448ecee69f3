// kelvanor-publish: publishes a game client folder on the launcher host's web root.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <map>

#include "publish/publication.h"

namespace {

const char* const USAGE =
    "Usage: kelvanor-publish CLIENT_DIR WEBROOT --version V [--sign SECRET_KEY_FILE]\n"
    "                        [--expires RFC3339] [--launcher FILE --launcher-version V2]\n"
    "\n"
    "Publishes the client folder CLIENT_DIR as version V on the launcher host's web root:\n"
    "  update/V/update.zip    the package (Launcher.exe and every config.json left out)\n"
    "  update/update.zip      the same bytes, for launchers without an index\n"
    "  update/index.json      the index: its serial one above the last, every file's SHA-256\n"
    "  update/index.json.minisig  with --sign, the index signed by the minisign tool\n"
    "  update/launcher/V2/Launcher.exe  with --launcher, the launcher's own update\n"
    "  config.json            last, its client_version set to V, every other member kept\n"
    "\n"
    "  --version V            the client's version; a version already published is refused\n"
    "  --sign KEY             minisign's secret key file; a password is asked on the terminal\n"
    "  --expires T            the instant the index stops being valid, e.g. 2027-03-01T00:00:00Z\n"
    "  --launcher FILE        the launcher program to offer, with --launcher-version V2\n"
    "  --help                 this text\n"
    "\n"
    "Nothing changes on the web root unless the whole publication succeeds.\n";

int usage_error(const QString& message) {
  std::fprintf(stderr, "kelvanor-publish: %s (see --help)\n", message.toLocal8Bit().constData());
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QStringList arguments = QCoreApplication::arguments().mid(1);
  kelvanor::publish::PublishRequest request;
  std::map<QString, std::optional<QString>*> options = {
      {QStringLiteral("--sign"), &request.secret_key},
      {QStringLiteral("--expires"), &request.expires},
      {QStringLiteral("--launcher"), &request.launcher_file},
      {QStringLiteral("--launcher-version"), &request.launcher_version},
  };
  std::optional<QString> version;
  options[QStringLiteral("--version")] = &version;
  QStringList positional;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    const auto option = options.find(argument);
    if (option != options.end()) {
      if (i + 1 >= arguments.size())
        return usage_error(argument + QStringLiteral(" needs a value"));
      if (*option->second) return usage_error(argument + QStringLiteral(" is given twice"));
      *option->second = arguments[++i];
    } else if (argument.startsWith(QLatin1String("--"))) {
      return usage_error(QStringLiteral("unknown option ") + argument);
    } else {
      positional << argument;
    }
  }
  if (positional.size() != 2)
    return usage_error(QStringLiteral("CLIENT_DIR and WEBROOT are needed"));
  if (!version) return usage_error(QStringLiteral("--version is needed"));
  request.client_folder = positional[0];
  request.webroot = positional[1];
  request.version = *version;

  const kelvanor::publish::PublishOutcome outcome = kelvanor::publish::publish(request);
  if (outcome.error) {
    std::fprintf(stderr, "kelvanor-publish: %s\n", outcome.error->toLocal8Bit().constData());
    return 1;
  }
  for (const QString& line : outcome.report) {
    std::printf("%s\n", line.toLocal8Bit().constData());
  }
  return 0;
}
