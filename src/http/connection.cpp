#include "http/connection.h"

#include <asio/write.hpp>
#include <cstdio>
#include <exception>
#include <utility>
#include <variant>

#include "http/reply.h"

namespace ostrel::http {

namespace {

constexpr size_t kInitialBuffer = 4096;
// How long a connection waits for the peer to close after the reply.
constexpr auto kLinger = std::chrono::milliseconds(1500);

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ConnectionContext& ctx, uint16_t port)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      ctx_(ctx),
      port_(port),
      idle_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(ctx.idle_timeout_sec.load()))) {}

Connection::~Connection() {
  if (ctx_.open.fetch_sub(1) == 1 && ctx_.closing.load()) {
    std::lock_guard<std::mutex> lock(ctx_.closing_mutex);
    ctx_.all_closed.notify_all();
  }
}

void Connection::start() {
  buf_.resize(kInitialBuffer);
  extend_deadline();
  wait_deadline();
  read_head();
}

void Connection::extend_deadline() { deadline_ = Clock::now() + idle_; }

// One timer per connection, re-armed only when it fires before a deadline
// that reads have since moved, rather than on every read.
void Connection::wait_deadline() {
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
    if (ec || self->closed_) return;
    if (Clock::now() >= self->deadline_)
      self->close();
    else
      self->wait_deadline();
  });
}

void Connection::read_head() {
  if (used_ == buf_.size()) buf_.resize(buf_.size() * 2);
  socket_.async_read_some(
      asio::buffer(buf_.data() + used_, buf_.size() - used_),
      [self = shared_from_this()](const std::error_code& ec, size_t n) { self->on_head(ec, n); });
}

void Connection::on_head(const std::error_code& ec, size_t n) {
  if (ec) {  // closed before the head was complete, or timed out: no reply
    close();
    return;
  }
  used_ += n;
  extend_deadline();
  switch (parser_.parse(std::string_view(buf_.data(), used_))) {
    case RequestParser::Result::need_more:
      read_head();
      return;
    case RequestParser::Result::bad: {
      int status = parser_.error_status();
      const char* what = status == 414   ? "request line too long"
                         : status == 431 ? "header fields too large"
                                         : "bad request";
      write(Reply{error_reply(status, what)});
      return;
    }
    case RequestParser::Result::good:
      dispatch();
      return;
  }
}

void Connection::dispatch() {
  request_ = parser_.request(std::string_view(buf_.data(), used_));
  parsed_ = true;
  if (request_.method != "GET" && request_.method != "POST") {
    Reply refusal{error_reply(501, "not implemented")};
    // A reply to HEAD is its head alone; Content-Length still tells the size.
    if (request_.method == "HEAD") refusal.bytes.resize(refusal.bytes.find("\r\n\r\n") + 4);
    write(std::move(refusal));
    return;
  }
  try {
    Outcome outcome = ctx_.routes.handle(request_, port_);
    if (Reply* reply = std::get_if<Reply>(&outcome)) {
      write(std::move(*reply));
      return;
    }
    size_t length = std::get<ReadBody>(outcome).length;
    size_t offset = parser_.body_offset();
    if (used_ - offset >= length) {
      answer_body(std::string_view(buf_.data() + offset, length));
    } else {
      read_body(length);
    }
  } catch (const std::exception& e) {
    abandon(e.what());
  } catch (...) {
    abandon("unknown failure");
  }
}

void Connection::read_body(size_t length) {
  size_t offset = parser_.body_offset();
  body_.reserve(length);
  body_.assign(buf_.data() + offset, used_ - offset);
  read_body_chunk(length);
}

// Chunk by chunk, so that every chunk that arrives moves the deadline.
void Connection::read_body_chunk(size_t length) {
  size_t have = body_.size();
  body_.resize(length);
  socket_.async_read_some(
      asio::buffer(body_.data() + have, length - have),
      [self = shared_from_this(), have, length](const std::error_code& ec, size_t n) {
        self->body_.resize(have + n);
        // A peer that closes early sends a shorter body; any other failure
        // (our deadline among them) ends the connection without a reply.
        if (ec && ec != asio::error::eof) {
          self->close();
          return;
        }
        if (!ec && self->body_.size() < length) {
          self->extend_deadline();
          self->read_body_chunk(length);
          return;
        }
        try {
          self->answer_body(self->body_);
        } catch (const std::exception& e) {
          self->abandon(e.what());
        } catch (...) {
          self->abandon("unknown failure");
        }
      });
}

void Connection::answer_body(std::string_view body) {
  body_used_ = body.size();
  write(ctx_.routes.handle_body(request_, body));
}

void Connection::write(Reply reply) {
  reply_ = std::move(reply);
  extend_deadline();
  asio::async_write(socket_, asio::buffer(reply_.bytes),
                    [self = shared_from_this()](const std::error_code& ec, size_t) {
                      // The exit follows the reply whether or not the peer took it.
                      if (self->reply_.then_exit && self->ctx_.request_exit)
                        self->ctx_.request_exit();
                      if (ec || self->request_consumed()) {
                        self->close();
                        return;
                      }
                      self->linger();
                    });
}

// True iff the peer has sent exactly the request that was answered: a body of
// the announced length, read whole, and no byte beyond it, neither in the
// buffer nor waiting in the socket.  A close then cannot turn into a reset.
bool Connection::request_consumed() {
  if (!parsed_ || request_.header("Transfer-Encoding")) return false;
  size_t announced = 0;
  if (auto length = request_.header("Content-Length"); length && !length->empty()) {
    if (length->size() > 9) return false;
    for (char c : *length) {
      if (c < '0' || c > '9') return false;
      announced = announced * 10 + static_cast<size_t>(c - '0');
    }
  }
  if (announced != body_used_ || used_ > parser_.body_offset() + body_used_) return false;
  std::error_code ec;
  return socket_.available(ec) == 0 && !ec;
}

void Connection::linger() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(kLinger);
  wait_deadline();  // the pending wait may be for a later deadline
  discard_input();
}

void Connection::discard_input() {
  // The request's views are no longer needed, so the buffer is free.
  socket_.async_read_some(asio::buffer(buf_),
                          [self = shared_from_this()](const std::error_code& ec, size_t) {
                            if (ec) {
                              self->close();
                              return;
                            }
                            self->discard_input();
                          });
}

void Connection::abandon(const char* what) {
  std::fprintf(stderr, "OstrelHub: request abandoned: %s\n", what);
  close();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  // A plain close: a shutdown before it would change nothing the peer sees.
  std::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
}

}  // namespace ostrel::http
