#include "support/raw_http.h"

#ifdef _WIN32
// The Windows window tests use this client too: Winsock under the POSIX names.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstring>

namespace ostrel::test {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
using ssize_t = int;
constexpr int MSG_NOSIGNAL = 0;
int close(socket_t fd) { return ::closesocket(fd); }
int poll(pollfd* fds, unsigned long n, int timeout_ms) { return ::WSAPoll(fds, n, timeout_ms); }
socket_t new_socket() {
  // The static initialiser runs WSAStartup once per process; if that fails, every later socket
  // request returns INVALID_SOCKET.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
}
constexpr socket_t kNoSocket = INVALID_SOCKET;
#else
using socket_t = int;
socket_t new_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
constexpr socket_t kNoSocket = -1;
#endif
bool valid(socket_t fd) { return fd != kNoSocket; }

// kNoSocket when the connection was refused.
socket_t connect_loopback(uint16_t port) {
  socket_t fd = new_socket();
  if (!valid(fd)) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

// Compares ASCII case-insensitively, so "content-length" equals "Content-Length".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> RawReply::header(std::string_view name) const {
  // Starts at the first CR LF, which skips the status line; a value has its leading spaces removed
  // but keeps its trailing ones.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    // When the last line has no CR LF, end is npos and the loop stops.
    pos = end;
  }
  return std::nullopt;
}

RawReply raw_exchange(uint16_t port, std::string_view request, double timeout_sec) {
  RawReply reply;
  socket_t fd = connect_loopback(port);
  if (!valid(fd)) return reply;
  reply.connected = true;
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test; a failed send
    // stops sending, but the reply is still read.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
  char buf[16384];
  for (;;) {
    // The time left is recomputed every pass, so repeated polls never run past the deadline in
    // total.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reply.timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // A poll that times out or fails loops back, and the deadline check then sets timed_out.
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;  // closed (or reset)
    reply.bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  size_t split = reply.bytes.find("\r\n\r\n");
  // Bytes without "HTTP/" at the start or without a blank line leave status at 0. atoi on "200 OK"
  // gives 200.
  if (reply.bytes.rfind("HTTP/", 0) == 0 && split != std::string::npos) {
    reply.head = reply.bytes.substr(0, split);
    reply.body = reply.bytes.substr(split + 4);
    size_t sp = reply.head.find(' ');
    if (sp != std::string::npos) reply.status = std::atoi(reply.head.c_str() + sp + 1);
  }
  return reply;
}

RawReply http_get(uint16_t port, std::string_view target) {
  std::string req = "GET " + std::string(target) + " HTTP/1.0\r\n\r\n";
  return raw_exchange(port, req);
}

RawReply http_post(uint16_t port, std::string_view target, std::string_view body) {
  std::string req = "POST " + std::string(target) + " HTTP/1.0\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return raw_exchange(port, req);
}

// Binding to port 0 makes the system pick a free port, which is read back and released; another
// process may take it before the caller binds it.
uint16_t free_port() {
  socket_t fd = new_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace ostrel::test
