// Stands for the game client in the Linux process tests: writes the argv[0] it was
// given and its current folder, one a line, to probe-report.txt in that folder.
// A shell script cannot do this: for a "#!" file the kernel puts the script's path
// where argv[0] was.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int, char** argv) {
  char folder[4096];
  if (!getcwd(folder, sizeof folder)) return 1;
  const std::string text = std::string(argv[0] ? argv[0] : "") + "\n" + folder + "\n";
  // written aside and renamed, so that a test polling for the report never reads half of it
  std::FILE* file = std::fopen("probe-report.txt.part", "w");
  if (!file) return 2;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return 3;
  return std::rename("probe-report.txt.part", "probe-report.txt") == 0 ? 0 : 4;
}
