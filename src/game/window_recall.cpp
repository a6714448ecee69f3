#include "game/window_recall.h"

#include <map>

#include "base/dbg.h"

namespace kelvanor {

namespace {

constexpr std::size_t TITLE_LIMIT = 511;  // UTF-16 units, as the window text buffer holds

const char* truth(bool value) { return value ? "True" : "False"; }

// The first `limit` UTF-16 units of a UTF-8 text, never splitting a character.
std::string cut_title(const std::string& text, std::size_t limit) {
  std::size_t units = 0, at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t needed = length == 4 ? 2 : 1;
    if (units + needed > limit) break;
    units += needed;
    at += length;
  }
  return text.substr(0, at);
}

// Unicode's white space: the ASCII blanks, next line, no-break space and the space
// separators, line separator and paragraph separator.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character that starts at `at`, or 0 when none does.
std::size_t white_space_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  const std::size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : 0;
  if (length == 0 || at + length > text.size()) return 0;  // no white space lies beyond U+FFFF
  char32_t c = lead & (length == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return is_white_space(c) ? length : 0;
}

std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const std::size_t length = white_space_at(text, first);
    if (length == 0) break;
    first += length;
  }
  std::size_t end = text.size();
  while (end > first) {
    // the last character starts after its continuation bytes
    std::size_t start = end - 1;
    while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(first, end - first);
}

}  // namespace

std::string describe_pids(const std::set<platform::ProcessId>& pids) {
  std::string text = "[";
  for (platform::ProcessId pid : pids) {
    if (text.size() > 1) text += ", ";
    text += std::to_string(pid);
  }
  return text + "]";
}

std::set<platform::ProcessId> get_descendant_pids(platform::Platform& os,
                                                  platform::ProcessId root) {
  const platform::ProcessSnapshot snapshot = os.process_snapshot();
  if (!snapshot.ok) {
    _dbg("[PS] CreateToolhelp32Snapshot failed");
    return {root};
  }
  std::map<platform::ProcessId, std::vector<platform::ProcessId>> children;
  for (const platform::ProcessEntry& entry : snapshot.processes) {
    children[entry.parent].push_back(entry.pid);
  }
  // an explicit stack, and no pid pushed twice: reused ids can make the links a cycle
  std::set<platform::ProcessId> tree{root};
  std::vector<platform::ProcessId> stack{root};
  while (!stack.empty()) {
    const platform::ProcessId top = stack.back();
    stack.pop_back();
    for (platform::ProcessId child : children[top]) {
      if (tree.insert(child).second) stack.push_back(child);
    }
  }
  _dbg("[PS] PID tree for " + std::to_string(root) + ": " + describe_pids(tree));
  return tree;
}

std::vector<WindowEntry> enum_top_windows_for_pid(platform::Platform& os, platform::ProcessId pid) {
  const platform::WindowList all = os.enum_windows();
  std::vector<WindowEntry> found;
  for (platform::WindowHandle window : all.windows) {
    if (os.window_owner(window).pid == pid) {
      found.emplace_back(window, trimmed(cut_title(os.window_text(window), TITLE_LIMIT)));
    }
  }
  _dbg(std::string("[RESTORE] EnumWindows ok=") + truth(all.ok) + ", found " +
       std::to_string(found.size()) + " window(s) for pid=" + std::to_string(pid));
  return found;
}

void bring_hwnd_to_front(platform::Platform& os, platform::WindowHandle window,
                         const std::string& title_hint) {
  const platform::WindowHandle foreground = os.foreground_window();
  const platform::ThreadId foreground_thread = foreground ? os.window_owner(foreground).thread : 0;
  const platform::ThreadId current = os.current_thread_id();
  bool attached = false;
  if (foreground_thread != 0 && foreground_thread != current) {
    attached = os.attach_thread_input(current, foreground_thread, true);
    _dbg(std::string("[RESTORE] AttachThreadInput -> ") + truth(attached));
  }
  os.show_window(window, platform::ShowCommand::restore);
  const bool set = os.set_foreground_window(window).ok;
  const bool top = os.bring_window_to_top(window).ok;
  _dbg("[RESTORE] Bring '" + title_hint + "' hwnd=" + std::to_string(window) +
       " -> SetForegroundWindow=" + truth(set) + ", BringWindowToTop=" + truth(top));
  if (attached) os.attach_thread_input(current, foreground_thread, false);
}

bool bring_process_to_front(platform::Platform& os, platform::ProcessId pid) {
  const std::set<platform::ProcessId> tree = get_descendant_pids(os, pid);
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (platform::ProcessId member : tree) {
      const std::vector<WindowEntry> windows = enum_top_windows_for_pid(os, member);
      if (!windows.empty()) {
        bring_hwnd_to_front(os, windows.front().first, windows.front().second);
        return true;
      }
    }
    os.sleep_ms(100);
  }
  _dbg("[RESTORE] Не нашли окно ни у PID " + std::to_string(pid) +
       ", ни у его потомков: " + describe_pids(tree));
  return false;
}

}  // namespace kelvanor
