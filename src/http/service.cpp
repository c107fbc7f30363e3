#include "http/service.h"

// Asio before anything that may include a Windows header.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/net_platform.h"
#include "http/routes.h"
#include "http/server.h"

namespace ostrel::http {

namespace {

// One thread runs every handler.  The store serialises its operations under
// one lock anyway, and a second thread on the same io_context costs more in
// hand-offs between the two (futex wake-ups, reactor interrupts) than it gains:
// about a quarter of the CPU time per request.  Connections rely on this to
// serialise their handlers without a strand (see Server::accept_locked).
constexpr int kWorkers = 1;
// How long the destructor lets open connections finish their replies.
constexpr auto kFinishGrace = std::chrono::seconds(2);

}  // namespace

struct Service::Impl {
  Impl(store::Relay& relay, ActivityClock& act) : activity(act), routes(relay, act), ctx(routes) {}

  ActivityClock& activity;
  Routes routes;
  ConnectionContext ctx;  // outlives io, whose destruction drops the connections
  asio::io_context io{kWorkers};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

  // Taken and cleared in one step under server_mutex, so that of two stops
  // that meet only one closes the server.  (A mutex rather than
  // std::atomic<std::shared_ptr>, which thread sanitizers misread in
  // libstdc++ 12.)  Never held while a socket is touched.
  std::mutex server_mutex;
  std::shared_ptr<Server> server;   // GUARDED_BY(server_mutex)
  std::condition_variable stopped;  // notified when `server` is cleared

  std::mutex hook_mutex;
  std::shared_ptr<const std::function<void()>> hook;  // GUARDED_BY(hook_mutex)

  std::shared_ptr<Server> current() {
    std::lock_guard<std::mutex> lock(server_mutex);
    return server;
  }

  std::vector<std::thread> workers;
};

Service::Service(store::Relay& relay, ActivityClock& activity)
    : impl_(std::make_unique<Impl>(relay, activity)) {
  Impl& impl = *impl_;
  // The exit runs on a worker, off the connection that asked for it.
  impl.ctx.request_exit = [this] { asio::post(impl_->io, [this] { request_app_exit(); }); };
  for (int i = 0; i < kWorkers; ++i) {
    impl.workers.emplace_back([&impl] {
      for (;;) {
        try {
          impl.io.run();
          return;
        } catch (const std::exception& e) {  // a last guard: handlers catch their own
          std::fprintf(stderr, "OstrelHub: request abandoned: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "OstrelHub: request abandoned: unknown failure\n");
        }
      }
    });
  }
}

Service::~Service() {
  Impl& impl = *impl_;
  stop_server();
  impl.ctx.closing.store(true);
  {
    std::unique_lock<std::mutex> lock(impl.ctx.closing_mutex);
    impl.ctx.all_closed.wait_for(lock, kFinishGrace, [&] { return impl.ctx.open.load() == 0; });
  }
  impl.work.reset();
  impl.io.stop();
  for (std::thread& t : impl.workers) t.join();
}

std::string Service::start_server(const std::string& host, int64_t port) {
  stop_server();
  if (port < 0 || port > 65535)
    return error_text(std::make_error_code(std::errc::invalid_argument));

  // Room for every connection the cap allows, plus the hub's own files.
  raise_open_file_limit(impl_->ctx.max_connections.load() + 64);
  auto server = std::make_shared<Server>(impl_->io, impl_->ctx);
  std::error_code ec;
  if (!server->listen(host, static_cast<uint16_t>(port), ec)) return error_text(ec);

  std::shared_ptr<Server> previous;
  {
    std::lock_guard<std::mutex> lock(impl_->server_mutex);
    previous = std::exchange(impl_->server, server);
  }
  // A start that raced with this one loses its server here.
  if (previous) previous->close();
  impl_->activity.touch();
  server->start();
  return "";
}

void Service::stop_server() {
  std::shared_ptr<Server> server;
  {
    std::lock_guard<std::mutex> lock(impl_->server_mutex);
    server = std::exchange(impl_->server, nullptr);
  }
  if (!server) return;
  impl_->stopped.notify_all();
  try {
    server->close();
  } catch (...) {
  }
}

void Service::request_app_exit() {
  stop_server();
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard<std::mutex> lock(impl_->hook_mutex);
    hook = impl_->hook;
  }
  if (!hook || !*hook) return;
  try {
    (*hook)();
  } catch (...) {
  }
}

void Service::set_shutdown_hook(std::function<void()> hook) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(hook));
  std::lock_guard<std::mutex> lock(impl_->hook_mutex);
  impl_->hook = std::move(shared);
}

void Service::set_idle_timeout(double seconds) { impl_->ctx.idle_timeout_sec.store(seconds); }

void Service::set_max_connections(size_t n) { impl_->ctx.max_connections.store(n); }

bool Service::server_running() const { return impl_->current() != nullptr; }

uint16_t Service::bound_port() const {
  auto server = impl_->current();
  return server ? server->port() : 0;
}

bool Service::wait_stopped_for(double seconds) {
  // Bounded so that the deadline cannot overflow the clock.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e7) seconds = 1e7;
  std::unique_lock<std::mutex> lock(impl_->server_mutex);
  return impl_->stopped.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return impl_->server == nullptr; });
}

}  // namespace ostrel::http
