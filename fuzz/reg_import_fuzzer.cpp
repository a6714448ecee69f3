// The Linux import of .reg files: our reg tool's reading of the file, then its values
// written into the per-user store of the posix backend and read back. The input may
// begin with a store file that is already there, up to a line "--- reg ---".
#include <QDir>
#include <map>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "reg_file.h"

using namespace kelvanor;

namespace {

std::string fold(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("XDG_CONFIG_HOME", (fuzz::scratch_folder() + "/xdg").toLocal8Bit());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::empty_scratch_folder();
  const QString store_folder = fuzz::scratch_folder() + "/xdg/kelvanor";
  QDir().mkpath(store_folder);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string separator = "--- reg ---\n";
  if (const size_t at = bytes.find(separator); at != std::string::npos) {
    fuzz::write_file(store_folder + "/registry.json",
                     QByteArray::fromStdString(bytes.substr(0, at)));
    bytes.erase(0, at + separator.size());
  }

  reg_tool::Parsed parsed;
  try {
    parsed = reg_tool::parse_reg_file(bytes);
  } catch (const reg_tool::Malformed&) {
    return 0;
  }
  platform::Platform& os = platform::native_platform();
  if (reg_tool::write_sections(os, parsed.sections)) return 0;

  // every value reads back as the last one written under its name
  std::map<std::pair<std::string, std::string>,
           std::pair<const reg_tool::Section*, const reg_tool::Value*>>
      last;
  for (const reg_tool::Section& section : parsed.sections) {
    for (const reg_tool::Value& value : section.values)
      last[{fold(section.path), fold(value.name)}] = {&section, &value};
  }
  for (const auto& [where, written] : last) {
    const platform::KeyResult key =
        os.open_key(written.first->path, platform::RegistryAccess::read);
    if (!key.status) fuzz::finding("key written but not opened: " + written.first->path);
    const platform::ValueResult value = os.query_value(key.key, written.second->name);
    os.close_key(key.key);
    if (!value.status || !value.is_string || value.text != written.second->text) {
      fuzz::finding("value " + written.first->path + "\\" + written.second->name +
                    " does not read back: " +
                    (value.status ? (value.is_string
                                         ? "'" + value.text + "' for '" + written.second->text + "'"
                                         : std::string("not a string"))
                                  : value.status.error.message));
    }
  }
  return 0;
}
