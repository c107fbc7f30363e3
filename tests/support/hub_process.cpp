/*
 * Starts the built program as a child process in a fresh temporary folder and lets tests observe
 * it. The constructor copies the binary, and the window module when there is one, into root_/app.
 * A test then writes the settings and calls start, which forks, sends standard output and error to
 * files in root_, and execs the copy. wait, running and wait_healthy poll that child; out and err
 * read the captured files. The destructor kills a child that was never reaped and removes root_.
 * The free functions below wrap the raw HTTP client and plain sockets to read JSON replies and
 * probe ports.
 */
#include "support/hub_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "json/reader.h"
#include "support/raw_http.h"
#include "ui/window_module.h"

extern char** environ;

namespace ostrel::test {

namespace fs = std::filesystem;

// The folder name comes from two random_device draws, so objects alive at the same time get
// separate folders; ready_ stays false on any failure.
HubProcess::HubProcess() {
  const char* bin = std::getenv("OSTREL_HUB_BINARY");
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("ostrel_hub_" + std::to_string(rd()) + std::to_string(rd()));
  dir_ = root_ / "app";
  std::error_code ec;
  fs::create_directories(dir_, ec);
  // Returning early leaves ready_ false; root_ is still set, so the destructor removes what was
  // created.
  if (ec || bin == nullptr || *bin == '\0') return;
  binary_ = dir_ / "ostrelhub";
  fs::copy_file(bin, binary_, fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  // The program loads its window from its own folder only.
  const fs::path module = fs::path(bin).parent_path() / ui::kWindowModuleFile;
  // When no module sits beside the original binary the copy is skipped; an error from exists or
  // copy_file still leaves ready_ false.
  if (fs::exists(module, ec))
    fs::copy_file(module, dir_ / ui::kWindowModuleFile, fs::copy_options::overwrite_existing, ec);
  ready_ = !ec;
}

// Only a child whose exit code was never collected is killed; the blocking waitpid then reaps it
// before the folder is removed.
HubProcess::~HubProcess() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void HubProcess::write_settings(std::string_view text) {
  // Truncating, binary mode: the file holds exactly the given bytes, with no line-ending
  // translation.
  std::ofstream out(settings_path(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> HubProcess::folder_listing() const {
  std::vector<std::string> names;
  // The iterator throws filesystem_error when the folder cannot be read.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_))
    if (e.path().filename() != ui::kWindowModuleFile) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool HubProcess::has_window_module() const {
  std::error_code ec;
  return fs::exists(dir_ / ui::kWindowModuleFile, ec);
}

void HubProcess::remove_window_module() {
  std::error_code ec;
  fs::remove(dir_ / ui::kWindowModuleFile, ec);
}

void HubProcess::start(const std::vector<std::string>& args, const SpawnOptions& options) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv_s{binary_.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  // The caller's entries are appended after the inherited environment, so a name already set
  // appears twice.
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The captures stay outside the program's folder.
  const std::string out_path = (root_ / "stdout.txt").string();
  const std::string err_path = (root_ / "stderr.txt").string();
  // Without a cwd option the child runs in its own folder.
  const std::string cwd = options.cwd ? options.cwd->string() : dir_.string();
  const bool close_std = options.close_std_streams;
  // Cleared so that a second start on the same object is awaited afresh instead of returning the
  // old code.
  exit_code_.reset();

  // When fork fails pid_ is -1, so wait returns nullopt and running returns false.
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child inherits the test's signal mask and handlers; clearing them lets SIGTERM and
    // SIGINT from send_signal end the program by default.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    if (close_std) {
      ::close(0);
      ::close(1);
      ::close(2);
    } else {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Setup failures in the child exit with 127, which wait reports like any other exit code.
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

// A cached code is returned without polling. Otherwise waitpid is polled every 20 ms until the
// deadline, and a timeout of 0 checks once.
std::optional<int> HubProcess::wait(double timeout_sec) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) reports 128 + 9 = 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> HubProcess::run(const std::vector<std::string>& args, double timeout_sec) {
  start(args);
  return wait(timeout_sec);
}

// A single non-blocking wait, which also records the exit code once the child has ended.
bool HubProcess::running() { return pid_ > 0 && !wait(0); }

void HubProcess::send_signal(int sig) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
}

std::string HubProcess::read_file(const char* name) const {
  // A file that was never written, before start or with the streams closed, yields an empty
  // string.
  std::ifstream in(root_ / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string HubProcess::out() const { return read_file("stdout.txt"); }
std::string HubProcess::err() const { return read_file("stderr.txt"); }

bool HubProcess::wait_healthy(uint16_t port, double timeout_sec) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked first, so a child that has already exited fails at once instead of waiting out the
    // timeout.
    if (!running()) return false;
    if (http_get(port, "/health").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

namespace {

std::optional<json::Object> object_of(const RawReply& r) {
  if (r.status != 200) return std::nullopt;
  std::optional<json::Value> v = json::read(r.body);
  if (!v || !v->is_object()) return std::nullopt;
  return v->object();
}

}  // namespace

std::optional<json::Object> get_object(uint16_t port, std::string_view target) {
  return object_of(http_get(port, target));
}

std::optional<json::Object> post_object(uint16_t port, std::string_view target,
                                        std::string_view body) {
  return object_of(http_post(port, target, body));
}

std::optional<int64_t> whole_member(const json::Object& obj, std::string_view name) {
  const json::Value* v = obj.find(name);
  // Only an integer value counts; a member holding 2.5 or a string gives nullopt.
  if (!v || !v->is_int()) return std::nullopt;
  return v->whole();
}

bool can_connect(const char* address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The address must be dotted IPv4; a string inet_pton rejects gives false without trying to
  // connect.
  bool ok = ::inet_pton(AF_INET, address, &addr.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool port_is_free(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace ostrel::test
