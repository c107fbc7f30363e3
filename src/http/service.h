#pragma once
// The hub's HTTP/1.0 service: starting and stopping the server, the exit
// request and its shutdown hook.
//
// One io_context, served by one worker thread created with the Service,
// carries every server the Service starts: connections are asynchronous, so an
// idle or slow client costs no thread.  A server is held
// behind an atomic pointer; stop_server takes it out and closes its listening
// socket in one step, so of two stops that meet only one closes it.  Requests
// already being answered finish on their own.
//
// Thread safety: every public operation may be called from any thread,
// including the worker threads and the shutdown hook's caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/activity_clock.h"
#include "store/relay.h"

namespace ostrel::http {

class Service {
 public:
  Service(store::Relay& relay, ActivityClock& activity);
  ~Service();  // stops the server, lets replies in flight finish briefly, joins the workers
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stops any running server, then listens on host:port.  Returns "" when the
  // server runs, else the system's error number and message (no server runs
  // then).  Port 0 picks a free port (tests); see bound_port().
  std::string start_server(const std::string& host, int64_t port);

  // Stops and closes the running server, if any.  Never waits for requests.
  void stop_server();

  // stop_server, then the shutdown hook if one is set (its failures ignored).
  void request_app_exit();

  // Installed once, before the window's event loop starts.
  void set_shutdown_hook(std::function<void()> hook);

  // Seconds a connection may send nothing while its request is incomplete
  // before it is closed without a reply (10 by default); for connections
  // accepted afterwards.
  void set_idle_timeout(double seconds);
  // Most connections open at once (4096 by default); a connection beyond it is
  // closed as soon as it is accepted, and the server goes on listening.
  void set_max_connections(size_t n);

  bool server_running() const;
  // The port the running server listens on, 0 when none runs.
  uint16_t bound_port() const;

  // Blocks until no server runs or `seconds` pass (no polling).  Returns true
  // iff no server runs.
  bool wait_stopped_for(double seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http
