#pragma once
// One accepted connection: one HTTP/1.0 request, one reply, then close.
//
// The connection keeps itself alive through shared_from_this while an
// operation is pending; its handlers never run at the same time (the service
// runs them all on one thread), so the members need no lock.  After the reply
// is written it closes at once if the peer sent exactly the request and
// nothing more.  Otherwise it shuts down its sending side and discards what
// the peer still sends for a short while before it closes, so that unread
// request bytes never turn the close into a reset that destroys the reply in
// flight.
//
// A deadline closes a connection that sends nothing for the idle time while
// its request is incomplete, or that does not take its reply.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"
#include "http/routes.h"

namespace ostrel::http {

// What all connections of one service share.  Outlives every connection.
struct ConnectionContext {
  explicit ConnectionContext(Routes& r) : routes(r) {}

  Routes& routes;
  // Called once a reply that asks for the hub's exit has been written (or
  // failed to be); must return at once.
  std::function<void()> request_exit;
  // Seconds a connection may stay silent while its request is incomplete.
  std::atomic<double> idle_timeout_sec{10.0};

  // Beyond this many open connections a new one is closed at once.
  std::atomic<size_t> max_connections{4096};

  // Open connections.  The acceptor increments before it creates a
  // Connection; the Connection's destructor decrements.
  std::atomic<size_t> open{0};
  // Set when the service is going away; from then on the last connection to
  // close notifies all_closed (under closing_mutex).
  std::atomic<bool> closing{false};
  std::mutex closing_mutex;
  std::condition_variable all_closed;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // REQUIRES: the socket's handlers never run concurrently (one thread runs
  // the io_context, or the executor is a strand); ctx.open already counts
  // this connection.  `port`: the port the connection arrived on.
  Connection(asio::ip::tcp::socket socket, ConnectionContext& ctx, uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();

 private:
  using Clock = std::chrono::steady_clock;

  void read_head();
  void on_head(const std::error_code& ec, size_t n);
  void dispatch();
  void read_body(size_t length);
  void read_body_chunk(size_t length);
  void answer_body(std::string_view body);
  void write(Reply reply);
  bool request_consumed();
  void linger();
  void discard_input();
  void abandon(const char* what);
  void close();
  void wait_deadline();
  void extend_deadline();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  ConnectionContext& ctx_;
  const uint16_t port_;

  std::string buf_;  // the one read buffer; bytes [0, used_) received
  size_t used_ = 0;
  RequestParser parser_;
  Request request_;   // views into buf_, valid until the reply is written
  std::string body_;  // only when the body did not arrive with the head
  Reply reply_;
  bool parsed_ = false;   // request_ holds the parsed head
  size_t body_used_ = 0;  // body bytes the reply was made from

  Clock::time_point deadline_;
  Clock::duration idle_;
  bool closed_ = false;
};

}  // namespace ostrel::http
