// host_run.exe PROGRAM [ARGUMENT...]
//
// Runs a program of the Linux side (python3, bash, curl, openssl) for a test under Wine,
// as if it were a Windows program: its stdin, stdout and stderr are this process's, and
// its exit status becomes this process's. Wine starts a Linux program without our
// standard handles and without a process handle, so host_relay.py starts it, connected
// back to us over loopback. The working folder is ours, as Wine gives it to the relay.
// Paths among the arguments must already be Linux paths (winepath -u).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// python starts slowly on a loaded machine, and Wine's first Linux program more so
constexpr int CONNECT_TIMEOUT_SECONDS = 60;
constexpr int NO_STATUS = 255;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "host_run: %s (error %d)\n", what, static_cast<int>(WSAGetLastError()));
  std::fflush(stderr);
  ExitProcess(NO_STATUS);
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring windows_path(const char* unix_path) {
  std::wstring path = L"Z:";
  for (const char* c = unix_path; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

bool send_all(SOCKET s, const char* data, int size) {
  while (size > 0) {
    const int sent = send(s, data, size, 0);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

bool recv_all(SOCKET s, char* data, int size) {
  while (size > 0) {
    const int got = recv(s, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// from a socket to one of our handles, until the relay's side ends
void copy_to_handle(SOCKET from, HANDLE to) {
  char buffer[65536];
  while (true) {
    const int got = recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    DWORD written = 0;
    for (int at = 0; at < got; at += static_cast<int>(written)) {
      if (!WriteFile(to, buffer + at, static_cast<DWORD>(got - at), &written, nullptr)) return;
    }
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) {
    std::fprintf(stderr, "usage: host_run PROGRAM [ARGUMENT...]\n");
    return 2;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) die("no Winsock");
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) die("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("cannot listen on loopback");
  }

  // Wine hands the arguments of a Linux program over as they are
  std::wstring relay;
  for (const char* c = KELVANOR_HOST_RELAY; *c; ++c) relay += static_cast<wchar_t>(*c);
  std::wstring command = L"\"" + windows_path("/usr/bin/env") + L"\" python3 \"" + relay + L"\" " +
                         std::to_wstring(ntohs(address.sin_port));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    die("cannot start host_relay.py");
  }
  // for a Linux program Wine gives no handles; close whatever there is
  if (started.hProcess) CloseHandle(started.hProcess);
  if (started.hThread) CloseHandle(started.hThread);

  SOCKET in = INVALID_SOCKET, out = INVALID_SOCKET, err = INVALID_SOCKET, control = INVALID_SOCKET;
  for (int i = 0; i < 4; ++i) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval timeout{CONNECT_TIMEOUT_SECONDS, 0};
    if (select(0, &ready, nullptr, nullptr, &timeout) != 1) die("host_relay.py did not call back");
    SOCKET conn = accept(listener, nullptr, nullptr);
    char tag = 0;
    if (conn == INVALID_SOCKET || !recv_all(conn, &tag, 1)) die("host_relay.py hung up");
    SOCKET* slot = tag == 'i'   ? &in
                   : tag == 'o' ? &out
                   : tag == 'e' ? &err
                   : tag == 'c' ? &control
                                : nullptr;
    if (!slot || *slot != INVALID_SOCKET) die("unexpected connection");
    *slot = conn;
  }
  closesocket(listener);

  std::string request;
  put_u32(request, static_cast<uint32_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = utf8(argv[i]);
    put_u32(request, static_cast<uint32_t>(arg.size()));
    request += arg;
  }
  if (!send_all(control, request.data(), static_cast<int>(request.size())))
    die("cannot send the command");

  std::thread stdout_copy(copy_to_handle, out, GetStdHandle(STD_OUTPUT_HANDLE));
  std::thread stderr_copy(copy_to_handle, err, GetStdHandle(STD_ERROR_HANDLE));
  // stdin is copied until its end, which is then passed on; it may never end, so this
  // thread is left behind when the program has finished
  std::thread([in] {
    const HANDLE from = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[65536];
    DWORD got = 0;
    while (from && from != INVALID_HANDLE_VALUE &&
           ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      if (!send_all(in, buffer, static_cast<int>(got))) break;
    }
    shutdown(in, SD_SEND);
  }).detach();

  char status[4];
  const bool have_status = recv_all(control, status, 4);
  stdout_copy.join();
  stderr_copy.join();
  std::fflush(nullptr);
  if (!have_status) {
    std::fprintf(stderr, "host_run: host_relay.py ended without an exit status\n");
    std::fflush(stderr);
    ExitProcess(NO_STATUS);
  }
  int32_t code = 0;
  for (int i = 0; i < 4; ++i)
    code |= static_cast<int32_t>(static_cast<unsigned char>(status[i])) << (8 * i);
  ExitProcess(static_cast<UINT>(code));
}
