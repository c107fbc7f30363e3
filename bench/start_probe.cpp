// Time from spawning the hub to its first /health answer.
//
//   ostrel_start_probe --port P --runs N -- /path/to/ostrelhub args...
//
// For each run: note the time, spawn the program, try to connect to
// 127.0.0.1:P in a tight loop (a refused connect returns at once on the
// loopback), send GET /health, read the reply to its end, note the time; then
// ask the hub to exit (POST /v1/shutdown) and reap it.  Prints every run's
// milliseconds and their median.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int connect_once(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends the request and reads to the end; returns the reply ("" on failure).
std::string round_trip(int fd, const std::string& request) {
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return reply;
  char buf[2048];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

bool wait_exit(pid_t pid, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    ::usleep(2000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  int runs = 9;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  if (port == 0 || runs < 1 || i + 1 >= argc) {
    std::fprintf(stderr, "usage: ostrel_start_probe --port P [--runs N] -- program args...\n");
    return 2;
  }
  char** child_argv = argv + i + 1;

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    if (int fd = connect_once(port); fd >= 0) {
      ::close(fd);
      std::fprintf(stderr, "port %u is already taken\n", port);
      return 1;
    }
    const auto start = Clock::now();
    pid_t pid = 0;
    if (int err = ::posix_spawn(&pid, child_argv[0], nullptr, nullptr, child_argv, environ)) {
      std::fprintf(stderr, "spawn %s: %s\n", child_argv[0], std::strerror(err));
      return 1;
    }
    std::string reply;
    int fd = -1;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      fd = connect_once(port);
      if (fd >= 0) break;
    }
    if (fd >= 0) {
      reply = round_trip(fd, "GET /health HTTP/1.0\r\n\r\n");
      ::close(fd);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const bool ok = reply.compare(0, 12, "HTTP/1.0 200") == 0;

    if (int sfd = connect_once(port); sfd >= 0) {
      round_trip(sfd, "POST /v1/shutdown HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
      ::close(sfd);
    }
    if (!wait_exit(pid, 5.0)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!ok) {
      std::fprintf(stderr, "run %d: no /health answer\n", run);
      return 1;
    }
    ms.push_back(elapsed);
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("runs_ms=");
  for (size_t k = 0; k < ms.size(); ++k) std::printf("%s%.2f", k ? "," : "", ms[k]);
  std::printf(" median_ms=%.2f\n", sorted[sorted.size() / 2]);
  return 0;
}
