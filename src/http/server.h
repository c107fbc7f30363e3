#pragma once
// The listening socket of one running server and its accept loop.
//
// The accept loop waits in async_accept; close() shuts the listening socket at
// once, which ends the pending accept.  mutex_ guards the acceptor so that
// close() and the re-arming of async_accept in a completion handler never
// race.  Accepted connections live on after close() until they finish.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "http/connection.h"

namespace ostrel::http {

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(asio::io_context& io, ConnectionContext& ctx);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves host (an address literal or a name), opens, sets address reuse,
  // binds and listens.  Returns true iff the socket listens; else ec says why.
  bool listen(const std::string& host, uint16_t port, std::error_code& ec);

  // Starts the accept loop.  REQUIRES: listen returned true.
  void start();

  // Stops accepting and closes the listening socket.  Idempotent.
  void close();

  // The port the socket is bound to.
  uint16_t port() const { return port_; }

 private:
  void accept_locked();  // REQUIRES: mutex_ held
  void on_accept(const std::error_code& ec, asio::ip::tcp::socket socket);

  asio::io_context& io_;
  ConnectionContext& ctx_;
  uint16_t port_ = 0;

  std::mutex mutex_;
  asio::ip::tcp::acceptor acceptor_;  // GUARDED_BY(mutex_)
  asio::steady_timer retry_;          // GUARDED_BY(mutex_)
  bool closed_ = false;               // GUARDED_BY(mutex_)
};

}  // namespace ostrel::http
