#include "http/server.h"

#include <chrono>
#include <exception>

#include "http/net_platform.h"

namespace ostrel::http {

namespace {

// After a failed accept (out of file descriptors, say) the pending connection
// is still queued; waiting a moment avoids a busy loop of failures.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

}  // namespace

Server::Server(asio::io_context& io, ConnectionContext& ctx)
    : io_(io), ctx_(ctx), acceptor_(io), retry_(io) {}

bool Server::listen(const std::string& host, uint16_t port, std::error_code& ec) {
  using asio::ip::tcp;
  tcp::endpoint endpoint;
  asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, port);
  } else {
    tcp::resolver resolver(io_);
    auto results = resolver.resolve(host, std::to_string(port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return false;
    if (results.empty()) {
      ec = asio::error::host_not_found;
      return false;
    }
    // Prefer IPv4, as clients on the loopback expect 127.0.0.1.
    endpoint = results.begin()->endpoint();
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_v4()) {
        endpoint = entry.endpoint();
        break;
      }
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) set_address_reuse(acceptor_, ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) {
    std::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  return true;
}

void Server::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) accept_locked();
}

void Server::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

void Server::accept_locked() {
  // The io_context has one worker thread, so a connection's handlers never
  // run at the same time without a strand of their own.
  acceptor_.async_accept(
      io_, [self = shared_from_this()](const std::error_code& ec, asio::ip::tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
      });
}

void Server::on_accept(const std::error_code& ec, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;  // closed
  if (!ec) {
    if (ctx_.open.fetch_add(1) >= ctx_.max_connections.load()) {
      ctx_.open.fetch_sub(1);
      std::error_code ignored;
      socket.close(ignored);
    } else {
      std::shared_ptr<Connection> connection;
      try {
        connection = std::make_shared<Connection>(std::move(socket), ctx_, port_);
      } catch (const std::exception&) {
        ctx_.open.fetch_sub(1);  // no Connection to give the count back
      }
      try {
        if (connection) connection->start();
      } catch (const std::exception&) {
        // the connection is dropped with its last reference
      }
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (!ec) {
    accept_locked();
    return;
  }
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([self = shared_from_this()](const std::error_code& wait_ec) {
    if (wait_ec) return;
    std::lock_guard<std::mutex> relock(self->mutex_);
    if (!self->closed_) self->accept_locked();
  });
}

}  // namespace ostrel::http
