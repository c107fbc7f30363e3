// POSIX side of platform.h.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "app/platform.h"

namespace ostrel::app {

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Writes all of bytes, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void prepare_console_streams() {
  // A closed standard descriptor would be handed to the next socket or file
  // the process opens, and a message printed later would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  // A reader that went away must not kill the hub: writes fail with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::string_view text_file_newline() { return "\n"; }

bool replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  sync_directory(target.parent_path());
  return true;
}

void block_interrupt_signals() {
  sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_interrupt_signals() {
  sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A thread parked in sigwait.  The destructor wakes it with a signal aimed at
// that thread alone, after setting `stopping`, so it tells its own wake-up from
// a real interrupt.
struct InterruptWatch::Impl {
  std::function<void()> on_interrupt;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void run() {
    sigset_t set = interrupt_signals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (stopping.load()) return;
      on_interrupt();
    }
  }
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_interrupt = std::move(on_interrupt);
  // The thread starts with the signals blocked whatever the caller's mask, so
  // the destructor's wake-up signal can never reach it unwaited.
  sigset_t set = interrupt_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

InterruptWatch::~InterruptWatch() {
  impl_->stopping.store(true);
  pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

}  // namespace ostrel::app
