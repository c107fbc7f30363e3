#pragma once
// Runs the built program as a child process in a fresh folder of its own: the
// settings file lives beside the executable, so each child gets a copy of the
// binary and its own hub_settings.json.  Standard output and error go to files
// beside that folder.  POSIX only.
//
// The binary comes from the environment variable OSTREL_HUB_BINARY (CTest sets
// it); the window module is copied along when it sits beside the binary.  The
// destructor kills a child that still runs and removes the folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ostrel::test {

struct SpawnOptions {
  std::vector<std::string> env;              // extra NAME=value entries
  std::optional<std::filesystem::path> cwd;  // default: the program's folder
  bool close_std_streams = false;            // start with no stdin/stdout/stderr at all
};

class HubProcess {
 public:
  HubProcess();
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  // False when OSTREL_HUB_BINARY is not set or cannot be copied.
  bool ready() const { return ready_; }
  const std::filesystem::path& dir() const { return dir_; }

  void write_settings(std::string_view text);
  std::filesystem::path settings_path() const { return dir_ / "hub_settings.json"; }
  // Every name in the folder but the window module, sorted.
  std::vector<std::string> folder_listing() const;
  // Whether the copy has the window module beside it.
  bool has_window_module() const;
  // Takes the window module away from the copy.
  void remove_window_module();

  void start(const std::vector<std::string>& args, const SpawnOptions& options = {});
  // The exit code (128 + signal number when a signal ended it), or nullopt
  // when the child still runs after timeout_sec.
  std::optional<int> wait(double timeout_sec);
  // start, then wait.
  std::optional<int> run(const std::vector<std::string>& args, double timeout_sec = 20);
  bool running();
  void send_signal(int sig);
  pid_t pid() const { return pid_; }

  std::string out() const;  // what the child wrote to standard output
  std::string err() const;

  // Polls GET /health on 127.0.0.1:port until it answers 200; false when the
  // child ends first or timeout_sec passes.
  bool wait_healthy(uint16_t port, double timeout_sec = 10);

 private:
  std::string read_file(const char* name) const;

  bool ready_ = false;
  std::filesystem::path root_;  // removed by the destructor
  std::filesystem::path dir_;   // root_/app: the binary and its settings
  std::filesystem::path binary_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// GET or POST on 127.0.0.1:port; the reply body's object when the status is
// 200 and the body is a JSON object, else nullopt.
std::optional<json::Object> get_object(uint16_t port, std::string_view target);
std::optional<json::Object> post_object(uint16_t port, std::string_view target,
                                        std::string_view body);

// A whole-number member of obj, or nullopt.
std::optional<int64_t> whole_member(const json::Object& obj, std::string_view name);

// True iff a TCP connection to address:port succeeds now.
bool can_connect(const char* address, uint16_t port);

// True iff 127.0.0.1:port could be bound a moment ago.
bool port_is_free(uint16_t port);

}  // namespace ostrel::test
